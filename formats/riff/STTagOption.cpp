/*
 * Checks option and choice against their ranges before reading the table, and fills the three
 * texts only for a used slot, so answering 0 changes nothing.
 */
#include "formats/riff/STTagOption.h"

#include "engine/ModuleRecords.h"

int STTagOption::Answer(const STTagOption* table, int count, STModuleValue* value) {
  if (value->Index < 0 || value->Index >= count || value->Choice < 0 || value->Choice >= kMaxChoices)
    return 0;
  const STTagOption& option = table[value->Index];
  if (option.Choices[value->Choice] == nullptr)
    return 0;
  value->Text1 = option.Caption;
  value->Text2 = option.Key;
  value->Text3 = option.Choices[value->Choice];
  return 1;
}
