#include "sync/KVCFileNamingElement.h"

namespace {

struct Row {
  const wchar_t* name;
  const wchar_t* description;
};

// Shown exactly as written, spelling included: users know these texts.
const Row kRows[] = {
    {L"[artist]", L"Artist"},
    {L"[title]", L"Track title"},
    {L"[album]", L"Album title"},
    {L"[album artist]", L"Album Artist"},
    {L"[genre]", L"Music genre"},
    {L"[year]", L"Year of recording"},
    {L"[track]", L"Track number"},
    {L"[track_total]", L"Total tracks on CD"},
    {L"[disc]", L"Compilation disc number"},
    {L"[disc_total]", L"Compilation disc total"},
    {L"[tag]<element>[]", L"Embed user defined tag element"},
    {L"/", L"Folder separator"},
    {L"[unique]", L"Unique number (not padded)"},
    {L"[length]", L"Audio length (in miliseconds)"},
    {L"[length_mmss]", L"Audio length (mm.ss)"},
    {L"[length_hhmmss]", L"Audio length (hh.mm.ss)"},
    {L"[frequency]", L"Samples per second, ie 44100"},
    {L"[channels]", L"Channels, ie 2"},
    {L"[channels_subone]", L"Channels minus 1, ie 1"},
    {L"[bits_per_sample]", L"Bits per sample, ie 16"},
    {L"[bytes_per_sample]", L"Bytes per sample, ie 2"},
    {L"[encoder]", L"Audio encoder"},
    {L"[encoder+]", L"Audio encoder detailed"},
    {L"[extension]", L"Audio format extension, ie mp3"},
    {L"[cddb_id]", L"CDDB disc ID"},
    {L"[date]", L"Current date"},
    {L"[time]", L"Current time"},
    {L"[day_of_week]", L"Current day of week"},
    {L"[now_year]", L"Current year"},
    {L"[origpath]", L"Original Folder Path  ie Folder1/Folder2"},
    {L"[origfilename]", L"Original Filename"},
    {L"[protected]", L"Yes / No if audio is protected"},
    {L"[id_tag]", L"ID Tag type, ie ID3v2.2 & ID3v1.1"},
    {L"[audio_quality]", L"Audio quality, ie ID Tag type, ie Perfect (Lossless), or Medium (Lossy)"},
    {L"[gapless]", L"Yes / No if audio is gapless"},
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
static_assert(sizeof(kRows) / sizeof(kRows[0]) == KVCFileNamingElement::kCount, "the list holds 57 entries");

}  // namespace

std::vector<KVCFileNamingElement::Ptr> KVCFileNamingElement::elements() {
  std::vector<Ptr> list;
  list.reserve(kCount);
  for (const Row& row : kRows) {
    if (!row.name) {
      list.push_back(initBlank());
    } else {
      list.push_back(std::make_shared<KVCFileNamingElement>(XStr(row.name), XStr(row.description)));
    }
  }
  return list;
}
