// The tag rules of the "ID Tag Processing" effect: word replacement, multiple artists,
// year, track and disc clean-up, mappings, deletions, letter case, the rule language and
// additions. Every rule works on the collection in place; a missing field reads as empty.

#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "sync/naming/DynamicNaming.h"
#include "tags/CommentNamesItem.h"
#include "tags/NTag.h"
#include "tags/processing/clDSP_IDTagProcessing.h"

namespace {

// Numbered elements ("map0", "map1", ...) are read from 0 upward up to the first that is
// absent or empty; the bound only keeps a hostile settings text from walking for long.
constexpr int kMostNumberedElements = 100000;

constexpr const wchar_t* kMultiValueFields[] = {L"artist", L"genre", L"album artist", L"composer", L"style"};

wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c; }
wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool SameIgnoringCase(const wchar_t* a, const wchar_t* b) { return XStr::CompareStatic(a, b, 0, true) == 0; }

// A hidden item ("_..."), such as the note of the fields' spelling, is no text that the
// rules for values rewrite.
bool IsHidden(const STInternalTag& item) { return item.Name.p[0] == L'_'; }

// Removing every item of the name, then one item name = value at the end.
void Put(NTag& tags, const wchar_t* name, const XStr& value) {
  tags.ExtractTag(name);
  tags.AddTag(name, value.p);
}

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separator) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::wstring::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::wstring Trimmed(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos)
    return std::wstring();
  return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

size_t FindIgnoringCase(const std::wstring& text, const std::wstring& sub) {
  if (sub.size() > text.size())
    return std::wstring::npos;
  for (size_t i = 0; i + sub.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < sub.size() && FoldAscii(text[i + k]) == FoldAscii(sub[k]))
      ++k;
    if (k == sub.size())
      return i;
  }
  return std::wstring::npos;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    c = UpperAscii(c);
  return text;
}

// Calls visit(value) for every element of the numbered walk of prefix, "{qtD}" decoded.
template <class Visit>
void WalkNumbered(const XListElementValue& settings, const wchar_t* prefix, Visit&& visit) {
  for (int n = 0; n < kMostNumberedElements; ++n) {
    XStr value;
    const XStr name = XStr(prefix) + XStr2Number::Int64_Str(n);
    if (!settings.GetValue(name.p, value, true) || value.IsEmpty())
      return;
    value.Replace(L"{qtD}", L"\"");
    visit(value);
  }
}

// "name=value" split at the first "="; false without one.
bool SplitAssignment(const XStr& text, XStr& name, XStr& value) {
  const int equals = text.FindChar(L'=');
  if (equals == 0)
    return false;
  name = text.Left(equals - 1);
  value = text.Mid(equals + 1);
  return true;
}

bool IsMultiValueField(const XStr& name) {
  for (const wchar_t* field : kMultiValueFields)
    if (SameIgnoringCase(name.p, field))
      return true;
  return false;
}

// One line of a rule: keyword, one space, field name, "=", value; false when the keyword
// or the field name is missing.
bool ParseRuleLine(const std::wstring& line, std::wstring& keyword, std::wstring& field, std::wstring& value) {
  const size_t space = line.find(L' ');
  if (space == std::wstring::npos)
    return false;
  const size_t equals = line.find(L'=', space + 1);
  if (equals == std::wstring::npos)
    return false;
  keyword = line.substr(0, space);
  field = line.substr(space + 1, equals - space - 1);
  value = line.substr(equals + 1);
  return !keyword.empty() && !field.empty();
}

bool ConditionHolds(NTag& tags, const std::wstring& keyword, const std::wstring& field, const std::wstring& value) {
  const bool plain = SameIgnoringCase(keyword.c_str(), L"IF");
  const bool contains = SameIgnoringCase(keyword.c_str(), L"IFCONTAINS");
  if (!plain && !contains)
    return false;
  const std::wstring current(tags.GetTag(field.c_str()).p);
  if (value.empty() && current.empty())
    return true;
  if (SameIgnoringCase(value.c_str(), L"[anyvalue]") && !current.empty())
    return true;
  if (plain)
    return SameIgnoringCase(current.c_str(), value.c_str());
  return Upper(current).find(Upper(value)) != std::wstring::npos;
}

}  // namespace

bool clDSP_IDTagProcessing::IsWordCharacter(wchar_t c) {
  switch (c) {
    case L' ': case L'-': case L'\'': case L'/': case L'\\': case L'(': case L')': case L'~': case L'<':
    case L'>': case L'{': case L'}': case L'_': case L'&': case L'.': case L'@': case L'#': case L'\r':
      return false;
    default:
      return true;
  }
}

