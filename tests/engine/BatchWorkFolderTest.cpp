/*
 * Checks the temporary folder of one batch from creation to removal, together with the calls made
 * around it: adding the DSP effect an encoder requires and telling the effects that the batch is
 * over. The fixture points TMPDIR at a scratch folder and installs the tone test modules. Those
 * share the record behind Ctl(): a test sets there what a module asks for and reads back what the
 * modules received.
 */
#include "engine/transmuter/BatchWorkFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/TestModules.h"
#include "engine/ToneModules.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XNativePath.h"
#include "tags/NTag.h"

namespace {

using tone::Ctl;

class BatchWorkFolderTest : public ::testing::Test {
protected:
  // Members are constructed before this body runs, so scratch already has its path when TMPDIR is
  // set. Resetting Ctl() keeps one test's results out of the next.
  BatchWorkFolderTest() {
    Ctl() = tone::Control{};
    setenv("TMPDIR", scratch.Path().c_str(), 1);
  }
  ScratchFolder scratch;
  testmodules::ScopedModuleTables tables{tone::Tables()};
};

TEST_F(BatchWorkFolderTest, AWorkFolderIsPrivateNumberedAndGoesWithEverythingInIt) {
  std::string path;
  {
    BatchWorkFolder batch;
    ASSERT_TRUE(batch.CreateUnique());
    EXPECT_NE(batch.Number, 0);
    path = XNativePath::Encode(batch.Path.p);
    // $TMPDIR holds the private temporary folder of this user, and that holds the batch.
    EXPECT_EQ(path, scratch.File("orbisync-" + std::to_string(geteuid()) + "/kV" + std::to_string(batch.Number)));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // With a file inside, removal has to be recursive.
    tone::WriteFile(path + "/note", "x");

    // A second batch never gets the same folder.
    BatchWorkFolder other;
    ASSERT_TRUE(other.CreateUnique());
    EXPECT_NE(other.Number, batch.Number);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.File("orbisync-" + std::to_string(geteuid()))));
}

TEST_F(BatchWorkFolderTest, AnEffectAnEncoderRequiresRunsAfterTheUsersEffects) {
  BatchWorkFolder batch;
  XStr options(L"-dspeffect1=\"Invert=\" -dspeffect2=\"Downmix=\"");
  BuildDSPEffectArgs(batch, options, L"Tone Writer");
  // Nothing required: the text stays, the folder is made all the same.
  EXPECT_EQ(options, L"-dspeffect1=\"Invert=\" -dspeffect2=\"Downmix=\"");
  EXPECT_FALSE(batch.Path.IsEmpty());

  // The quotes inside this text would end the option early. They are stored as {qt}, which the
  // test turns back. The effect becomes number 3, the next after the two given.
  Ctl().RequiredDSP = L"Batch Listener=path=C:\\x \"q\"";
  BuildDSPEffectArgs(batch, options, L"Tone Writer");
  const XListElementValue parsed(options.p, 1);
  XStr value;
  ASSERT_TRUE(parsed.GetValue(L"dspeffect3", value));
  value.Replace(L"{qt}", L"\"");
  EXPECT_EQ(value, L"Batch Listener=path=C:\\x \"q\"");

  XStr empty;
  BuildDSPEffectArgs(batch, empty, L"Tone Writer");
  EXPECT_EQ(empty.Find(L"-dspeffect1="), 1);

  XStr unknown;
  BuildDSPEffectArgs(batch, unknown, L"No Such Encoder");
  EXPECT_EQ(unknown, L"");
}

TEST_F(BatchWorkFolderTest, TheEndOfABatchReachesEveryEffectWithTheFilesAndTheirOutcome) {
  BatchWorkFolder batch;
  ASSERT_TRUE(batch.Create(4711));
  // Input, output, temporary output and whether the conversion failed. An empty temporary name and
  // a success leave no tags at all.
  const std::vector<STBatchFile> files = {{L"/a.flac", L"/o/a.mp3", L"", false},
                                          {L"/b.flac", L"/o/b.mp3", L"/o/b.mp3.tmp.mp3", true}};
  SendBatchEndConversion(batch, L"-dspeffect1=\"Invert\" -dspeffect2=\"Batch Listener=album{qt}x{qt}\"", files);
  EXPECT_EQ(Ctl().BatchEndNumber, 4711);
  EXPECT_EQ(Ctl().BatchEndSettings, L"album\"x\"");
  NTag blob;
  blob.FromRawData(Ctl().BatchEndBlob.data(), static_cast<int64_t>(Ctl().BatchEndBlob.size()));
  EXPECT_EQ(blob.GetTag(L"file1_in"), L"/a.flac");
  EXPECT_EQ(blob.GetTag(L"file1_out"), L"/o/a.mp3");
  EXPECT_EQ(blob.FindTag(L"file1_outtmp"), nullptr);
  EXPECT_EQ(blob.FindTag(L"file1_conversionhaderrors"), nullptr);
  EXPECT_EQ(blob.GetTag(L"file2_outtmp"), L"/o/b.mp3.tmp.mp3");
  // The presence of the tag is the signal; its text is empty.
  ASSERT_NE(blob.FindTag(L"file2_conversionhaderrors"), nullptr);
  EXPECT_EQ(blob.GetTag(L"file2_conversionhaderrors"), L"");
  EXPECT_TRUE(batch.Path.IsEmpty());
  EXPECT_EQ(batch.Number, 0);
  EXPECT_FALSE(std::filesystem::exists(scratch.File("orbisync-" + std::to_string(geteuid()) + "/kV4711")));
  EXPECT_EQ(Ctl().LiveModules, 0);
}

TEST_F(BatchWorkFolderTest, WithoutABatchNumberOnlyTheFolderGoes) {
  BatchWorkFolder batch;
  ASSERT_TRUE(batch.CreateUnique());
  const std::string path = XNativePath::Encode(batch.Path.p);
  // Number 0 means that there is no batch to report, so the effect isn't called. path was taken
  // beforehand because ending a batch empties batch.Path.
  batch.Number = 0;
  SendBatchEndConversion(batch, L"-dspeffect1=\"Batch Listener=x\"", {{L"/a", L"/b", L"", false}});
  EXPECT_EQ(Ctl().BatchEndNumber, 0);
  EXPECT_TRUE(Ctl().BatchEndBlob.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
