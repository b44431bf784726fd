#pragma once

#include <cstdint>

#include "foundation/containers/XObj.h"
#include "foundation/text/XStr.h"
#include "tags/STInternalTag.h"

class XMemBuffer;

// The tag collection: an ordered list of named items. Decoders fill one, writers and
// encoders write one out, the conversion engine and the modules pass one between them
// as a raw byte blob, and each sync keeps its settings in one.
//
// Names compare ignoring the case of A-Z only; every lookup takes the first match in
// collection order, and several items may share a name. Insertion order is kept and
// matters: file writers emit items in it. A name beginning "_" marks a hidden item
// (pictures "_albumart_<n>_<type>[<subdesc><description>]", carried RIFF chunks
// "_riff_<id>", the CD table of contents "_cdtoc", the rip CRC "_crc").
//
// Tags.lstObjNames is kept in step with the items but every entry is empty: the names
// live in the items themselves. Tags.ActiveObj follows the item last found, added or
// changed. There is no lock: one collection belongs to one thread at a time, and even
// lookups move ActiveObj.
class NTag {
 public:
  // Bits of DeleteHiddenTags: the hidden kinds that stay.
  static constexpr uint32_t KeepRiff = 2;
  static constexpr uint32_t KeepCDTOC = 4;
  static constexpr uint32_t KeepAlbumArt = 8;
  static constexpr uint32_t KeepCRC = 16;

  NTag() = default;
  // A copy of every item; UserData starts at 0, it belongs to the owner of this copy.
  NTag(const NTag& other);
  // Use CopyFrom, which spells out that UserData stays.
  NTag& operator=(const NTag&) = delete;
  ~NTag() = default;

  int64_t Count() const { return Tags.Count(); }
  // The item at index; null when the index is out of range.
  STInternalTag* GetAt(int64_t index) const { return Tags.GetAt(index); }

  // --- building and copying ---
  // Clears, then appends a copy of every item of other in order.
  void CopyFrom(const NTag& other);
  // Clears, then takes every item of other in order: names, values and data move over
  // (a picture of many megabytes is not copied); other is left empty.
  void CopyFrom(NTag&& other);
  // Appends a copy of every item of other whose name is not yet present (items
  // appended earlier in the same merge count); with overwrite, a present item takes
  // the other item's name, value and data instead.
  void MergeFrom(const NTag& other, bool overwrite);
  // The same merge, but the data of the items taken moves over instead of being copied
  // (a picture of many megabytes exists once); other is left empty.
  void MergeFrom(NTag&& other, bool overwrite);

  // --- adding: each appends, makes the new item ActiveObj and returns it (null only
  // when memory ran out) ---
  STInternalTag* AddTag(const wchar_t* name, const wchar_t* value);
  STInternalTag* AddTagData(const wchar_t* name, const void* data, uint64_t length);
  STInternalTag* AddTagBuffer(const wchar_t* name, const XMemBuffer& buffer);
  STInternalTag* AddTagItem(const STInternalTag& item);
  STInternalTag* AddTagItemCopy(const STInternalTag& item) { return AddTagItem(item); }

  // --- finding and reading ---
  // The first item of that name, made ActiveObj; null (ActiveObj too) when absent.
  STInternalTag* FindTag(const wchar_t* name);
  // The value of the first match; the empty text when there is none.
  XStr GetTag(const wchar_t* name);
  // GetTag cut before the first carriage return.
  XStr GetTagFirstLine(const wchar_t* name);
  // The first match's value as a two-digit number pair: "3/12" gives "03/12", "7"
  // gives "07"; a number of 0 (or no match) gives the empty text.
  XStr GetTagNumberPair(const wchar_t* name);
  // The leading integer of text, and the leading integer after its first "/" (0
  // without one).
  static void ParseNumberPair(const wchar_t* text, int64_t& number, int64_t& total);
  // The text before the first "/" as it stands, the text after it trimmed of blanks.
  static void SplitNumberPair(const wchar_t* text, XStr& first, XStr& second);
  // One line per item, "name: value" or "name: " and a hex dump of the first 100
  // data bytes, joined by CR LF.
  XStr ToText() const;
  // Two blanks, the label, then " XX" for each byte.
  static XStr HexDump(const void* bytes, uint64_t count, const wchar_t* label);