void clDSP_IDTagProcessing::ReplaceWords(NTag& tags, const XStr& pairs) {
  const std::vector<std::wstring> pieces = Split(pairs.p, L"\r\n");
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    std::wstring find = pieces[i];
    const size_t marker = find.find(L"[nocase]");
    const bool ignoreCase = marker != std::wstring::npos;
    if (ignoreCase)
      find.erase(marker);
    if (find.empty())
      continue;
    for (int64_t n = 0; n < tags.Count(); ++n) {
      STInternalTag* item = tags.GetAt(n);
      if (!item->Value.IsEmpty() && !IsHidden(*item))
        item->Value.Replace(find.c_str(), pieces[i + 1].c_str(), ignoreCase);
    }
  }
}

void clDSP_IDTagProcessing::MultipleArtistsToTitle(NTag& tags) {
  const std::vector<std::wstring> artists = Split(tags.GetTag(L"artist").p, L"\r");
  if (artists.size() < 2)
    return;
  Put(tags, L"Artist", XStr(artists[0].c_str()));
  std::wstring title(tags.GetTag(L"title").p);
  title += L" (feat. ";
  for (size_t i = 1; i < artists.size(); ++i) {
    if (i > 1)
      title += L"; ";
    title += Trimmed(artists[i]);
  }
  title += L")";
  Put(tags, L"Title", XStr(title.c_str()));
}

void clDSP_IDTagProcessing::MultipleArtistsFromTitle(NTag& tags) {
  std::wstring title(tags.GetTag(L"title").p);
  std::wstring artist(tags.GetTag(L"artist").p);
  for (const wchar_t* marker : {L"(feat. ", L"(ft. ", L"(feat ", L"(ft "}) {
    const size_t at = FindIgnoringCase(title, marker);
    if (at == std::wstring::npos)
      continue;
    const size_t close = title.find(L')', at + 1);
    if (close == std::wstring::npos)
      continue;
    title.erase(close);
    if (!artist.empty())
      artist += L'\r';
    const size_t inner = at + std::wstring(marker).size();
    artist += Trimmed(inner < title.size() ? title.substr(inner) : std::wstring());
    title = Trimmed(title.substr(0, at));
  }
  if (!title.empty())
    Put(tags, L"Title", XStr(title.c_str()));
  if (!artist.empty())
    Put(tags, L"Artist", XStr(artist.c_str()));
}

void clDSP_IDTagProcessing::JoinMultipleValues(NTag& tags) {
  for (int64_t n = 0; n < tags.Count(); ++n) {
    STInternalTag* item = tags.GetAt(n);
    if (!item->Value.IsEmpty() && IsMultiValueField(item->Name))
      item->Value.Replace(L"\r", L"; ");
  }
}

void clDSP_IDTagProcessing::SplitMultipleValues(NTag& tags) {
  for (int64_t n = 0; n < tags.Count(); ++n) {
    STInternalTag* item = tags.GetAt(n);
    if (!item->Value.IsEmpty() && IsMultiValueField(item->Name))
      item->Value.Replace(L"; ", L"\r");
  }
}

void clDSP_IDTagProcessing::YearOnly(NTag& tags) {
  const XStr year = tags.GetTag(L"year");
  if (XStr2Number::Str_Int64(year) == 0 || year.Length() <= 4)
    return;
  tags.DeleteTag(L"year");
  tags.AddTag(L"Year", year.Left(4).p);
}

void clDSP_IDTagProcessing::NumberOnly(NTag& tags, const wchar_t* field, const wchar_t* putName) {
  const std::wstring value(tags.GetTag(field).p);
  const size_t slash = value.find(L'/');
  if (slash == std::wstring::npos)
    return;
  tags.DeleteTag(field);
  tags.AddTag(putName, Trimmed(value.substr(0, slash)).c_str());
}

void clDSP_IDTagProcessing::ApplyMappings(NTag& tags, const XListElementValue& settings) {
  WalkNumbered(settings, L"map", [&](const XStr& element) {
    XStr from;
    XStr to;
    // A target without a name would give an item no tag format can write.
    if (!SplitAssignment(element, from, to) || to.IsEmpty())
      return;
    const XStr value = tags.GetTag(from.p);
    if (!value.IsEmpty())
      Put(tags, to.p, value);
  });
}

