/*
 * Builds and searches the chunk list for a new WAV file and keeps the memory budget for payloads
 * carried over from a source.
 */
#include "formats/riff/clRIFFTemplateList.h"

#include "formats/riff/clRIFFHandler.h"
#include "foundation/text/XStr2Number.h"

bool clRIFFTemplateList::Add(uint32_t code, const void* payload, uint64_t length, bool beforeData) {
  int64_t index = -1;
  if (beforeData) {
    for (int64_t i = Count() - 1; i >= 0; --i) {
      if (clRIFFHandler::FourCCEquals(GetAt(i)->ID, L"data", true)) {
        index = i;
        break;
      }
    }
  }
  STRIFFTemplate* entry = AddNew(nullptr, true, index);
  if (!entry) return false;
  entry->ID = code;
  if (payload && length > 0 && !entry->Data.Set(payload, length)) {
    // Takes back the entry just added, which sits at the end when it was appended.
    Delete(index < 0 ? Count() - 1 : index);
    return false;
  }
  return true;
}

int64_t clRIFFTemplateList::Find(const wchar_t* text, bool ignoreCase) const {
  for (int64_t i = 0; i < Count(); ++i) {
    if (clRIFFHandler::FourCCEquals(GetAt(i)->ID, text, ignoreCase)) return i;
  }
  return -1;
}

bool clRIFFTemplateList::MayCarry(uint64_t size, uint64_t& carried) {
  // Subtracting keeps the sum from overflowing, but carried must not already exceed the total.
  // With 30 MB carried, 2 MB still fit and 3 MB do not.
  if (size > kMaxCarriedChunk || size > kMaxCarriedTotal - carried) return false;
  carried += size;
  return true;
}

XStr clRIFFTemplateList::LeftOutText(uint32_t code, uint64_t size) {
  return XStr(L"Information: The '") + clRIFFHandler::FourCCToText(code) + L"' chunk of " +
         XStr2Number::UInt64_Str(size) + L" bytes is too large to carry into the new file; it is left out.";
}
