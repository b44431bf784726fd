// The settings a sync run selects files by, and the naming values it adds to a stored
// file: settings items from the input ("LibPaths", "extexcluded", "DateFilter", the value
// filters with their hash arrays, "AdditionalExt"), left-out folders and a source path.
// Properties: the filter never reads outside its value arrays, a path outside every
// library folder (whole components, with case) is never admitted, "origdrive" is made of
// slashes only and "origpath" never ends in one, and every "subpath" comes from a library
// folder that begins the source's folder.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "sync/RunCompanionFinder.h"
#include "sync/RunLibraryFilter.h"
#include "sync/RunNamingValues.h"
#include "tags/NTag.h"

namespace {

XStr Text(FuzzedDataProvider& data, size_t maxBytes) {
  std::string bytes = data.ConsumeRandomLengthString(maxBytes);
  return XStr::FromUTF8N(bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  NTag settings;
  settings.SetTag(L"LibPaths", Text(data, 200).p);
  settings.SetTag(L"extexcluded", Text(data, 40).p);
  settings.SetTag(L"DateFilter", Text(data, 20).p);
  settings.SetTag(L"AdditionalExt", Text(data, 40).p);
  const int filters = data.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < filters; ++i) {
    const int column = data.ConsumeIntegralInRange(0, 9);
    if (data.ConsumeBool()) settings.SetTag(XStr::PrintFStatic(L"filterexcludeall%d", column).p, L"1");
    const std::vector<uint8_t> blob = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 70));
    settings.AddTagData(XStr::PrintFStatic(L"filteredhashes%d", column).p, blob.data(), blob.size());
  }
  const XStr path = Text(data, 200);
  STFileInDB record{};
  for (int f = 0; f < STFileInDB::kColumns; ++f)
    for (int v = 0; v < STFileInDB::kValues; ++v) record.Meta[f][v] = data.ConsumeIntegralInRange<int64_t>(-3, 3);

  struct tm now {};
  now.tm_year = data.ConsumeIntegralInRange(70, 200);
  now.tm_mon = 5;
  now.tm_mday = 15;
  // A destination folder that the library leaves out.
  const XStr leftOut = Text(data, 60);
  RunLibraryFilter filter;
  filter.SetLeftOutFolders(XStrList(leftOut.p, L"\r"));
  filter.Load(settings, XStrList({L"Artist", L"Album", L"Composer", L"Rating", L"Album Artist", L"Genre", L"", L""}),
              now);
  const bool admitted = filter.Admits(path.p, data.ConsumeIntegral<uint64_t>());
  (void)filter.PassesMetaFilters(record);
  if (admitted) {
    // Some library folder, its trailing "/" aside, begins the path with case and is
    // followed there by a "/" and more.
    bool below = false;
    const std::wstring whole(path.p);
    for (int64_t i = 0; i < filter.LibraryFolders().Count(); ++i) {
      std::wstring folder(filter.LibraryFolders().GetText(i) ? filter.LibraryFolders().GetText(i) : L"");
      if (folder.empty()) continue;
      while (!folder.empty() && folder.back() == L'/') folder.pop_back();
      if (whole.compare(0, folder.size(), folder) != 0 || whole.size() <= folder.size() + 1 ||
          whole[folder.size()] != L'/')
        continue;
      below = below || whole.find_first_not_of(L'/', folder.size()) != std::wstring::npos;
    }
    FUZZ_CHECK(below);
  }

  NTag tags;
  STkVAudioInfo info{};
  info.WFXEx.Format.nChannels = data.ConsumeIntegral<uint16_t>();
  info.WFXEx.Format.wBitsPerSample = data.ConsumeIntegral<uint16_t>();
  RunNamingValues::Add(tags, path, filter.LibraryFolders(), info);
  const XStr drive = tags.GetTag(L"origdrive");
  for (int i = 0; i < drive.Length(); ++i) FUZZ_CHECK(drive.p[i] == L'/');
  const XStr origPath = tags.GetTag(L"origpath");
  FUZZ_CHECK(origPath.IsEmpty() || origPath.p[origPath.Length() - 1] != L'/');
  for (int64_t i = 0; i < tags.Count(); ++i) {
    if (!(tags.GetAt(i)->Name == L"subpath")) continue;
    const XStr& sub = tags.GetAt(i)->Value;
    FUZZ_CHECK(sub.IsEmpty() || sub.p[sub.Length() - 1] != L'/');
    FUZZ_CHECK(path.Find(sub.p) > 0 || sub.IsEmpty());
  }
  FUZZ_CHECK(!tags.GetTag(L"title").IsEmpty() || tags.GetTag(L"origfilename").IsEmpty());

  // Companions of a file in a folder that does not exist: nothing, and no failure.
  XStr additional = settings.GetTag(L"AdditionalExt");
  RunCompanionFinder finder(additional.p);
  XStrList companions;
  finder.Find(XStr(L"/nonexistent-orbisync-fuzz/a.flac"), companions, true);
  FUZZ_CHECK(companions.Count() == 0);
  return 0;
}
