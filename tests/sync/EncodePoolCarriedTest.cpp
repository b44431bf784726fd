// A job whose request carries what the library index's pass read of its source (tags,
// format, the size and time the file had then) is decided from that while the file is
// unchanged, and from the file itself, opened with its decoder, once its size or time
// differ.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <memory>
#include <string>

#include "foundation/containers/XMemBuffer.h"
#include "sync/EncodePoolTestSupport.h"
#include "tags/NTag.h"

using namespace pooltest;

namespace {

enum class Change { None, Time, Size };

struct CarriedCase {
  const char* Name;
  Change After;        // what happens to the file after the index pass read it
  bool FromIndex;      // the job's tags and format are the index pass's
};

class EncodePoolCarriedTest : public EncodePoolTestBase, public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(EncodePoolCarriedTest, CarriedFindingsCountOnlyForAnUnchangedFile) {
  const CarriedCase& c = GetParam();
  const std::string wave = Library("tone.wav");
  MakeTone(wave, 0.5, 16, 44100, 2, 0.3);
  const std::string file = Library("Beacon.mp3");
  ASSERT_EQ(Shell("lame --quiet -b 128 --tt Beacon --ta Mara --tl Harbour " + Quote(wave) + " " + Quote(file)), 0);

  // What a pass found, told apart from what the decoder reads by its values.
  auto carried = std::make_shared<STCarriedSource>();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  carried->Size = static_cast<uint64_t>(st.st_size);
  carried->Modified = STCarriedSource::FileTimeOf(st);
  carried->AudioInfo.WFXEx.Format.nChannels = 2;
  carried->AudioInfo.WFXEx.Format.nSamplesPerSec = 44100;
  carried->AudioInfo.WFXEx.Format.wBitsPerSample = 16;
  carried->AudioInfo.bps = 12345;
  NTag indexed;
  indexed.SetTag(L"Title", L"As indexed");
  indexed.SetTag(L"Artist", L"Indexer");
  XMemBuffer raw;
  ASSERT_TRUE(indexed.ToRawData(raw));
  carried->Tags.assign(reinterpret_cast<const char*>(raw.data), raw.used);

  if (c.After == Change::Time) {
    // Same bytes, a later modification time.
    struct utimbuf times {st.st_atime, st.st_mtime + 5};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
  } else if (c.After == Change::Size) {
    // New tags, and the time kept as it was: only the size tells.
    ASSERT_EQ(Shell("lame --quiet -b 128 --tt 'Beacon (longer title)' --ta Mara --tl Harbour " + Quote(wave) + " " +
                    Quote(file)),
              0);
    struct utimbuf times {st.st_atime, st.st_mtime};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    struct stat now {};
    ASSERT_EQ(::stat(file.c_str(), &now), 0);
    ASSERT_NE(now.st_size, st.st_size);
  }

  clsEncodePool pool;
  Configure(pool, 1);
  NTag settings;
  SetAll(settings, {{L"Copy1To1", L".mp3"}, {L"BitDepth", L"32"}, {L"Frequency", L"192000"}, {L"Channel", L"8"}});
  const uint32_t entry = pool.OpenRunEntry(settings);
  STEncodeJobRequest request = Request(file);
  request.Carried = carried;
  pool.AddJobs(entry, {request});
  int jobs = 0;
  ForEachFinished(pool, entry, [&](clsEncodePool::Job& job) {
    ++jobs;
    EXPECT_TRUE(job.ErrorText.IsEmpty()) << XNativePath::Encode(job.ErrorText.p);
    // A copy whose tags stay as they are is stored from the source itself.
    EXPECT_EQ(XNativePath::Encode(job.StorePath.p), file);
    const std::string title = XNativePath::Encode(job.Tags.GetTag(L"Title").p);
    if (c.FromIndex) {
      EXPECT_EQ(title, "As indexed");
      EXPECT_EQ(XNativePath::Encode(job.Tags.GetTag(L"Artist").p), "Indexer");
      EXPECT_EQ(job.AudioInfo.bps, 12345);
    } else {
      EXPECT_EQ(title, c.After == Change::Size ? "Beacon (longer title)" : "Beacon");
      EXPECT_EQ(XNativePath::Encode(job.Tags.GetTag(L"Artist").p), "Mara");
      EXPECT_NE(job.AudioInfo.bps, 12345);
      EXPECT_EQ(job.AudioInfo.WFXEx.Format.nSamplesPerSec, 44100u);
    }
  });
  EXPECT_EQ(jobs, 1);
  EXPECT_EQ(pool.DecisionsFromIndex(), c.FromIndex ? 1u : 0u);
  pool.CloseRunEntry(entry);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodePoolCarriedTest,
                         ::testing::Values(CarriedCase{"Unchanged", Change::None, true},
                                           CarriedCase{"TimeChanged", Change::Time, false},
                                           CarriedCase{"SizeChanged", Change::Size, false}),
                         [](const ::testing::TestParamInfo<CarriedCase>& info) { return std::string(info.param.Name); });

}  // namespace
