#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "foundation/containers/XList.h"

class XStr;
class XMemBuffer;

// An owning list of wide texts. Every slot points to a heap XStr owned by the list;
// the item's UserData is its 64-bit value. A slot is null only between FreeItem and
// the next Compact. The raw slot operations of XList are hidden so that nothing can
// put a foreign pointer into the list or lose an item without destroying it.
class XStrList : private XList {
 public:
  XStrList();
  XStrList(std::initializer_list<const wchar_t*> texts);
  // The pieces of text between every occurrence of separator (see Split).
  XStrList(const wchar_t* text, const wchar_t* separator);
  XStrList(const XStrList& other);
  XStrList& operator=(const XStrList& other);
  ~XStrList();

  using XList::Count;
  using XList::IsEmpty;

  // The item at index; null when the index is out of range or the item was freed.
  XStr* GetAt(int64_t index) const;
  // The item's text; the empty text when there is no item there.
  const wchar_t* GetText(int64_t index) const;
  // The item's value; 0 when there is no item there.
  uint64_t GetValue(int64_t index) const;
  bool SetValue(int64_t index, uint64_t value);

  // Appends a copy with UserData = value; returns its index (-1 when memory ran out).
  int64_t Add(const wchar_t* text, uint64_t value = 0);
  int64_t Add(const XStr& text, uint64_t value = 0);
  void AddItems(std::initializer_list<const wchar_t*> texts);
  // Appends every item of other with its value, skipping those already present
  // unless allowDuplicates.
  void AddList(const XStrList& other, bool allowDuplicates, bool ignoreCase = false);
  // Replaces the contents by copies of other's items and values.
  void Copy(const XStrList& other);
  // Inserts a copy (value 0) before index; an index out of range appends. Returns the
  // index used, or -1.
  int64_t Insert(int64_t index, const wchar_t* text);

  bool Find(const wchar_t* text, bool ignoreCase = false, int64_t* indexOut = nullptr) const;
  // The first matching index, or -1.
  int64_t IndexOf(const wchar_t* text, bool ignoreCase = false) const;

  // Destroys the item and closes the gap; an index out of range does nothing.
  void Delete(int64_t index);
  // Destroys the item and leaves a null slot (see Compact).
  void FreeItem(int64_t index);
  // Removes the null slots left by FreeItem.
  void Compact();
  // Destroys every item equal to text.
  void DeleteAll(const wchar_t* text, bool ignoreCase = false);
  // Destroys every item and frees the slot storage.
  void RemoveAll();

  // Natural order: digit runs compare by value, letters ignore case and accents first.
  void Sort();
  // Code-point order, A-Z folded to a-z when ignoreCase.
  void Sort(bool ignoreCase);

  // All items with the separator between them; a null separator gives the empty text.
  XStr Join(const wchar_t* separator) const;
  // Clears, then cuts text at every occurrence of separator: empty pieces are kept, a
  // separator at the end gives a last empty item. A null or empty text or separator
  // gives no items.
  void Split(const wchar_t* text, const wchar_t* separator);
  // Clears, then one item per line ended by CR (LFs right after a CR are skipped; a
  // lone LF is part of the line).
  void SplitLines(const wchar_t* text);

  // Writes every item zero-terminated ("[Empty]" for an empty item), then one more
  // zero unit. Encoding 0 or 1: 32-bit characters; 2 or more: Windows-1252 bytes.
  // False when the buffer could not be allocated.
  bool ToMultiString(XMemBuffer& buffer, int encoding);
  // Clears, then reads zero-terminated texts from data (32-bit units for encoding 0
  // or 1, Windows-1252 bytes otherwise) until an empty text, or over the whole
  // byteLength when skipEmptyRuns. A non-zero separator is read as a terminator too.
  // Never reads at or beyond byteLength.
  void FromMultiString(const void* data, size_t byteLength, int encoding, wchar_t separator,
                       bool skipEmptyRuns);

  // --- command lines ---
  // Appends the tokens of a command line: spaces outside double quotes separate them,
  // the quotes are dropped ("" is an empty token), and a backslash takes the next
  // character as it is.
  void SplitCommandLine(const wchar_t* text);
  // Clears, then SplitCommandLine.
  void SetFromCommandLine(const wchar_t* text);
  // Clears; the program as the first item (not tokenised), then the arguments' tokens.
  void SetCommandLine(const wchar_t* program, const wchar_t* arguments);
  // The items joined by single spaces, each quoted where a command line needs it, so
  // that SplitCommandLine gives the same items back.
  XStr JoinQuoted() const;

 private:
  XStr* ItemAt(int64_t index) const { return static_cast<XStr*>(XList::GetAt(index)); }
  static bool LessNatural(Slot a, Slot b, void* user);
  static bool LessCodePoint(Slot a, Slot b, void* user);
};
