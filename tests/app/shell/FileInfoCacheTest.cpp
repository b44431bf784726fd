// The file-information cache and its column values, and the media-format filter.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/testing/Driver.h"
#include "app/modules/BuiltinModules.h"
#include "app/shell/KVFileInfoCache.h"
#include "app/shell/KVFileInfoColumns.h"
#include "app/shell/KVMediaFormatFilter.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "tags/media/KVMediaFileInfo.h"
#include "tags/ui/KVMutableTag.h"

using ob::kit::testing::Driver;

namespace {

// Writes short silent WAV files, lets the cache read them in the background and checks which
// batches reach a callback, where reading pauses, and how tags and media properties become column
// text. The files are built byte by byte and numbered, so the order of the entries can be checked
// by name. Driver runs the event loop while the tests wait, and Counter adds up what arrives. The
// built-in modules have to be installed before a test reads a file or asks for the registered
// formats; tests that supply their own tags or lists do without them.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Low byte first, as RIFF files require: 0x1234 is written as 34 12.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// A 16-bit PCM WAV file of that many frames of silence.
void WriteWav(const std::string& path, uint16_t channels, uint32_t rate, uint32_t frames) {
  // Two bytes per sample: 80 stereo frames make 320 bytes. The product is held in 32 bits, which
  // limits how long a file can be asked for.
  const uint32_t data = frames * channels * 2;
  std::string out = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8
  // of the data chunk's header make 36, plus the samples.
  Put32(out, 36 + data);
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, channels);
  Put32(out, rate);
  // Bytes per second, which must agree with the fields around it: 8000 frames of two channels give
  // 32000.
  Put32(out, rate * channels * 2);
  Put16(out, static_cast<uint16_t>(channels * 2));
  Put16(out, 16);
  out += "data";
  Put32(out, data);
  // Zero is silence in signed 16-bit samples. The length is even because of the factor 2, so the
  // chunk needs no padding byte.
  out.append(data, '\0');
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << out;
}

// Keeps the size of each batch as well as their sum, because the split into batches can depend on
// timing while the sum does not. It has no lock and must be read on the thread that calls it.
class Counter : public KVFileInfoCacheCallback {
 public:
  void onInfosLoaded(size_t count) override {
    calls.push_back(count);
    total += count;
  }
  std::vector<size_t> calls;
  size_t total = 0;
};

class FileInfoCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallBuiltinModules(); }
  FileInfoCacheTest() : registry_("XCLASS_XREGISTRY_LOCATION", scratch_.Path() + "/XRegistry") {}

  // Each file holds 80 frames at 8000 per second, hence 10 ms. The number in the name is the index
  // in the list.
  std::vector<std::string> MakeFiles(size_t count) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
      paths.push_back(scratch_.File("f" + std::to_string(i) + ".wav"));
      WriteWav(paths.back(), 2, 8000, 80);
    }
    return paths;
  }

  ScratchFolder scratch_;
  ScopedEnv registry_;
};

TEST_F(FileInfoCacheTest, EmptyAndShortListsArriveInOneBatch) {
  auto counter = std::make_shared<Counter>();
  auto empty = KVFileInfoCache::initForURLs({});
  // The same counter listens to both caches, so a call for the empty list would show up as an
  // extra entry.
  empty->addCallback(counter);
  auto ten = KVFileInfoCache::initColumnInfoForURLs(MakeFiles(10));
  ten->addCallback(counter);
  ASSERT_TRUE(Driver::waitUntil([&] { return ten->countLoaded() == 10; }));
  ASSERT_TRUE(Driver::waitUntil([&] { return !ten->isLoading() && !empty->isLoading(); }));
  Driver::processEvents(50);
  // With braces this is one element of value 10, not ten zeros: a single call that reports ten
  // files.
  EXPECT_EQ(counter->calls, std::vector<size_t>{10});
  EXPECT_EQ(empty->countLoaded(), 0u);
  ASSERT_NE(ten->entryAt<KVFileInfoColumns>(3), nullptr);
  EXPECT_EQ(ten->entryAt<KVFileInfoColumns>(3)->lengthMS(), 10u);
  // The sorting form pads a number with zeros to 20 digits, so that comparing texts gives the
  // order of the numbers.
  EXPECT_EQ(ten->entryAt<KVFileInfoColumns>(3)->getValue("Channels", true), "00000000000000000002");
  // Ten files have the indices 0 to 9; one past the end gives an empty optional.
  EXPECT_FALSE(ten->infoForIndex(10).has_value());
  EXPECT_EQ(ten->urlForIndex(9), scratch_.File("f9.wav"));
}

