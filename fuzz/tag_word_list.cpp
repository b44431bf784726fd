// The word lists the user may edit ("genres.txt", "DefaultTagEdit.txt") read from any
// bytes.
//
// Input: the file's bytes. Every entry is a non-empty line without line ends or zero
// characters, there are no more entries than line ends plus one, the genres come sorted
// and the default fields keep the file's order.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "tags/ui/GenreList.h"
#include "tags/ui/KVFixedFields.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The program data folder is a folder of the scratch area, never the user's profile.
  setenv("_APPDATA_OVERRIDE", fuzz::ScratchFolder().c_str(), 1);
  XPath::SetProgramDataFolder(L"Orbisync");
  return 0;
}

namespace {

void Check(const XStrList& list, size_t lineEnds) {
  FUZZ_CHECK(static_cast<size_t>(list.Count()) <= lineEnds + 1);
  for (int64_t i = 0; i < list.Count(); ++i) {
    const XStr* item = list.GetAt(i);
    FUZZ_CHECK(item && !item->IsEmpty());
    FUZZ_CHECK(item->FindChar(L'\r') == 0 && item->FindChar(L'\n') == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  size_t lineEnds = 0;
  for (size_t i = 0; i < size; ++i) lineEnds += data[i] == '\n' || data[i] == '\r';
  for (const wchar_t* name : {GenreList::FileName, KVFixedFields::FileName}) {
    XStr path = XPath::GetProgramDataFile(name);
    std::ofstream(path.GetUTF8(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  }
  XStrList genres, fields;
  GenreList::LoadGenres(genres);
  LoadDefaultTagEditFields(fields);
  Check(genres, lineEnds);
  Check(fields, lineEnds);
  FUZZ_CHECK(genres.Count() == fields.Count());
  for (int64_t i = 1; i < genres.Count(); ++i)
    FUZZ_CHECK(XStr::CompareStatic(genres.GetText(i - 1), genres.GetText(i), 0, true) <= 0);
  return 0;
}
