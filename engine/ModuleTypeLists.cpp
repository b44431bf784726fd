/*
 * Looks up a module's constant answers in its tables and hands back pointers into them, not
 * copies. Whatever the reason for a 0 or false, the caller's record is untouched, because the
 * checks all come before the first write.
 */
#include "engine/ModuleTypeLists.h"

#include <cwchar>

#include "engine/ModuleRecords.h"

namespace {

bool Empty(const wchar_t* text) {
  return text == nullptr || *text == 0;
}

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return std::wcscmp(key, name) == 0;
}

}  // namespace

int ModuleTypeLists::Answer(const wchar_t* key, STModuleValue* value) const {
  if (key == nullptr || value == nullptr)
    return 0;
  if (KeyIs(key, L"Decodes")) {
    if (value->Index < 0 || value->Index >= DecodesCount)
      return 0;
    const STListedType& type = Decodes[value->Index];
    // An incomplete entry answers 0 just as the end does, so a caller counting up to the first 0
    // never reaches the entries behind it.
    if (Empty(type.Extension) || Empty(type.Description))
      return 0;
    value->Text1 = type.Extension;
    value->Text2 = type.Description;
    return 1;
  }
  if (KeyIs(key, L"StreamingDecodes")) {
    if (value->Index < 0 || value->Index >= StreamingDecodesCount || Empty(StreamingDecodes[value->Index]))
      return 0;
    value->Text1 = StreamingDecodes[value->Index];
    return 1;
  }
  return 0;
}

bool AnswerKeyText(const STKeyText* table, size_t count, const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return false;
  for (size_t i = 0; i < count; ++i) {
    // An entry with empty text does not end the search, so a later entry with the same key can
    // still answer.
    if (KeyIs(key, table[i].Key) && !Empty(table[i].Text)) {
      value->Text1 = table[i].Text;
      return true;
    }
  }
  return false;
}
