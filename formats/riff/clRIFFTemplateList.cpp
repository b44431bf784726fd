#include "formats/riff/clRIFFTemplateList.h"

#include "formats/riff/clRIFFHandler.h"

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