  // --- changing and deleting ---
  // Sets the value of the first match, or appends name = value.
  void SetTag(const wchar_t* name, const wchar_t* value);
  // Deletes every item of that name; true when one went.
  bool DeleteTag(const wchar_t* name);
  // An index out of range does nothing.
  void DeleteTagAt(int64_t index);
  // The value of a name and the removal of all its items. For a picture name
  // ("_albumart_<n>..."), removes the first picture numbered n and returns empty text.
  XStr ExtractTag(const wchar_t* name);
  // Deletes every hidden item but the kinds the Keep* bits protect.
  void DeleteHiddenTags(uint32_t keep);
  // Deletes every item that carries data.
  void DeleteBinaryTags();
  // Deletes every item larger than limit bytes: its data plus two bytes for every
  // character of its name and value.
  void DeleteTagsLargerThan(uint64_t limit);

  // --- album art ---
  // "_albumart_<index>_<type name>", then "<subdesc>" and the description if any.
  static XStr MakeAlbumArtName(int index, const wchar_t* typeName, const wchar_t* description);
  // The type name and description of a picture name (both empty when it has none).
  static void SplitAlbumArtName(const wchar_t* name, XStr& typeName, XStr& description);
  // The first picture numbered index, with its type name and description; null when
  // there is none.
  STInternalTag* GetAlbumArt(int index, XStr& typeName, XStr& description);
  // Removes every picture of that type name and description (exact case); the other
  // pictures are renumbered from 1 and move behind all other items. Other hidden items
  // than RIFF chunks, "_cdtoc" and "_crc" go too. False (and nothing changed) when no
  // picture matched.
  bool DeleteAlbumArt(const wchar_t* typeName, const wchar_t* description);
  // "_" and the name of picture type 1..20 (the numbering of ID3v2 attached pictures);
  // the empty text for any other number (readers name type 0 "Undefined").
  static XStr AlbumArtTypeName(int type);
  // The picture type of a type name (A-Z case ignored), 0 for "Undefined"; 3, the front
  // cover, for any text that names no type.
  static int AlbumArtTypeFromName(const wchar_t* name);

  // --- raw blobs ---
  // The UTF-16 blob: u32 count, then per item u32 record size, the name and the value
  // as zero-terminated little-endian UTF-16, the data bytes. out is sized to the blob.
  // False (out empty) when memory ran out or an item is too large for a 32-bit record.
  bool ToRawData(XMemBuffer& out) const;
  // Clears, then reads a UTF-16 blob; stops at the first malformed record and keeps
  // the items read before it. Never reads outside bytes[0..length).
  void FromRawData(const void* bytes, int64_t length);
  // The value GetTag(name) gives after FromRawData of the same blob, read from the blob
  // without making its items.
  static XStr FindInRawData(const void* bytes, int64_t length, const wchar_t* name);
  // The same framing with UTF-8 strings.
  bool ToRawDataUTF8(XMemBuffer& out) const;
  void FromRawDataUTF8(const void* bytes, int64_t length);
  // The record size of the item at index in either form; 0 when out of range.
  uint64_t GetItemRawSize(int64_t index) const;
  uint64_t GetItemRawSizeUTF8(int64_t index) const;
  // One zero-terminated UTF-16 string of a record: takes 16-bit units while two bytes
  // are left, consumes the ending zero unit, joins surrogate pairs. Advances cursor
  // and lowers bytesLeft by what it took.
  static XStr ReadRawString(const uint8_t*& cursor, int64_t& bytesLeft);

  uint64_t UserData = 0;
  XObj<STInternalTag> Tags;

 private:
  int64_t IndexOf(const wchar_t* name) const;
  // A new item at the end holding copies of name, value and data.
  STInternalTag* Append(const wchar_t* name, const wchar_t* value, const void* data,
                        uint64_t length);
};
