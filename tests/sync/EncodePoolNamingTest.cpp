// A request that carries its folder's naming (library folders and template) has its job
// come back with the naming values in its tags and the template expanded over them: the
// name the run stores the file under, made by the worker. Without it, or when the job
// failed, the run names the file itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/text/XNativePath.h"
#include "sync/EncodePoolTestSupport.h"
#include "tags/NTag.h"

using namespace pooltest;

namespace {

struct NamingCase {
  const char* Name;
  const wchar_t* Template;  // null: the request carries no naming
  uint32_t FolderFlags;     // 2: the destination folder's name becomes the album
  bool Missing;             // the source is gone when the job runs
  const char* Expected;     // the job's NamedAs, "" when it has none
};

class EncodePoolNamingTest : public EncodePoolTestBase, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(EncodePoolNamingTest, TheWorkerNamesWhatItMade) {
  const NamingCase& c = GetParam();
  std::filesystem::create_directories(Library("Harbour"));
  const std::string wave = Library("tone.wav");
  MakeTone(wave, 0.5, 16, 44100, 2, 0.3);
  const std::string file = Library("Harbour/Beacon.mp3");
  ASSERT_EQ(Shell("lame --quiet -b 128 --tt 'Beacon/Light' --ta Mara --tl Harbour " + Quote(wave) + " " + Quote(file)),
            0);
  if (c.Missing)
    std::filesystem::remove(file);

  clsEncodePool pool;
  Configure(pool, 2);
  NTag settings;
  SetAll(settings, {{L"Copy1To1", L".mp3"}, {L"BitDepth", L"32"}, {L"Frequency", L"192000"}, {L"Channel", L"8"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  STEncodeJobRequest request = Request(file);
  request.FolderFlags = c.FolderFlags;
  request.FolderName = L"Mixtape";
  if (c.Template != nullptr) {
    auto naming = std::make_shared<STJobNaming>();
    naming->LibraryFolders.Add(XNativePath::Decode(Library("")));
    naming->Template = c.Template;
    request.Naming = naming;
  }
  pool.AddJobs(entry, {request});
  int jobs = 0;
  ForEachFinished(pool, entry, [&](clsEncodePool::Job& job) {
    ++jobs;
    EXPECT_EQ(job.ErrorText.IsEmpty(), !c.Missing);
    EXPECT_EQ(job.NamingAdded, std::string(c.Expected) != "");
    EXPECT_EQ(XNativePath::Encode(job.NamedAs.p), c.Expected);
    // The values the run's naming needs are in the tags whoever added them.
    if (job.NamingAdded) {
      EXPECT_EQ(XNativePath::Encode(job.Tags.GetTag(L"origfilename").p), "Beacon");
      EXPECT_EQ(XNativePath::Encode(job.Tags.GetTag(L"subpath").p), "Harbour");
    }
  });
  EXPECT_EQ(jobs, 1);
  pool.CloseRunEntry(entry);
}

const NamingCase kCases[] = {
    {"SubpathAndName", L"[subpath]/[origfilename]", 0, false, "Harbour/Beacon"},
    // Slashes in a value become dashes: a tag never adds a folder level.
    {"ArtistAndTitle", L"[artist] - [title]", 0, false, "Mara - Beacon-Light"},
    // Naming goes by the library's album, not the rewritten one the file carries.
    {"LibraryAlbumKept", L"[album]/[origfilename]", 2, false, "Harbour/Beacon"},
    {"Format", L"[frequency]-[channels]-[bits_per_sample]", 0, false, "44100-2-16"},
    {"NoNamingCarried", nullptr, 0, false, ""},
    {"FailedJob", L"[subpath]/[origfilename]", 0, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncodePoolNamingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.Name); });

}  // namespace
