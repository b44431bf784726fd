// What the transcoding pool reads from others: a converter child's error file, a
// decoder's report lines, and the copy list and effect chain of a sync's settings.
//
// Any bytes give an error text without empty lines and without a line break at either
// end, and no line feed inside a line; the report and settings readers never crash; an
// entry of the copy list that matches a source of neither kind matches one of both kinds.
// The entries of a list of extensions are never empty, start with their dot, and hold no
// separator and no blank at either end; a list the driver's check takes holds only
// entries that check takes.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "sync/SyncExtensionList.h"
#include "sync/clsEncodePool.h"
#include "tags/NTag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string first = input.ConsumeRandomLengthString(4096);
  const std::string second = input.ConsumeRandomLengthString(256);
  const std::string rest = input.ConsumeRemainingBytesAsString();

  const XStr text = clsEncodePool::ErrorTextFromBytes(first.data(), first.size());
  FUZZ_CHECK(text.Find(L"\r\n\r\n") == 0);
  FUZZ_CHECK(!text.EndsWith(L"\r\n"));
  const XStrList lines(text.p, L"\r\n");
  for (int64_t i = 0; i < lines.Count(); ++i) {
    FUZZ_CHECK(*lines.GetText(i) != 0);
    // A bare line feed always splits lines: none is left inside one.
    FUZZ_CHECK(XStr(lines.GetText(i)).FindChar(L'\n') == 0);
  }
  clsEncodePool::ReportSaysUnsupported(first.data(), first.size());

  const XStr settingsText = XStr::FromUTF8N(rest.data(), rest.size());
  clsEncodePool::HasAlbumReplayGain(settingsText.p);

  NTag settings;
  settings.SetTag(L"Copy1To1", settingsText.p);
  const XStr extension = XStr::FromUTF8N(second.data(), second.size());
  const bool any = clsEncodePool::ChooseConversion(extension.p, settings, true, true);
  // A source that is neither lossless nor lossy matches only entries without a marker.
  if (clsEncodePool::ChooseConversion(extension.p, settings, false, false))
    FUZZ_CHECK(any);

  const XStrList entries = SyncExtensionList::Entries(settingsText.p);
  for (int64_t i = 0; i < entries.Count(); ++i) {
    const XStr entry(entries.GetText(i));
    FUZZ_CHECK(entry.Length() > 0 && entry.p[0] == L'.');
    FUZZ_CHECK(entry.FindChar(L';') == 0 && entry.FindChar(L'\r') == 0 && entry.FindChar(L'\n') == 0);
    const wchar_t last = entry.p[entry.Length() - 1];
    FUZZ_CHECK(last != L' ' && last != L'\t' && last != 0xA0 && last != 0x3000);
  }
  for (const char* list : {"Copy1To1", "extexcluded", "AdditionalExt"}) {
    if (!SyncExtensionList::ValueFault(list, settingsText.p).empty())
      continue;
    for (int64_t i = 0; i < entries.Count(); ++i)
      FUZZ_CHECK(SyncExtensionList::EntryFault(list, XStr(entries.GetText(i))).empty());
  }
  return 0;
}
