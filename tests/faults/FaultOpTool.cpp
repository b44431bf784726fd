// faults_op: performs one writing operation of the system on a given file, for the
// fault-injection tests, which run it under the failing-call library and kill it at
// chosen moments. Its whole setup happens first; then it prints "begin" on standard
// output, performs the one operation and prints "ok" or "failed". The error lines are
// the system's own (standard error, or the application log for the engine); the tool
// adds none, so a failure without one shows.
//
//   faults_op tag <file> <name=value>...        one in-place tag write through the
//                                               file's decoder module ("name:=path": a
//                                               binary item, a picture, from a file)
//   faults_op settings <store> <name> <value>   one value written into the settings store
//   faults_op syncs <appdata> <title>           every sync's "Title" set, then one save of
//                                               "<appdata>/Orbisync/Syncs.bin"; what the
//                                               engine wrote into its application log is
//                                               then shown on standard output
//   faults_op filelist <appdata> <name>         one stored file recorded in the file list
//                                               of sync 4242 ("<appdata>/Orbisync/
//                                               FileList-4242.fl"), which compacts a list
//                                               of 1001 superseded records through a copy
//   faults_op read <file>                       prints the file's tags, one name=value a line
//   faults_op copy <root> <source> <name>       one copy of the source to <root>/<name>
//                                               through a folder destination's block copy
//                                               (the one a throttle limits); first prints
//                                               "whole 1" when the root's file system is
//                                               synced as a whole, "whole 0" when file by
//                                               file
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/modules/BuiltinModules.h"
#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"
#include "engine/clkVDecoder.h"
#include "engine/selftest/SelfTest.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/AppLog.h"
#include "foundation/settings/XRegistry.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "sync/destinations/clFileAccessFolder.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Lindqvar\\Orbisync\\FaultTest";

void Begin() {
  std::fputs("begin\n", stdout);
  std::fflush(stdout);
}

int Result(bool ok) {
  std::fputs(ok ? "ok\n" : "failed\n", stdout);
  std::fflush(stdout);
  return ok ? 0 : 1;
}

int Usage() {
  std::fputs("usage: faults_op tag <file> <name=value>... | settings <store> <name> <value> | syncs <appdata> <title> | "
             "read <file> | filelist <appdata> <name> | copy <root> <source> <name>\n",
             stderr);
  return 2;
}

int WriteTags(int argc, char** argv) {
  const XStr path = XStr::FromUTF8(argv[2]);
  NTag tags;
  for (int i = 3; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) return Usage();
    // "name:=file": a binary item (a picture) with the file's bytes.
    const bool binary = eq > argv[i] && eq[-1] == ':';
    const XStr name =
        XStr::FromUTF8(std::string(argv[i], static_cast<size_t>(eq - argv[i]) - (binary ? 1 : 0)).c_str());
    if (binary) {
      XMemBuffer bytes;
      if (!XFile::ReadFile(XStr::FromUTF8(eq + 1).p, bytes) || bytes.used == 0) return Usage();
      tags.AddTagData(name.p, bytes.data, bytes.used);
    } else {
      tags.SetTag(name.p, XStr::FromUTF8(eq + 1).p);
    }
  }
  XMemBuffer raw;
  if (!tags.ToRawData(raw) || raw.used > 0x7FFFFFFFu) return Usage();
  InstallBuiltinModules();
  const STNStdReport report;
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(path.p, decoder, report)) {
    std::fputs("faults_op: no decoder takes this file\n", stderr);
    return 2;
  }
  STModuleValue value{};
  value.Text1 = path.p;
  value.Data = raw.data;
  value.Choice = static_cast<int32_t>(raw.used);
  Begin();
  return Result(decoder.Set(L"IDTags", &value) != 0);
}

int WriteSetting(char** argv) {
  const XStr store = XStr::FromUTF8(argv[2]);
  XRegistry::SetFileLocation(store.p, true);
  const XStr name = XStr::FromUTF8(argv[3]);
  const XStr text = XStr::FromUTF8(argv[4]);
  Begin();
  return Result(XRegistry::SetString(text.p, name.p, L"HKCU", kSettingsKey));
}