TEST_F(FileInfoCacheTest, PausesAfterFiveHundredUntilSomebodyListens) {
  auto cache = KVFileInfoCache::initForURLs(MakeFiles(600));
  ASSERT_TRUE(Driver::waitUntil([&] { return cache->countLoaded() == 500; }, 30000));
  // Nobody listens: nothing beyond the first 500 is read.
  Driver::processEvents(1500);
  EXPECT_EQ(cache->countLoaded(), 500u);

  auto counter = std::make_shared<Counter>();
  auto weak = std::make_shared<KVFileInfoCacheCallbackWeakRef>(counter);
  cache->addCallback(weak);
  ASSERT_TRUE(Driver::waitUntil([&] { return cache->countLoaded() == 600; }, 30000));
  // The 500 entries loaded before the callback was added are not reported to it afterwards, which
  // leaves 600 - 500 = 100.
  EXPECT_EQ(counter->total, 100u);
  // Entries stay in the order of the files.
  XStr url = cache->entryAt<KVMediaFileInfo>(599)->url();
  EXPECT_EQ(url.GetUTF8(), scratch_.File("f599.wav"));
  // The wrapper was registered, not the counter, so the wrapper is what has to be removed.
  cache->removeCallback(weak);
  cache->shutdown();
  EXPECT_TRUE(Driver::waitUntil([&] { return !cache->isLoading(); }));
}

TEST_F(FileInfoCacheTest, RemovingTheLastCallbackPausesAndShutdownStops) {
  auto cache = KVFileInfoCache::initForURLs(MakeFiles(600));
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(Driver::waitUntil([&] { return cache->countLoaded() == 500; }, 30000));
  cache->addCallback(counter);
  // No events are processed between adding and removing, so no batch is delivered to the counter,
  // and its total is still 0 at the end.
  cache->removeCallback(counter);
  Driver::processEvents(1500);
  // Files read while the callback was there (one or a few, as the threads were scheduled)
  // have arrived; nothing more is read.
  const size_t paused = cache->countLoaded();
  EXPECT_LT(paused, 600u);
  Driver::processEvents(1500);
  // Comparing two readings 1500 apart tells a real pause from slow reading.
  EXPECT_EQ(cache->countLoaded(), paused);
  cache->shutdown();
  // After shutdown a new callback does not start the reading again.
  cache->addCallback(counter);
  const size_t stopped = cache->countLoaded();
  Driver::processEvents(1500);
  EXPECT_EQ(cache->countLoaded(), stopped);
  EXPECT_EQ(counter->total, 0u);
  EXPECT_FALSE(cache->isLoading());
}

TEST(FileInfoColumns, CombinedTextsDiscTrackAndCompilation) {
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> tags;
    const char* artistAlbum;
    const char* albumOnly;
    const char* compilation;
    const char* track;
  };
  // An empty part disappears together with its separator, and numbers get two digits: track 3/12
  // becomes 03/12. Disc 1 is left out when it is the sole disc or has no total. A missing
  // compilation tag reads "No", while both "1" and "yes" read "Yes".
  const Case cases[] = {
      {"album artist empty: the artist",
       {{L"Album Artist", L""}, {L"Artist", L"Mara Lind"}, {L"Album", L"Harbour"}, {L"Track", L"3/12"}},
       "Mara Lind - Harbour - 03/12", "Harbour - 03/12", "No", "03/12"},
      {"only the artist", {{L"Artist", L"Mara Lind"}}, "Mara Lind", "", "No", ""},
      {"no artist: no leading separator", {{L"Album", L"Harbour"}, {L"Compilation", L"1"}}, "Harbour", "Harbour",
       "Yes", ""},
      {"disc 1/1 left out", {{L"Artist", L"A"}, {L"Disc", L"1/1"}, {L"Track", L"7"}}, "A - 07", "07", "No", "07"},
      {"bare disc 1 left out", {{L"Artist", L"A"}, {L"Disc", L"1"}}, "A", "", "No", ""},
      {"disc 2/3 kept", {{L"Artist", L"A"}, {L"Album", L"B"}, {L"Disc", L"2/3"}, {L"Compilation", L"yes"}},
       "A - B - 02/03", "B - 02/03", "No", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tags = std::make_shared<KVMutableTag>();
    for (const auto& [name, value] : c.tags) tags->addTag(name, value);
    // The test creates no file at this path; the values come from the tags alone.
    auto info = KVMediaFileInfo::infoWithIDTag(tags, XStr(L"/music/x.flac"));
    KVFileInfoColumns columns(*info);
    EXPECT_EQ(columns.getValue("Album Artist - Album - Disc - Track"), c.artistAlbum);
    EXPECT_EQ(columns.getValue("Album - Disc - Track"), c.albumOnly);
    EXPECT_EQ(columns.getValue("Compilation"), c.compilation);
    EXPECT_EQ(columns.getValue("Track"), c.track);
    // The track sorts by its padded text: there is no number for it.
    EXPECT_EQ(columns.getValue("Track", true), c.track);
  }
}

