/*
 * Keeps a list of heap-allocated XStr objects in the pointer slots of XList, each with a number in
 * UserData. XList handles only the slots, so the code here creates and deletes the texts, and a
 * text whose slot could not be added is deleted at once. FreeItem leaves a null slot behind until
 * Compact removes it; reading such a slot gives an empty text and the value 0. The remaining
 * functions join and split texts and convert the list to and from zero-separated multi-strings.
 */
#include "foundation/containers/XStrList.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

namespace {

// Multi-strings end at the first empty text, so an empty item is written as this
// marker and read back as an empty item.
constexpr wchar_t kEmptyMarkerW[] = L"[Empty]";
constexpr char kEmptyMarkerA[] = "[Empty]";
// Must match the length of both markers without their terminating zero, since ToMultiString sizes
// and copies by it.
constexpr size_t kEmptyMarkerLength = 7;

// Encodings 0 and 1 are native 32-bit characters; every other value means
// Windows-1252 bytes.
bool WideUnits(int encoding) { return encoding == 0 || encoding == 1; }

// Gives null slots an empty text, so the sort callbacks and GetText need no null check of their
// own.
const wchar_t* TextOf(const XStr* s) { return s ? s->p : L""; }

// Texts longer than this cannot be held by an XStr (its count is 32-bit).
constexpr size_t kMaxChars = INT_MAX - 2;

// The caller owns the result, which is null when memory ran out. A text longer than kMaxChars is
// cut, so that length + 1 still fits an int.
XStr* NewText(const wchar_t* text, size_t length) {
  XStr* s = new (std::nothrow) XStr();
  if (!s) return nullptr;
  if (length > kMaxChars) length = kMaxChars;
  if (length > 0) s->Set(text, static_cast<int>(length) + 1);
  return s;
}

}  // namespace

XStrList::XStrList() = default;

XStrList::XStrList(std::initializer_list<const wchar_t*> texts) { AddItems(texts); }

XStrList::XStrList(const wchar_t* text, const wchar_t* separator) { Split(text, separator); }

// The base starts as an empty XList instead of being copied: copied slots would make both lists
// delete the same texts.
XStrList::XStrList(const XStrList& other) : XList() {
  for (int64_t i = 0; i < other.Count(); ++i) Add(other.GetText(i), other.GetValue(i));
}

XStrList& XStrList::operator=(const XStrList& other) {
  Copy(other);
  return *this;
}

// The base destructor frees only the slot array, so the texts must be deleted before it runs.
XStrList::~XStrList() { RemoveAll(); }

XStr* XStrList::GetAt(int64_t index) const { return ItemAt(index); }

const wchar_t* XStrList::GetText(int64_t index) const { return TextOf(ItemAt(index)); }

uint64_t XStrList::GetValue(int64_t index) const {
  const XStr* s = ItemAt(index);
  return s ? s->UserData : 0;
}

bool XStrList::SetValue(int64_t index, uint64_t value) {
  XStr* s = ItemAt(index);
  if (!s) return false;
  s->UserData = value;
  return true;
}

int64_t XStrList::Add(const wchar_t* text, uint64_t value) {
  XStr* s = new (std::nothrow) XStr(text);
  if (!s) return -1;
  s->UserData = value;
  const int64_t index = XList::Add(s);
  if (index < 0) delete s;
  return index;
}

int64_t XStrList::Add(const XStr& text, uint64_t value) { return Add(text.p, value); }

void XStrList::AddItems(std::initializer_list<const wchar_t*> texts) {
  for (const wchar_t* text : texts) Add(text, 0);
}

void XStrList::AddList(const XStrList& other, bool allowDuplicates, bool ignoreCase) {
  if (&other == this) {
    // Appending a list to itself: work from a snapshot so the loop ends.
    const XStrList snapshot(other);
    AddList(snapshot, allowDuplicates, ignoreCase);
    return;
  }
  for (int64_t i = 0; i < other.Count(); ++i) {
    const wchar_t* text = other.GetText(i);
    // Find searches the growing list, so repeats inside other are dropped too: adding x, x to an
    // empty list stores one x.
    if (!allowDuplicates && Find(text, ignoreCase)) continue;
    Add(text, other.GetValue(i));
  }
}