int SaveSyncs(char** argv) {
  // The application-data folder the program data folder lies in.
  setenv("_APPDATA_OVERRIDE", argv[2], 1);
  InstallBuiltinModules();
  XPath::SetProgramDataFolder(L"Orbisync");
  const XStr title = XStr::FromUTF8(argv[3]);
  clsSyncManager engine;
  {
    std::lock_guard<std::recursive_mutex> guard(engine.ListLock);
    for (auto& sync : engine.Syncs) {
      std::lock_guard<std::recursive_mutex> syncGuard(sync->Lock);
      sync->Settings.SetTag(L"Title", title.p);
    }
  }
  Begin();
  const bool saved = engine.SaveSyncs();
  // The engine's lines go to its application log: they are passed on here, so that the
  // caller sees them whichever way they went.
  const XStr log = AppLog::GetPath();
  XMemBuffer text;
  if (!log.IsEmpty() && XFile::ReadFile(log.p, text) && text.data)
    std::fprintf(stdout, "application log: %.*s\n", static_cast<int>(text.used), reinterpret_cast<char*>(text.data));
  return Result(saved);
}

// A destination without files of its own: only its file list is written.
class ListOnlyDestination : public clFileAccessCommon {
public:
  int32_t GetCapabilities() override { return 0; }
  bool StoreFile(int32_t, const wchar_t*, NTag&, const wchar_t*, int64_t, int64_t, STCopyFileShared&, int64_t*,
                 bool*) override {
    return false;
  }
  int64_t GetFreeSpace() override { return -1; }
  bool PollDevice(int32_t, int32_t, NTag&) override { return false; }
  bool IsAccessible(NTag&) override { return true; }
  bool GetFileInfo(const wchar_t*, int64_t*) override { return false; }
  bool DeleteFile(const wchar_t*) override { return true; }
};

int RecordInFileList(char** argv) {
  setenv("_APPDATA_OVERRIDE", argv[2], 1);
  InstallBuiltinModules();
  XPath::SetProgramDataFolder(L"Orbisync");
  clsSyncManager engine;
  NTag settings;
  settings.SetTag(L"uniqueid", L"4242");
  settings.SetTag(L"Type", L"2");
  ListOnlyDestination destination;
  if (!destination.Open(settings, nullptr)) return Result(false);
  Begin();
  int64_t delta = 0;
  const bool recorded = destination.RecordStoredFile(0, 5, 9, 30, XStr::FromUTF8(argv[3]).p, &delta);
  destination.EndRun(recorded);
  return Result(recorded);
}

int CopyIntoFolder(char** argv) {
  std::unique_ptr<clFileAccessCommon> made(clFileAccessFactory::Create(2));
  auto* folder = dynamic_cast<clFileAccessFolder*>(made.get());
  if (!folder) return Result(false);
  folder->Root = XStr::FromUTF8(argv[2]);
  folder->ExamineRoot(false);
  std::printf("whole %d\n", folder->SyncsWholeFileSystem() ? 1 : 0);
  STCopyFileShared transfer;
  // A limit far above what the copy reaches: the throttled block copy, without its waits.
  transfer.Throttle = 1 << 30;
  const XStr source = XStr::FromUTF8(argv[3]);
  const XStr target = folder->MakeFullPath(XStr::FromUTF8(argv[4]).p);
  Begin();
  return Result(folder->CopyFileThrottled(source, target, transfer));
}

int ReadTags(char** argv) {
  InstallBuiltinModules();
  NTag tags;
  XStr error = SelfTest::OpenDecoder(XStr::FromUTF8(argv[2]).p, tags);
  if (!error.IsEmpty()) {
    std::fprintf(stderr, "faults_op: %s\n", error.GetUTF8());
    return 1;
  }
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* tag = tags.GetAt(i);
    if (tag->Data.used != 0) continue;
    std::printf("%s=", XStr(tag->Name).GetUTF8());
    std::printf("%s\n", XStr(tag->Value).GetUTF8());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode == "tag" && argc >= 4) return WriteTags(argc, argv);
  if (mode == "settings" && argc == 5) return WriteSetting(argv);
  if (mode == "syncs" && argc == 4) return SaveSyncs(argv);
  if (mode == "read" && argc == 3) return ReadTags(argv);
  if (mode == "filelist" && argc == 4) return RecordInFileList(argv);
  if (mode == "copy" && argc == 5) return CopyIntoFolder(argv);
  return Usage();
}