TEST(FileInfoColumns, PropertiesLengthAndMultipleValues) {
  InstallBuiltinModules();
  ScratchFolder scratch;
  ScopedEnv registry("XCLASS_XREGISTRY_LOCATION", scratch.Path() + "/XRegistry");
  const std::string path = scratch.File("a.wav");
  // 65 seconds of sound: "1:05" as shown, 65000 milliseconds as the sorting form.
  WriteWav(path, 2, 44100, 44100 * 65);
  auto info = KVMediaFileInfo::infoForFile(XStr::FromUTF8(path.c_str()));
  auto tags = std::make_shared<KVMutableTag>();
  tags->addTag(L"Genre", L"Jazz\rSoul");
  tags->addTag(L"Comment", L"one\rtwo");
  // Joins the tags made here with the media properties read from the file.
  auto combined = KVMediaFileInfo::infoWithIDTag(tags, info->MediaProps(), info->url());
  KVFileInfoColumns plain(*info);
  EXPECT_EQ(plain.getValue("Length"), "1:05");
  EXPECT_EQ(plain.getValue("Length", true), "00000000000000065000");
  EXPECT_EQ(plain.getValue("Channels", true), "00000000000000000002");
  EXPECT_FALSE(plain.getValue("Sample Rate").empty());
  EXPECT_FALSE(plain.getValue("Channels").empty());
  EXPECT_EQ(plain.getValue("No Such Column"), "");
  KVFileInfoColumns tagged(*combined);
  // A carriage return separates the values of a tag; for display they are joined with "; ".
  EXPECT_EQ(tagged.getValue("Genre"), "Jazz; Soul");
  // A comment is one value: its line break stays.
  EXPECT_EQ(tagged.getValue("Comment"), "one\rtwo");
}

TEST(MediaFormatFilter, NamesEnabledFormatsByExtensionInAnyCase) {
  // Extensions and descriptions belong together by position, so the second entry pairs ".wav" with
  // "Wave".
  XStrList extensions{L".flac", L".wav", L".ape"};
  XStrList descriptions{L"FLAC", L"Wave", L"Monkeys Audio"};
  auto filter = KVMediaFormatFilter::withLists(extensions, descriptions);
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(filter->formats().size(), 3u);
  EXPECT_EQ(filter->formats()[1].extension(), ".wav");
  EXPECT_EQ(filter->fileTypeOf("/m/a.FLAC"), "FLAC");
  EXPECT_TRUE(filter->isMediaFile("/m/b.wav"));
  EXPECT_EQ(filter->fileTypeOf("/m/noextension"), "");
  EXPECT_EQ(filter->fileTypeOf("/m/c.mp9"), "");
  // formats() gives access to the filter's own entries, so switching one off here changes the next
  // lookup.
  filter->formats()[0].enabled = false;
  EXPECT_EQ(filter->fileTypeOf("/m/a.flac"), "");
  filter->toggleAll(true);
  EXPECT_EQ(filter->fileTypeOf("/m/a.flac"), "FLAC");
  filter->toggleAll(false);
  EXPECT_FALSE(filter->isMediaFile("/m/b.wav"));

  XStrList shortList{L"Wave"};
  // Three extensions against one description cannot be paired, and the result is null instead of a
  // shorter filter.
  EXPECT_EQ(KVMediaFormatFilter::withLists(extensions, shortList), nullptr);

  InstallBuiltinModules();
  auto registry = KVMediaFormatFilter::create();
  ASSERT_NE(registry, nullptr);
  EXPECT_FALSE(registry->fileTypeOf("/m/x.flac").empty());
  EXPECT_FALSE(registry->fileTypeOf("/m/x.WAV").empty());
}

}  // namespace