void XStrList::Copy(const XStrList& other) {
  if (&other == this) return;
  RemoveAll();
  for (int64_t i = 0; i < other.Count(); ++i) Add(other.GetText(i), other.GetValue(i));
}

// An index outside the list appends, as in XList::InsertAt, and the index really used is returned.
// XObj relies on this to keep names parallel to its objects.
int64_t XStrList::Insert(int64_t index, const wchar_t* text) {
  XStr* s = new (std::nothrow) XStr(text);
  if (!s) return -1;
  const int64_t used = XList::InsertAt(index, s);
  if (used < 0) delete s;
  return used;
}

bool XStrList::Find(const wchar_t* text, bool ignoreCase, int64_t* indexOut) const {
  const int64_t index = IndexOf(text, ignoreCase);
  if (index < 0) return false;
  if (indexOut) *indexOut = index;
  return true;
}

int64_t XStrList::IndexOf(const wchar_t* text, bool ignoreCase) const {
  if (!text) text = L"";
  for (int64_t i = 0; i < Count(); ++i) {
    const XStr* s = ItemAt(i);
    // Null slots are skipped, so searching for the empty text does not find an item released by
    // FreeItem.
    if (s && XStr::CompareStatic(s->p, text, 0, ignoreCase) == 0) return i;
  }
  return -1;
}

void XStrList::Delete(int64_t index) {
  if (index < 0 || index >= Count()) return;
  delete ItemAt(index);
  XList::RemoveAt(index);
}

// The slot stays as null, so later items keep their indices until Compact runs.
void XStrList::FreeItem(int64_t index) {
  if (index < 0 || index >= Count()) return;
  delete ItemAt(index);
  XList::SetAt(index, nullptr);
}

void XStrList::Compact() { XList::RemoveAllOf(nullptr); }

void XStrList::DeleteAll(const wchar_t* text, bool ignoreCase) {
  if (!text) text = L"";
  for (int64_t i = 0; i < Count(); ++i) {
    const XStr* s = ItemAt(i);
    // Freeing without closing the gap keeps i valid and moves the survivors once, in Compact,
    // instead of once per match. Slots that were already null go as well.
    if (s && XStr::CompareStatic(s->p, text, 0, ignoreCase) == 0) FreeItem(i);
  }
  Compact();
}

// The texts go first, because XList::RemoveAll drops the only pointers to them.
void XStrList::RemoveAll() {
  for (int64_t i = 0; i < Count(); ++i) delete ItemAt(i);
  XList::RemoveAll();
}

bool XStrList::LessNatural(Slot a, Slot b, void*) {
  return XStr::CompareNatural(TextOf(static_cast<XStr*>(a)), TextOf(static_cast<XStr*>(b))) < 0;
}

bool XStrList::LessCodePoint(Slot a, Slot b, void* user) {
  const bool ignoreCase = user != nullptr;
  return XStr::CompareStatic(TextOf(static_cast<XStr*>(a)), TextOf(static_cast<XStr*>(b)), 0, ignoreCase) < 0;
}

void XStrList::Sort() { XList::Sort(&XStrList::LessNatural, nullptr); }

void XStrList::Sort(bool ignoreCase) {
  // The comparison only needs one bit of context: a non-null user pointer means
  // "ignore case".
  static int ignoreCaseTag;
  // Only whether the pointer is null matters; the tag's value is never read.
  XList::Sort(&XStrList::LessCodePoint, ignoreCase ? &ignoreCaseTag : nullptr);
}

