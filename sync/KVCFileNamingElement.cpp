/*
 * Builds the list of things a user may insert into a naming template from a fixed table of rows. A
 * row with a null name becomes a blank separator, a row with a null description takes its help
 * text from the token table, and the remaining rows use the text written beside them. The entries
 * are created afresh on a call, so two callers share none of them.
 */
#include "sync/KVCFileNamingElement.h"

#include "tags/NamingTokens.h"

namespace {

// Null and empty mean different things here. A null name marks a separator and a null description
// asks for a lookup in the token table, while an empty description is taken as it stands and turns
// the entry into a label, because isLabel() tests for empty text.
struct Row {
  const wchar_t* name;
  const wchar_t* description;
};

// Display order. A token's help text is the token table's; the other entries (the tag
// form, the separator, the section label and the actions) carry their own, shown exactly
// as written, spelling included: users know these texts.
const Row kRows[] = {
    {L"[artist]", nullptr},
    {L"[title]", nullptr},
    {L"[album]", nullptr},
    {L"[album artist]", nullptr},
    {L"[genre]", nullptr},
    {L"[year]", nullptr},
    {L"[track]", nullptr},
    {L"[track_total]", nullptr},
    {L"[disc]", nullptr},
    {L"[disc_total]", nullptr},
    {L"[tag]<element>[]", L"Embed user defined tag element"},
    {L"/", L"Folder separator"},
    {L"[unique]", nullptr},
    {L"[length]", nullptr},
    {L"[length_mmss]", nullptr},
    {L"[length_hhmmss]", nullptr},
    {L"[frequency]", nullptr},
    {L"[channels]", nullptr},
    {L"[channels_subone]", nullptr},
    {L"[bits_per_sample]", nullptr},
    {L"[bytes_per_sample]", nullptr},
    {L"[encoder]", nullptr},
    {L"[encoder+]", nullptr},
    {L"[extension]", nullptr},
    {L"[cddb_id]", nullptr},
    {L"[date]", nullptr},
    {L"[time]", nullptr},
    {L"[day_of_week]", nullptr},
    {L"[now_year]", nullptr},
    {L"[origpath]", nullptr},
    {L"[origfilename]", nullptr},
    {L"[protected]", nullptr},
    {L"[id_tag]", nullptr},
    {L"[audio_quality]", nullptr},
    {L"[gapless]", nullptr},
    {nullptr, nullptr},
    {L"Advanced (programmable actions on elements)", L""},
    {L"[IFCOMP]string[]", L"Includes string if Compiltion CD"},
    {L"[IF!COMP]string[]", L"Includes string if not a Compiltion CD"},
    {L"[IFMULTI]string[]", L"Includes string if part of a multi-disc set"},
    {L"[IF!MULTI]string[]", L"Includes string if not part of a multi-disc set"},
    {L"[UPPER]string[]", L"Uppercase string"},
    {L"[LOWER]string[]", L"Lowercase string"},
    {L"[RIGHT]count,string[]", L"Use last x characters from string"},
    {L"[GRAB]from,to,string[]", L"Use portion of string"},
    {L"[TRIM]string[]", L"Trim spaces from beginning and end"},
    {L"[DEL]from,to,string[]", L"Remove portion of string"},
    {L"[SETLEN]count,pre,post,string[]", L"Increases or reduces string length"},
    {L"[IFEQUALS]tag,equals,string[]", L"Includes string if tag matches"},
    {L"[IF!EQUALS]tag,equals,string[]", L"Includes string if tag does not match"},
    {L"[IF]tag,condition,match,stringmatch,stringnomatch[]", L"See help"},
    {L"[IFVALUE]tag,strifvalue,strnovalue[]", L"Uses strifvalue if tag has a value, else uses strnovalue"},
    {L"[TRIMFIRSTFOLDER]string[]", L"Removes First Folder"},
    {L"[TRIMLASTFOLDER]string[]", L"Removes Last Folder"},
    {L"[FRONTFOLDER]pos[]", L"Insert Source Folder (1=first, 2=second)"},
    {L"[BACKFOLDER]pos[]", L"Insert Source Folder (1=last, 2=second last)"},
    {L"[MAXLENGTH]maxlength,string[]", L"If string is over maxlength characters long, it is shortened"},
};
// The array takes its size from its rows, so adding or removing one stops the build here until
// kCount in the header agrees.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == KVCFileNamingElement::kCount, "the list holds 57 entries");

}  // namespace

std::vector<KVCFileNamingElement::Ptr> KVCFileNamingElement::elements() {
  std::vector<Ptr> list;
  list.reserve(kCount);
  for (const Row& row : kRows) {
    // Tested first because the separator's description is null as well and would otherwise start a
    // lookup with a null name.
    if (!row.name) {
      list.push_back(initBlank());
    } else {
      // A row with a null description must have its exact name in the token table, since the
      // result of Find is dereferenced at once. The section label skips the lookup because its
      // empty text is still a non-null pointer.
      const wchar_t* description = row.description ? row.description : NamingTokens::Find(row.name)->help;
      list.push_back(std::make_shared<KVCFileNamingElement>(XStr(row.name), XStr(description)));
    }
  }
  return list;
}
