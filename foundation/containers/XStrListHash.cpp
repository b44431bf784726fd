/*
 * Keeps a CRC-32 number beside each text of a string list, so that a lookup can pass over most
 * mismatches without comparing texts. The hash of item i sits at index i of Hashes, and the
 * methods here exist to hold that pairing. Single-item changes update both lists in step, while
 * bulk changes run on the base list and then recompute the hashes. Find relies on the pairing and
 * gives up when the two lengths differ.
 */
#include "foundation/containers/XStrListHash.h"

#include <array>

#include "foundation/text/XStr.h"

namespace {

// Reflected form of the IEEE 802.3 polynomial.
constexpr uint32_t kPolynomial = 0xEDB88320u;

// Entry n is the CRC remainder of the single byte n, worked out bit by bit. For n = 128, seven
// shifts bring c down to 1, and the eighth gives kPolynomial itself.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

::XList::Slot HashSlot(uint32_t hash) { return reinterpret_cast<::XList::Slot>(static_cast<intptr_t>(hash)); }

}  // namespace

uint32_t XStrListHash::Hash(const wchar_t* text) {
  if (!text || !*text) return 0;
  const XStr upper = XStr(text).Upper();
  uint32_t crc = 0xFFFFFFFFu;
  // NumChars counts the terminator, hence the minus one. Each character feeds four bytes, lowest
  // first, so the value does not depend on the machine's byte order.
  for (int i = 0; i < upper.NumChars - 1; ++i) {
    const auto c = static_cast<uint32_t>(upper.p[i]);
    for (int b = 0; b < 4; ++b) crc = kCrcTable[(crc ^ (c >> (8 * b))) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

XStrListHash::XStrListHash(const XStrListHash& other) : XStrList(other), Hashes(other.Hashes) {}

XStrListHash& XStrListHash::operator=(const XStrListHash& other) {
  Copy(other);
  return *this;
}

void XStrListHash::RebuildHashes() {
  Hashes.RemoveAll();
  // A freed slot reads as the empty text and gets hash 0, so it still takes up a place and the
  // indexes stay equal.
  for (int64_t i = 0; i < Count(); ++i) Hashes.Add(HashSlot(Hash(GetText(i))));
}

int64_t XStrListHash::Add(const wchar_t* text, uint64_t value) {
  const int64_t index = XStrList::Add(text, value);
  if (index < 0) return -1;
  // When the hash cannot be stored, the text just added is taken out again; otherwise the lists
  // would differ in length and Find would refuse every lookup.
  if (Hashes.Add(HashSlot(Hash(text))) < 0) {
    XStrList::Delete(index);
    return -1;
  }
  return index;
}

int64_t XStrListHash::Insert(int64_t index, const wchar_t* text) {
  const int64_t used = XStrList::Insert(index, text);
  if (used < 0) return -1;
  // The hash goes to the index the base list really used, which differs from the requested one
  // when that was out of range.
  if (Hashes.InsertAt(used, HashSlot(Hash(text))) < 0) {
    XStrList::Delete(used);
    return -1;
  }
  return used;
}

void XStrListHash::Delete(int64_t index) {
  if (index < 0 || index >= Count()) return;
  XStrList::Delete(index);
  Hashes.RemoveAt(index);
}

// The hash stays behind, because the null slot still counts as an item until Compact; Find skips
// such slots.
void XStrListHash::FreeItem(int64_t index) { XStrList::FreeItem(index); }

void XStrListHash::Compact() {
  // Drop the hash of every freed slot, then the slots themselves: both lists keep
  // the same order and length.
  int64_t kept = 0;
  for (int64_t i = 0; i < Count() && i < Hashes.Count(); ++i)
    if (XStrList::GetAt(i)) Hashes.Items[kept++] = Hashes.Items[i];
  // This has to precede the base Compact, since the null slots tell which hashes to drop. With
  // items A, null, C the hashes of A and C move to 0 and 1, and the length becomes 2.
  Hashes._Count = kept;
  XStrList::Compact();
}

void XStrListHash::DeleteAll(const wchar_t* text, bool ignoreCase) {
  if (!text) text = L"";
  // Freeing leaves the indexes alone during the walk; one Compact afterwards closes all the gaps.
  for (int64_t i = 0; i < Count(); ++i)
    if (XStrList::GetAt(i) && XStr::CompareStatic(GetText(i), text, 0, ignoreCase) == 0) FreeItem(i);
  Compact();
}

void XStrListHash::AddList(const XStrList& other, bool allowDuplicates, bool ignoreCase) {
  XStrList::AddList(other, allowDuplicates, ignoreCase);
  RebuildHashes();
}

void XStrListHash::AddList(const XStrListHash& other, bool allowDuplicates, bool ignoreCase) {
  AddList(other.List(), allowDuplicates, ignoreCase);
}

void XStrListHash::Copy(const XStrListHash& other) {
  if (&other == this) return;
  XStrList::Copy(other);
  RebuildHashes();
}

void XStrListHash::Sort(bool ignoreCase) {
  XStrList::Sort(ignoreCase);
  RebuildHashes();
}

void XStrListHash::Split(const wchar_t* text, const wchar_t* separator) {
  XStrList::Split(text, separator);
  RebuildHashes();
}

void XStrListHash::FromMultiString(const void* data, size_t byteLength, int encoding, wchar_t separator,
                                   bool skipEmptyRuns) {
  XStrList::FromMultiString(data, byteLength, encoding, separator, skipEmptyRuns);
  RebuildHashes();
}

void XStrListHash::RemoveAll() {
  XStrList::RemoveAll();
  Hashes.RemoveAll();
}

bool XStrListHash::Find(const wchar_t* text, bool ignoreCase, int64_t* indexOut) const {
  if (Count() != Hashes.Count()) return false;
  if (!text) text = L"";
  const uint32_t hash = Hash(text);
  for (int64_t i = 0; i < Count(); ++i) {
    // Equal hashes do not prove equal texts, and "abc" and "ABC" share one by design, so a match
    // here still needs the comparison below.
    if (HashAt(i) != hash || !XStrList::GetAt(i)) continue;
    if (XStr::CompareStatic(GetText(i), text, 0, ignoreCase) == 0) {
      if (indexOut) *indexOut = i;
      return true;
    }
  }
  return false;
}