// Works in two passes: the first adds up the length, the second writes exactly that many
// characters. The items a, empty and b joined with a two-character separator give 1 + 2 + 0 + 2 +
// 1 = 6, so 7 characters are allocated with the final zero. A null separator or a total above
// kMaxChars gives an empty text.
XStr XStrList::Join(const wchar_t* separator) const {
  XStr joined;
  if (!separator) return joined;
  const size_t separatorLength = std::wcslen(separator);
  size_t total = 0;
  for (int64_t i = 0; i < Count(); ++i) {
    const XStr* s = ItemAt(i);
    total += (s ? static_cast<size_t>(s->NumChars - 1) : 0) + (i > 0 ? separatorLength : 0);
    if (total > kMaxChars) return XStr();
  }
  if (total == 0) return joined;
  joined.AllocBuffer(static_cast<int>(total) + 1);
  wchar_t* out = joined.p;
  for (int64_t i = 0; i < Count(); ++i) {
    if (i > 0) {
      std::wmemcpy(out, separator, separatorLength);
      out += separatorLength;
    }
    if (const XStr* s = ItemAt(i)) {
      std::wmemcpy(out, s->p, static_cast<size_t>(s->NumChars - 1));
      out += s->NumChars - 1;
    }
  }
  *out = L'\0';
  // The characters were written straight through p, so the count, which includes the final zero,
  // is set by hand.
  joined.NumChars = static_cast<int32_t>(total) + 1;
  return joined;
}

// Splitting a;;b; at the semicolon gives a, an empty text, b and another empty text. An empty text
// gives no items at all, and so does a null or empty separator.
void XStrList::Split(const wchar_t* text, const wchar_t* separator) {
  RemoveAll();
  if (!text || !separator || !*separator || !*text) return;
  const size_t separatorLength = std::wcslen(separator);
  const wchar_t* pieceStart = text;
  for (;;) {
    const wchar_t* hit = std::wcsstr(pieceStart, separator);
    if (!hit) break;
    if (XStr* s = NewText(pieceStart, static_cast<size_t>(hit - pieceStart))) {
      if (XList::Add(s) < 0) delete s;
    }
    pieceStart = hit + separatorLength;
  }
  // The rest after the last separator (empty when the text ends with one).
  if (XStr* s = NewText(pieceStart, std::wcslen(pieceStart))) {
    if (XList::Add(s) < 0) delete s;
  }
}

// Only a carriage return ends a line, and all line feeds directly behind it are swallowed; a line
// feed anywhere else stays in the text.
void XStrList::SplitLines(const wchar_t* text) {
  RemoveAll();
  if (!text) return;
  const wchar_t* lineStart = text;
  const wchar_t* c = text;
  while (*c) {
    if (*c != L'\r') {
      ++c;
      continue;
    }
    if (XStr* s = NewText(lineStart, static_cast<size_t>(c - lineStart))) {
      if (XList::Add(s) < 0) delete s;
    }
    ++c;
    while (*c == L'\n') ++c;
    lineStart = c;
  }
  // Unlike Split, a text that ends with a line break gets no empty item at the end.
  if (c > lineStart) {
    if (XStr* s = NewText(lineStart, static_cast<size_t>(c - lineStart))) {
      if (XList::Add(s) < 0) delete s;
    }
  }
}

bool XStrList::ToMultiString(XMemBuffer& buffer, int encoding) {
  const bool wide = WideUnits(encoding);
  const size_t unitSize = wide ? sizeof(int32_t) : 1;
  size_t units = 1;  // the zero unit that ends the list
  for (int64_t i = 0; i < Count(); ++i) {
    const XStr* s = ItemAt(i);
    // NumChars already includes the terminator, so the marker needs one unit more than its length.
    // The items ab and empty take 1 + 3 + 8 = 12 units.
    units += (!s || s->NumChars <= 1) ? kEmptyMarkerLength + 1 : static_cast<size_t>(s->NumChars);
  }
  // An empty list is still written as two zero units.
  if (units < 2) units = 2;

  buffer.Free();
  // The block comes zeroed, so the loop below copies only characters and steps over each
  // terminator, and the closing zero is already there.
  if (!buffer.Alloc(units * unitSize, false, true, 0, false)) return false;
  unsigned char* out = buffer.data;
  for (int64_t i = 0; i < Count(); ++i) {
    XStr* s = ItemAt(i);
    const bool empty = !s || s->NumChars <= 1;
    if (wide) {
      const wchar_t* text = empty ? kEmptyMarkerW : s->p;
      const size_t length = empty ? kEmptyMarkerLength : static_cast<size_t>(s->NumChars - 1);
      std::memcpy(out, text, length * unitSize);
      out += (length + 1) * unitSize;
    } else {
      const char* text = empty ? kEmptyMarkerA : s->GetAnsi();
      // Counts one byte per character, which the Windows-1252 form from GetAnsi has to match.
      const size_t length = empty ? kEmptyMarkerLength : static_cast<size_t>(s->NumChars - 1);
      std::memcpy(out, text, length);
      out += length + 1;
    }
  }
  buffer.used = buffer.size;
  return true;
}

