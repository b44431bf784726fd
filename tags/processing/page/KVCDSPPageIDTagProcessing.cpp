/*
 * Converts the settings of a tag processing page between argument text and lists, and serves two
 * of those lists to editable tables. setDspArgs replaces the lists and dspArgs writes them out
 * again, while deletions and manipulation handle their own arguments. The table methods work on
 * the same additions and mappings: a row number is the index into the list, and one extra row
 * after the last entry carries the button for a new one.
 */
#include "tags/processing/page/KVCDSPPageIDTagProcessing.h"

#include "engine/pcm/KVElemValueList.h"
#include "tags/processing/page/KVCIDTagPageText.h"

namespace {

bool Is(const wchar_t* column, const wchar_t* name) {
  return column && XStr::CompareStatic(column, name) == 0;
}

XStr Numbered(const wchar_t* prefix, unsigned n) { return XStr::PrintFStatic(L"%s%u", prefix, n); }

// "name=value" split at the first "=": without one the whole text is the name.
void SplitPair(const XStr& text, XStr& left, XStr& right) {
  // FindChar counts from 1: in "Artist=A=B" it gives 7, so left is the first 6 characters and
  // right is "A=B".
  const int at = text.FindChar(L'=');
  if (at == 0) {
    left = text;
    right = L"";
    return;
  }
  left = text.Left(at - 1);
  right = text.Mid(at + 1);
}

// Only the left side goes through tagNameSanity, because the right side may be a free value;
// dspArgs cleans the target name of a mapping itself.
XStr JoinPair(const XStr& left, const XStr& right) {
  XStr pair = KVCIDTagPageText::tagNameSanity(left.p);
  pair += L"=";
  pair += right;
  return pair;
}

}  // namespace

void KVCDSPPageIDTagProcessing::setDspArgs(const wchar_t* text) {
  const KVElemValueList args(text ? text : L"");

  additions.clear();
  // Reads add0, add1 and so on up to the first missing number, so with add0, add1 and add3 the
  // last is not read. The text is decoded before the split, the reverse of dspArgs, which joins
  // first and encodes then.
  for (unsigned n = 0;; ++n) {
    const std::optional<XStr> value = args.findValue(Numbered(L"add", n).p);
    if (!value) break;
    TagAddition addition;
    SplitPair(KVCIDTagPageText::importCLISafe(value->p), addition.name, addition.value);
    additions.push_back(addition);
  }

  mappings.clear();
  for (unsigned n = 0;; ++n) {
    const std::optional<XStr> value = args.findValue(Numbered(L"map", n).p);
    if (!value) break;
    TagMapping mapping;
    SplitPair(KVCIDTagPageText::importCLISafe(value->p), mapping.nameFrom, mapping.nameTo);
    mappings.push_back(mapping);
  }

  deletions.fromArgs(args);
  manipulation.fromArgs(args);
}

XStr KVCDSPPageIDTagProcessing::dspArgs() const {
  KVElemValueList args;
  unsigned n = 0;
  for (const TagAddition& addition : additions) {
    if (!addition.isValid()) continue;
    // The number advances for written entries alone, which keeps the keys free of gaps. With the
    // second of three entries invalid, the first and third become add0 and add1; a gap would end
    // the loop in setDspArgs early.
    args.addElem(Numbered(L"add", n++).p, KVCIDTagPageText::makeCLISafe(JoinPair(addition.name, addition.value).p).p);
  }
  n = 0;
  for (const TagMapping& mapping : mappings) {
    if (!mapping.isValid()) continue;
    const XStr pair = JoinPair(mapping.nameFrom, KVCIDTagPageText::tagNameSanity(mapping.nameTo.p));
    args.addElem(Numbered(L"map", n++).p, KVCIDTagPageText::makeCLISafe(pair.p).p);
  }
  deletions.toArgs(args);
  manipulation.toArgs(args);
  return args.mergeToString();
}

int64_t KVCDSPPageIDTagProcessing::EntryCount(Table table) const {
  switch (table) {
    case Table::Additions:
      return static_cast<int64_t>(additions.size());
    case Table::Map:
      return static_cast<int64_t>(mappings.size());
    default:
      return 0;
  }
}

int64_t KVCDSPPageIDTagProcessing::numberOfRowsInTableView(Table table) const {
  if (table == Table::Other) return 0;
  // With three entries there are four rows, and row 3 is the button.
  return EntryCount(table) + 1;
}

std::optional<XStr> KVCDSPPageIDTagProcessing::objectValueForTableColumn(Table table, const wchar_t* column, int64_t row) const {
  // Doubles as the bounds check: the button row and negative rows yield no value. Tables without
  // entries of their own fail it too, so the else branch below deals with mappings.
  if (!shouldSelectRow(table, row)) return std::nullopt;
  const size_t index = static_cast<size_t>(row);
  if (table == Table::Additions) {
    if (Is(column, L"name")) return additions[index].name;
    if (Is(column, L"value")) return additions[index].value;
  } else {
    if (Is(column, L"nameFrom")) return mappings[index].nameFrom;
    if (Is(column, L"nameTo")) return mappings[index].nameTo;
  }
  return std::nullopt;
}

KVCDSPPageIDTagProcessing::Cell KVCDSPPageIDTagProcessing::dataCellForTableColumn(Table table, const wchar_t*,
                                                                                int64_t row) const {
  if (table != Table::Other && row == EntryCount(table)) return Cell::AddNewButton;
  return Cell::ColumnCell;
}

bool KVCDSPPageIDTagProcessing::shouldSelectRow(Table table, int64_t row) const {
  return table != Table::Other && row >= 0 && row < EntryCount(table);
}

void KVCDSPPageIDTagProcessing::setObjectValue(Table table, const wchar_t* value, const wchar_t* column,
                                               int64_t row) {
  if (table == Table::Other) return;
  // A null column means the add button was used: an entry with default texts is appended, and row
  // and value are ignored.
  if (!column) {
    if (table == Table::Additions) {
      TagAddition addition;
      addition.name = L"Artist";
      addition.value = TagAddition::valueDefault();
      additions.push_back(addition);
    } else {
      TagMapping mapping;
      mapping.nameFrom = TagMapping::nameFromDefault();
      mapping.nameTo = TagMapping::nameToDefault();
      mappings.push_back(mapping);
    }
    return;
  }
  if (!shouldSelectRow(table, row)) return;
  const size_t index = static_cast<size_t>(row);
  const wchar_t* text = value ? value : L"";
  // Removal returns at once, since index may now point at the following entry or past the end.
  // Later rows move up by one.
  if (Is(column, L"remove")) {
    if (table == Table::Additions)
      additions.erase(additions.begin() + row);
    else
      mappings.erase(mappings.begin() + row);
    return;
  }
  // Edits are stored as given, empty text included; validity and name cleaning are left to
  // dspArgs. An unknown column changes nothing.
  if (table == Table::Additions) {
    if (Is(column, L"name")) additions[index].name = text;
    if (Is(column, L"value")) additions[index].value = text;
  } else {
    if (Is(column, L"nameFrom")) mappings[index].nameFrom = text;
    if (Is(column, L"nameTo")) mappings[index].nameTo = text;
  }
}