void clDSP_IDTagProcessing::ApplySingleDeletions(NTag& tags, const XListElementValue& settings) {
  WalkNumbered(settings, L"delsingle", [&](const XStr& element) {
    if (element.Compare(L"[Album Artwork]") == 0)
      tags.DeleteHiddenTags(NTag::KeepRiff | NTag::KeepCDTOC | NTag::KeepCRC | CommentNamesItem::kKeep);
    else
      tags.ExtractTag(element.p);
  });
}

void clDSP_IDTagProcessing::ApplyKeepOnlyDeletions(NTag& tags, const XListElementValue& settings) {
  bool found = false;
  bool keepPictures = false;
  std::vector<XStr> keep;
  WalkNumbered(settings, L"delexcept", [&](const XStr& element) {
    found = true;
    if (element.Compare(L"[Album Artwork]") == 0)
      keepPictures = true;
    else if (tags.FindTag(element.p))
      keep.emplace_back(element.p);
  });
  if (!found && !settings.Exists(L"delall0", true))
    return;
  if (keep.empty() && !keepPictures) {
    tags.Tags.DeleteAll();
    return;
  }
  for (int64_t n = tags.Count() - 1; n >= 0; --n) {
    const STInternalTag* item = tags.GetAt(n);
    bool kept = keepPictures && XStr::CompareStatic(item->Name.p, L"_albumart_", -1, true) == 0;
    // The note of the fields' spelling only names items that exist: it may stay.
    kept = kept || SameIgnoringCase(item->Name.p, CommentNamesItem::kName);
    for (const XStr& name : keep)
      kept = kept || SameIgnoringCase(item->Name.p, name.p);
    if (!kept)
      tags.DeleteTagAt(n);
  }
}

XStr clDSP_IDTagProcessing::ChangeCase(const XStr& value, int mode) {
  if (mode < 1 || mode > 4)
    return value;
  if (mode == 2)
    return value.Upper();
  std::wstring text(value.Lower().p);
  if (mode == 3) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (i == 0 || (!IsWordCharacter(text[i - 1]) && text[i - 1] != L'\''))
        text[i] = UpperAscii(text[i]);
    }
  } else if (mode == 4) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (i != 0 && IsWordCharacter(text[i - 1]))
        continue;
      size_t run = 0;
      while (i + run < text.size() && IsWordCharacter(text[i + run]))
        ++run;
      if (i == 0 || run > 3)
        text[i] = UpperAscii(text[i]);
    }
  }
  return XStr(text.c_str());
}

void clDSP_IDTagProcessing::ApplyCase(NTag& tags, int mode) {
  if (mode < 1 || mode > 4)
    return;
  for (int64_t n = 0; n < tags.Count(); ++n) {
    STInternalTag* item = tags.GetAt(n);
    if (!item->Value.IsEmpty() && !IsHidden(*item))
      item->Value = ChangeCase(item->Value, mode);
  }
}

void clDSP_IDTagProcessing::RunRuleScript(NTag& tags, const XStr& script) {
  const std::vector<std::wstring> lines = Split(script.p, L"\r\n");
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].empty()) {
      ++i;
      continue;
    }
    if (i + 1 >= lines.size())
      break;
    const std::wstring& condition = lines[i];
    const std::wstring& action = lines[i + 1];
    i += 2;
    std::wstring ifKeyword, ifField, ifValue, setKeyword, setField, setValue;
    if (action.empty() || !ParseRuleLine(condition, ifKeyword, ifField, ifValue) ||
        !ParseRuleLine(action, setKeyword, setField, setValue))
      continue;
    if (!ConditionHolds(tags, ifKeyword, ifField, ifValue) || !SameIgnoringCase(setKeyword.c_str(), L"SET"))
      continue;
    const NTag current(tags);
    const XStr expanded = DynamicNaming::Expand(XStr(setValue.c_str()), current, nullptr, false);
    tags.ExtractTag(setField.c_str());
    if (!expanded.IsEmpty())
      tags.AddTag(setField.c_str(), expanded.p);
  }
}

void clDSP_IDTagProcessing::ApplyAdditions(NTag& tags, const XListElementValue& settings) {
  WalkNumbered(settings, L"add", [&](const XStr& element) {
    XStr name;
    XStr value;
    // An item without a name could not be written by any tag format.
    if (!SplitAssignment(element, name, value) || name.IsEmpty())
      return;
    if (!TagFieldIsSingleValue(name.p))
      value.Replace(L"; ", L"\r");
    Put(tags, name.p, value);
  });
}
