/*
 * Describes a decoder module's settings one option-and-choice pair at a time and reads the stored
 * choice numbers from the registry; nothing here writes to the table or to the settings.
 */
#include "decoders/DecoderOptionList.h"

#include "engine/ModuleRecords.h"
#include "foundation/settings/XRegistry.h"

namespace {

const wchar_t* const kHive = L"HKCU";
const wchar_t* const kCodecOptionsKey = L"Software\\Lindqvar\\Kavora\\CodecOptions";
const wchar_t* const kTaggingKey = L"Software\\Lindqvar\\Kavora\\Tagging";

bool Empty(const wchar_t* text) {
  return text == nullptr || *text == 0;
}

}  // namespace

int DecoderOptionList::Answer(STModuleValue* value) const {
  if (value == nullptr || Options == nullptr || value->Index < 0 || value->Index >= Count)
    return 0;
  const STDecoderOption& option = Options[value->Index];
  if (value->Choice < 0 || value->Choice >= STDecoderOption::kMaxChoices)
    return 0;
  // Slots past the listed texts are null: with three texts, Choice 3 reads null here and ends the
  // walk, while Choice 8 is refused above before the array is read.
  const wchar_t* choice = option.Choices[value->Choice];
  // A list walker stops at the first empty answer, so an empty text is never handed out.
  if (Empty(option.Title) || Empty(option.Key) || Empty(choice))
    return 0;
  value->Text1 = option.Title;
  value->Text2 = option.Key;
  value->Text3 = choice;
  return 1;
}

// Takes the bare value name, without the "CodecOptions\" that an option's Key carries.
int64_t DecoderOptionList::ReadCodecOption(const wchar_t* valueName) {
  return XRegistry::GetDWORD(valueName, kHive, kCodecOptionsKey);
}

int64_t DecoderOptionList::ReadTagOption(const wchar_t* valueName) {
  return XRegistry::GetDWORD(valueName, kHive, kTaggingKey);
}
