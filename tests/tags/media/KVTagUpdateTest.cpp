// The tag editor's hold on one file: reading back, writing and deleting through the
// file's decoder module.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "MediaTestModule.h"
#include "fixtures/ScratchFolder.h"
#include "decoders/clDecoder_FLAC.h"
#include "tags/media/KVTagUpdate.h"
#include "tags/ui/KVMutableTag.h"

namespace {

// Gives the command's standard output. The exit status is dropped, and a pipe that cannot be
// opened gives an empty string, so callers judge by the text alone.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

TEST(KVTagUpdate, NoModuleForTheFileGivesNull) {
  mediatest::Tables tables;
  // The path need not exist: the extension alone decides here. Instances created while looking for
  // a module must be gone again, hence the count below.
  EXPECT_EQ(KVTagUpdate::initWithFile(XStr(L"/nowhere/song.xyz")), nullptr);
  EXPECT_EQ(mediatest::State().live, 0);
}

TEST(KVTagUpdate, CallsTheModuleEntries) {
  mediatest::Tables tables;
  std::unique_ptr<KVTagUpdate> update = KVTagUpdate::initWithFile(XStr(L"/music/song.ApE"));
  ASSERT_NE(update, nullptr);
  // The update object holds one module instance from its creation until close or its destruction.
  EXPECT_EQ(mediatest::State().live, 1);

  // No tags from the module: an empty tag, asked with the tags flag only.
  KVTag::Ptr back = update->readBack();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->tagCount(), 0);
  EXPECT_EQ(mediatest::State().openFlags, 8u);

  KVMutableTag tags;
  tags.addTag(L"Title", L"T");
  ASSERT_TRUE(update->writeTags(tags));
  EXPECT_EQ(mediatest::State().setPath, L"/music/song.ApE");
  // The module receives the same serialized form that toRawData gives, together with the path in
  // its original spelling.
  EXPECT_EQ(mediatest::State().setBlob, tags.toRawData());

  // An empty list succeeds without reaching the module. That matters because a null list means
  // "delete everything", as deleteAllTags shows below.
  EXPECT_TRUE(update->deleteTags({}));
  EXPECT_EQ(mediatest::State().deleteCalls, 0);
  // The names travel as zero-terminated strings, one after another, and an empty string ends the
  // list. An empty name is therefore sent as "[Empty]"; sent as it is, it would hide "Genre"
  // behind it.
  ASSERT_TRUE(update->deleteTags({XStr(L"Title"), XStr(L""), XStr(L"Genre")}));
  EXPECT_EQ(mediatest::State().deleteNames, (std::vector<std::wstring>{L"Title", L"[Empty]", L"Genre"}));
  ASSERT_TRUE(update->deleteAllTags());
  EXPECT_TRUE(mediatest::State().deleteNamesNull);

  // After close the object can still be called, but it has no instance left: reading gives null
  // and writing gives false.
  update->close();
  EXPECT_EQ(mediatest::State().live, 0);
  EXPECT_EQ(update->readBack(), nullptr);
  EXPECT_FALSE(update->writeTags(tags));
}

TEST(KVTagUpdate, ReadBackFailures) {
  mediatest::Tables tables;
  for (const wchar_t* name : {L"/music/fail.ape", L"/music/throw.ape"}) {
    std::unique_ptr<KVTagUpdate> update = KVTagUpdate::initWithFile(XStr(name));
    // The module is found by extension, so creation succeeds for both names; the refusal or the
    // exception comes with Open, and both end as null.
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->readBack(), nullptr) << std::wstring(name);
  }
  // Nothing called close here, so the destructor must have released the instances.
  EXPECT_EQ(mediatest::State().live, 0);
}

TEST(KVTagUpdate, WritesAndDeletesTheTagsOfAFLACFile) {
  mediatest::Tables tables({&kDecoderModule_FLAC});
  ScratchFolder scratch;
  const std::string wav = scratch.File("t.wav"), flac = scratch.File("t.flac");
  ASSERT_EQ(std::system(("sox -R -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.5 sine 440 && flac -s -f -o '" + flac +
                         "' '" + wav + "' && metaflac --set-tag=TITLE=Old '" + flac + "'")
                            .c_str()),
            0);
  std::unique_ptr<KVTagUpdate> update = KVTagUpdate::initWithFile(XStr::FromUTF8(flac.c_str()));
  ASSERT_NE(update, nullptr);
  KVTag::Ptr back = update->readBack();
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->getTagString(L"Title", L"").p, L"Old");

  // Deleting nothing leaves the file's bytes alone.
  struct stat before {};
  ASSERT_EQ(stat(flac.c_str(), &before), 0);
  EXPECT_TRUE(update->deleteTags({}));
  struct stat after {};
  ASSERT_EQ(stat(flac.c_str(), &after), 0);
  // A rewrite could leave the size unchanged, so the time is compared too, in nanoseconds because
  // both readings may fall within one second.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_size, after.st_size);

  KVMutableTag tags;
  tags.addTag(L"Title", L"New");
  tags.addTag(L"Genre", L"Rock");
  ASSERT_TRUE(update->writeTags(tags));
  // metaflac reads the file independently of the decoder under test, so an error shared by its
  // writer and reader would still show.
  const std::string listed = Capture("metaflac --export-tags-to=- '" + flac + "'");
  EXPECT_NE(listed.find("Title=New"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Genre=Rock"), std::string::npos) << listed;

  ASSERT_TRUE(update->deleteTags({XStr(L"Genre")}));
  // The same update object reads again after its own write and delete, so it must return the
  // file's present state, not the earlier tag.
  back = update->readBack();
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(back->getTagString(L"Genre").has_value());
  EXPECT_STREQ(back->getTagString(L"Title", L"").p, L"New");

  ASSERT_TRUE(update->deleteAllTags());
  const std::string none = Capture("metaflac --export-tags-to=- '" + flac + "'");
  // Leaving out the first letter matches "Title=" and "title=" alike.
  EXPECT_EQ(none.find("itle="), std::string::npos) << none;
}

}  // namespace
