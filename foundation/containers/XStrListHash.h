#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/containers/XList.h"
#include "foundation/containers/XStrList.h"

class XStr;
class XMemBuffer;

// A string list with a parallel list of hash values, so that a lookup compares one
// number per item before it compares texts. The hash ignores ASCII case, so the same
// hash list serves case-sensitive and case-insensitive lookups. Only operations that
// keep both lists parallel are offered.
class XStrListHash : private XStrList {
 public:
  XStrListHash() = default;
  XStrListHash(const XStrListHash& other);
  XStrListHash& operator=(const XStrListHash& other);
  ~XStrListHash() = default;

  using XStrList::Count;
  using XStrList::GetText;
  using XStrList::GetValue;
  using XStrList::IsEmpty;
  using XStrList::Join;
  using XStrList::SetValue;
  using XStrList::ToMultiString;
  // The texts as a plain list (read-only: editing them would leave stale hashes).
  const XStrList& List() const { return *this; }
  uint32_t HashAt(int64_t index) const { return static_cast<uint32_t>(Hashes.GetIntAt(index)); }

  int64_t Add(const wchar_t* text, uint64_t value = 0);
  int64_t Insert(int64_t index, const wchar_t* text);
  void Delete(int64_t index);
  void FreeItem(int64_t index);
  void Compact();
  void DeleteAll(const wchar_t* text, bool ignoreCase = false);
  void AddList(const XStrList& other, bool allowDuplicates, bool ignoreCase = false);
  void AddList(const XStrListHash& other, bool allowDuplicates, bool ignoreCase = false);
  void Copy(const XStrListHash& other);
  void Sort(bool ignoreCase);
  void Split(const wchar_t* text, const wchar_t* separator);
  void FromMultiString(const void* data, size_t byteLength, int encoding, wchar_t separator,
                       bool skipEmptyRuns);
  void RemoveAll();

  // False at once when the lists are not parallel; otherwise the first item whose
  // hash matches and whose text compares equal.
  bool Find(const wchar_t* text, bool ignoreCase = false, int64_t* indexOut = nullptr) const;

  // CRC-32 (IEEE 802.3) of the ASCII upper-case copy of the text, read as 32-bit
  // little-endian characters without the terminator; the empty text hashes to 0.
  static uint32_t Hash(const wchar_t* text);

  ::XList Hashes;

 private:
  void RebuildHashes();
};
