// The per-sync file list "FileList-<id>.fl" over damaged contents. The input is the file:
// it is opened as a run opens it, and the same bytes are applied directly; both must give
// the same lists. Every folder list is strictly sorted by source, holds no removal record,
// and the stored total is the sum of its sizes. The live entries are then written back as
// the compaction writes them, and opening that file again gives the same lists with
// nothing superseded. The lists are also those the records give applied one by one, in
// one part or two.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/files/XPath.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "tags/NTag.h"
#include "tests/fixtures/FileListModel.h"

namespace {

// Only the file list is exercised: the device is never touched.
class ListOnly : public clFileAccessCommon {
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

std::vector<STFileOnDevice> Entries(const ListOnly& list) {
  std::vector<STFileOnDevice> out;
  for (int64_t f = 0; f < list.FolderListCount(); ++f) {
    SortFileOnDevice* folder = list.FolderList(f);
    for (int64_t i = 0; i < folder->SortedArray.Count(); ++i) out.push_back(*folder->GetSorted(i));
  }
  return out;
}

bool Same(const std::vector<STFileOnDevice>& a, const std::vector<STFileOnDevice>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(STFileOnDevice)) == 0;
}

void CheckShape(const ListOnly& list) {
  FUZZ_CHECK(list.FolderListCount() <= clFileAccessCommon::kMaxFolderIndex + 1);
  uint64_t total = 0;
  for (int64_t f = 0; f < list.FolderListCount(); ++f) {
    SortFileOnDevice* folder = list.FolderList(f);
    FUZZ_CHECK(folder->SortedArray.Count() == folder->Count());
    for (int64_t i = 0; i < folder->SortedArray.Count(); ++i) {
      const STFileOnDevice entry = *folder->GetSorted(i);
      FUZZ_CHECK(!entry.IsRemoval());
      FUZZ_CHECK(entry.FolderIndex == f);
      if (i > 0) FUZZ_CHECK(folder->GetSorted(i - 1)->SourceHash < entry.SourceHash);
      // Both stay at most the largest count, so the sum cannot wrap before it is cut.
      if (entry.Size > 0)
        total = std::min<uint64_t>(total + static_cast<uint64_t>(entry.Size), static_cast<uint64_t>(INT64_MAX));
    }
  }
  FUZZ_CHECK(static_cast<uint64_t>(const_cast<ListOnly&>(list).GetStoredBytes()) == total);
}

void ModelLoad(FileListModel& model, const uint8_t* bytes, size_t size) {
  for (size_t at = 0; at + sizeof(STFileOnDevice) <= size; at += sizeof(STFileOnDevice)) {
    STFileOnDevice r;
    memcpy(&r, bytes + at, sizeof r);
    if (!model.Apply(r)) return;
  }
}

// The lists hold the model's entries in the order they were made.
void CheckModel(const ListOnly& list, const FileListModel& model) {
  FUZZ_CHECK(list.FolderListCount() == static_cast<int64_t>(model.Folders.size()));
  FUZZ_CHECK(list.SupersededCount() == model.Superseded);
  for (size_t f = 0; f < model.Folders.size(); ++f) {
    SortFileOnDevice* folder = list.FolderList(static_cast<int64_t>(f));
    FUZZ_CHECK(folder->Count() == static_cast<int64_t>(model.Folders[f].size()));
    for (size_t i = 0; i < model.Folders[f].size(); ++i)
      FUZZ_CHECK(memcmp(folder->GetAt(static_cast<int64_t>(i)), &model.Folders[f][i], sizeof(STFileOnDevice)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("_APPDATA_OVERRIDE", fuzz::ScratchFolder().c_str(), 1);
  XPath::SetProgramDataFolder(L"Orbisync");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // 1024 records are more than enough to reach every rule, including the compaction count.
  if (size > 1024 * sizeof(STFileOnDevice) * 2) return 0;
  NTag settings;
  settings.SetTag(L"uniqueid", L"1");
  ListOnly opened;
  const XStr path = opened.GetFileListPath(settings);
  FUZZ_CHECK(!path.IsEmpty());
  {
    XStr narrow(path.p);
    FILE* out = fopen(narrow.GetUTF8(), "wb");
    FUZZ_CHECK(out);
    if (size > 0) FUZZ_CHECK(fwrite(bytes, 1, size, out) == size);
    fclose(out);
  }
  FUZZ_CHECK(opened.Open(settings, nullptr));
  CheckShape(opened);
  // A damaged list is copied aside beside it: the copies of one input go with it.
  XStr listPath(path.p);
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(listPath.GetUTF8()).parent_path()))
    if (entry.path().filename().string().rfind("FileList-1-damaged-", 0) == 0) std::filesystem::remove(entry.path());

  ListOnly direct;
  direct.LoadFileListBytes(bytes, size);
  FUZZ_CHECK(Same(Entries(opened), Entries(direct)));
  FUZZ_CHECK(opened.SupersededCount() == direct.SupersededCount());
  FileListModel model;
  ModelLoad(model, bytes, size);
  CheckModel(direct, model);
  // Loaded in two parts, the second onto the lists the first made.
  {
    const size_t split = size / sizeof(STFileOnDevice) / 2 * sizeof(STFileOnDevice);
    ListOnly parts;
    parts.LoadFileListBytes(bytes, split);
    parts.LoadFileListBytes(bytes + split, size - split);
    CheckShape(parts);
    FileListModel partsModel;
    ModelLoad(partsModel, bytes, split);
    ModelLoad(partsModel, bytes + split, size - split);
    CheckModel(parts, partsModel);
  }

  const std::vector<STFileOnDevice> before = Entries(opened);
  FUZZ_CHECK(opened.RewriteFileList());
  FUZZ_CHECK(opened.SupersededCount() == 0);
  opened.EndRun(true);
  ListOnly again;
  FUZZ_CHECK(again.Open(settings, nullptr));
  FUZZ_CHECK(again.SupersededCount() == 0);
  FUZZ_CHECK(Same(Entries(again), before));
  return 0;
}