// Reads what ToMultiString writes, turning the marker back into an empty item. Without
// skipEmptyRuns reading stops at the first empty run; with it, zeros are skipped and reading goes
// on to byteLength, which must then be the real length of the data.
void XStrList::FromMultiString(const void* data, size_t byteLength, int encoding, wchar_t separator,
                               bool skipEmptyRuns) {
  RemoveAll();
  if (!data) return;
  const bool wide = WideUnits(encoding);
  const size_t unitSize = wide ? sizeof(int32_t) : 1;
  const size_t unitCount = byteLength / unitSize;
  const auto* bytes = static_cast<const unsigned char*>(data);

  auto rawUnit = [&](size_t i) -> int32_t {
    if (!wide) return bytes[i];
    int32_t unit;
    std::memcpy(&unit, bytes + i * unitSize, sizeof unit);  // the data need not be aligned
    return unit;
  };

  // Separators count as terminators only up to the first real terminator. Rather than
  // copying the whole data (callers pass a huge nominal length and rely on the double
  // zero), the substitution is applied as units are read.
  size_t separatorLimit = 0;
  if (separator != 0) {
    while (separatorLimit < unitCount && rawUnit(separatorLimit) != 0) ++separatorLimit;
  }
  auto unitAt = [&](size_t i) -> int32_t {
    // With a semicolon as separator, the units a;b, zero, c;d, zero, zero give a, b and c;d,
    // because the limit is 3.
    const int32_t unit = rawUnit(i);
    return (i < separatorLimit && unit == static_cast<int32_t>(separator)) ? 0 : unit;
  };

  std::vector<wchar_t> wideText;
  std::vector<char> byteText;
  size_t pos = 0;
  while (pos < unitCount) {
    // Two separators in a row look like the double zero, so a;;b yields only a unless
    // skipEmptyRuns is set.
    if (unitAt(pos) == 0) {
      if (!skipEmptyRuns) break;
      while (pos < unitCount && unitAt(pos) == 0) ++pos;
      if (pos >= unitCount) break;
    }
    wideText.clear();
    byteText.clear();
    // Reaching the end of the data also ends a text, so a last run without a terminator is kept.
    for (; pos < unitCount; ++pos) {
      const int32_t unit = unitAt(pos);
      if (unit == 0) break;
      if (wide)
        wideText.push_back(static_cast<wchar_t>(unit));
      else
        byteText.push_back(static_cast<char>(unit));
    }
    ++pos;  // behind the terminator

    XStr* s = nullptr;
    if (wide) {
      wideText.push_back(L'\0');
      const bool marker = std::wcscmp(wideText.data(), kEmptyMarkerW) == 0;
      s = marker ? new (std::nothrow) XStr() : NewText(wideText.data(), wideText.size() - 1);
    } else {
      byteText.push_back('\0');
      const bool marker = std::strcmp(byteText.data(), kEmptyMarkerA) == 0;
      s = new (std::nothrow) XStr();
      if (s && !marker) *s = XStr::FromAnsiN(byteText.data(), byteText.size() - 1);
    }
    if (s && XList::Add(s) < 0) delete s;
  }
}
