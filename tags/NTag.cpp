#include "tags/NTag.h"

#include <climits>
#include <cstring>
#include <iterator>
#include <cwchar>
#include <string>
#include <utility>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"
#include "tags/CommentNamesItem.h"

namespace {

constexpr wchar_t kAlbumArtPrefix[] = L"_albumart_";
constexpr int kAlbumArtPrefixLength = 10;
constexpr wchar_t kSubDescMarker[] = L"<subdesc>";
constexpr int kSubDescMarkerLength = 9;
// The text dump shows no more of an item's data than this; pictures run to megabytes.
constexpr uint64_t kTextDumpDataBytes = 100;

// Picture types 1..20, numbered as the picture types of ID3v2 attached pictures.
constexpr const wchar_t* kPictureTypeNames[] = {
    L"32x32 Icon",         L"Other Icon",         L"Front Album Cover",
    L"Back Album Cover",   L"Leaflet Page",       L"Media",
    L"Lead Artist",        L"Artist",             L"Conductor",
    L"Band",               L"Composer",           L"Writer",
    L"Recording Location", L"During Recording",   L"During Performance",
    L"Video Capture",      L"A Bright Coloured Fish", L"Illustration",
    L"Artist Logo",        L"Publisher Logo",
};
constexpr int kPictureTypeCount = 20;
constexpr const wchar_t* kOtherPictureTypeName = L"Undefined";
constexpr int kFrontCoverType = 3;

const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }

bool SameName(const wchar_t* a, const wchar_t* b) {
  return XStr::CompareStatic(a, OrEmpty(b), 0, true) == 0;
}

bool StartsWithI(const wchar_t* text, const wchar_t* prefix) {
  return XStr::CompareStatic(text, prefix, -1, true) == 0;
}

// The picture number prefix "_albumart_<n>" must end at a field boundary, so that the
// prefix of picture 1 does not also select picture 10, 11, ...
bool IsPictureWithPrefix(const XStr& name, const XStr& prefix) {
  if (name.Length() < prefix.Length() || !StartsWithI(name.p, prefix.p)) return false;
  const wchar_t next = name.p[prefix.Length()];
  return next == 0 || next == L'_';
}

// Characters up to the first zero: an XStr holds none before its end, but a string
// that did would otherwise write a terminator into the middle of a record.
size_t TextLength(const XStr& text) {
  return wcsnlen(text.p, static_cast<size_t>(text.Length()));
}

bool IsSupplementary(uint32_t c) { return c >= 0x10000 && c <= 0x10FFFF; }

// 16-bit units of a text in the blob: one per character, two (a surrogate pair) for a
// character above U+FFFF.
uint64_t UTF16Units(const XStr& text) {
  const size_t n = TextLength(text);
  uint64_t units = n;
  for (size_t i = 0; i < n; ++i)
    if (IsSupplementary(static_cast<uint32_t>(text.p[i]))) ++units;
  return units;
}

void PutLE16(uint8_t*& w, uint32_t unit) {
  w[0] = static_cast<uint8_t>(unit);
  w[1] = static_cast<uint8_t>(unit >> 8);
  w += 2;
}

void PutLE32(uint8_t*& w, uint32_t value) {
  w[0] = static_cast<uint8_t>(value);
  w[1] = static_cast<uint8_t>(value >> 8);
  w[2] = static_cast<uint8_t>(value >> 16);
  w[3] = static_cast<uint8_t>(value >> 24);
  w += 4;
}

uint16_t GetLE16(const uint8_t* r) {
  return static_cast<uint16_t>(r[0] | (r[1] << 8));
}

int32_t GetLE32Signed(const uint8_t* r) {
  const uint32_t v = static_cast<uint32_t>(r[0]) | (static_cast<uint32_t>(r[1]) << 8) |
                     (static_cast<uint32_t>(r[2]) << 16) | (static_cast<uint32_t>(r[3]) << 24);
  return static_cast<int32_t>(v);
}

void PutUTF16String(uint8_t*& w, const XStr& text) {
  const size_t n = TextLength(text);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint32_t>(text.p[i]);
    if (IsSupplementary(c)) {
      const uint32_t v = c - 0x10000;
      PutLE16(w, 0xD800 | (v >> 10));
      PutLE16(w, 0xDC00 | (v & 0x3FF));
    } else if (c > 0x10FFFF) {
      // Not a Unicode character; its low 16 bits could be a zero unit, which would end
      // the string early and shift the rest of the record.
      PutLE16(w, 0xFFFD);
    } else {
      PutLE16(w, c);
    }
  }
  PutLE16(w, 0);
}

// UTF-8 bytes of a text with its zero byte.
uint64_t UTF8Bytes(const XStr& text) { return XStrConv::Encode(text.p, nullptr); }

// A record's size field is read back as a signed 32-bit number, and the blob's item
// count too.
constexpr uint64_t kMaxRecordSize = INT32_MAX;

// Sizes the buffer for a whole blob, or empties it when the items do not fit the
// 32-bit framing or memory ran out.
template <class RecordSize>
uint8_t* PrepareBlob(XMemBuffer& out, int64_t count, RecordSize recordSize) {
  uint64_t total = 4;
  bool fits = count <= INT32_MAX;
  for (int64_t i = 0; fits && i < count; ++i) {
    const uint64_t size = recordSize(i);
    fits = size <= kMaxRecordSize;
    total += size;
  }
  if (!fits || !out.Alloc(total)) {
    out.Free();
    return nullptr;
  }
  out.used = total;
  out.position = 0;
  return out.data;
}

}  // namespace

// --- building and copying ---

NTag::NTag(const NTag& other) : UserData(0) { CopyFrom(other); }

void NTag::CopyFrom(const NTag& other) {
  // Clearing first would otherwise leave nothing to copy.
  if (&other == this) return;
  Tags.DeleteAll();
  for (int64_t i = 0; i < other.Count(); ++i) AddTagItem(*other.GetAt(i));
}

void NTag::MergeFrom(const NTag& other, bool overwrite) {
  // Every name of a collection already matches itself: there is nothing to add.
  if (&other == this) return;
  for (int64_t i = 0; i < other.Count(); ++i) {
    const STInternalTag* source = other.GetAt(i);
    STInternalTag* match = FindTag(source->Name.p);
    if (!match) {
      AddTagItem(*source);
    } else if (overwrite) {
      match->Name = source->Name;
      match->Value = source->Value;
      match->Data.Free();
      if (source->Data.size) match->Data.Set(source->Data.data, source->Data.size);
    }
  }
}

void NTag::CopyFrom(NTag&& other) {
  if (&other == this) return;
  Tags.DeleteAll();
  for (int64_t i = 0; i < other.Count(); ++i) {
    STInternalTag* source = other.GetAt(i);
    STInternalTag* item = Append(source->Name.p, source->Value.p, nullptr, 0);
    if (item) item->Data = std::move(source->Data);
  }
  other.Tags.DeleteAll();
}

void NTag::MergeFrom(NTag&& other, bool overwrite) {
  if (&other == this) return;
  for (int64_t i = 0; i < other.Count(); ++i) {
    STInternalTag* source = other.GetAt(i);
    STInternalTag* match = FindTag(source->Name.p);
    if (!match) {
      match = Append(source->Name.p, source->Value.p, nullptr, 0);
      if (match) match->Data = std::move(source->Data);
    } else if (overwrite) {
      match->Name = source->Name;
      match->Value = source->Value;
      match->Data = std::move(source->Data);
    }
  }
  other.Tags.DeleteAll();
}

// --- adding ---

STInternalTag* NTag::Append(const wchar_t* name, const wchar_t* value, const void* data,
                            uint64_t length) {
  STInternalTag* item = Tags.AddNew();
  if (!item) return nullptr;
  item->Name = OrEmpty(name);
  item->Value = OrEmpty(value);
  if (data && length && !item->Data.Set(data, length)) {
    Tags.Delete(Tags.Count() - 1);
    return nullptr;
  }
  return item;
}

STInternalTag* NTag::AddTag(const wchar_t* name, const wchar_t* value) {
  return Append(name, value, nullptr, 0);
}

STInternalTag* NTag::AddTagData(const wchar_t* name, const void* data, uint64_t length) {
  return Append(name, L"", data, length);
}

STInternalTag* NTag::AddTagBuffer(const wchar_t* name, const XMemBuffer& buffer) {
  return Append(name, L"", buffer.data, buffer.size);
}

STInternalTag* NTag::AddTagItem(const STInternalTag& item) {
  return Append(item.Name.p, item.Value.p, item.Data.data, item.Data.size);
}

// --- finding and reading ---

int64_t NTag::IndexOf(const wchar_t* name) const {
  for (int64_t i = 0; i < Count(); ++i)
    if (SameName(GetAt(i)->Name.p, name)) return i;
  return -1;
}

STInternalTag* NTag::FindTag(const wchar_t* name) {
  Tags.ActiveObj = GetAt(IndexOf(name));
  return Tags.ActiveObj;
}

XStr NTag::GetTag(const wchar_t* name) {
  const STInternalTag* item = FindTag(name);
  return item ? item->Value : XStr();
}

XStr NTag::GetTagFirstLine(const wchar_t* name) {
  XStr value = GetTag(name);
  const int cr = value.FindChar(L'\r');
  return cr > 0 ? value.Left(cr - 1) : value;
}

void NTag::ParseNumberPair(const wchar_t* text, int64_t& number, int64_t& total) {
  const XStr pair(OrEmpty(text));
  number = XStr2Number::Str_Int64(pair);
  total = 0;
  const int slash = pair.FindChar(L'/');
  if (slash > 0) {
    XStr after = pair.Mid(slash + 1);
    after.TrimLeft();
    after.TrimRight();
    total = XStr2Number::Str_Int64(after);
  }
}

void NTag::SplitNumberPair(const wchar_t* text, XStr& first, XStr& second) {
  const XStr pair(OrEmpty(text));
  const int slash = pair.FindChar(L'/');
  if (slash == 0) {
    first = pair;
    second = L"";
    return;
  }
  first = pair.Left(slash - 1);
  second = pair.Mid(slash + 1);
  second.TrimLeft();
  second.TrimRight();
}

XStr NTag::GetTagNumberPair(const wchar_t* name) {
  int64_t number = 0;
  int64_t total = 0;
  ParseNumberPair(GetTag(name).p, number, total);
  if (number == 0) return XStr();
  // Two digits at least, so that track lists sort as text; a one-character number is a
  // single digit (a negative one already has two characters).
  XStr result = XStr2Number::Int64_Str(number);
  if (result.Length() == 1) result = L"0" + result;
  if (total != 0) {
    const XStr totalText = XStr2Number::Int64_Str(total);
    result += L"/";
    if (totalText.Length() == 1) result += L"0";
    result += totalText;
  }
  return result;
}

XStr NTag::HexDump(const void* bytes, uint64_t count, const wchar_t* label) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (!b) count = 0;
  std::wstring dump = L"  ";
  dump += OrEmpty(label);
  dump.reserve(dump.size() + count * 3);
  for (uint64_t i = 0; i < count; ++i) {
    dump += L' ';
    dump += kHex[b[i] >> 4];
    dump += kHex[b[i] & 15];
  }
  return XStr(dump.c_str());
}

XStr NTag::ToText() const {
  XStr text;
  for (int64_t i = 0; i < Count(); ++i) {
    const STInternalTag* item = GetAt(i);
    if (i > 0) text += L"\r\n";
    text += item->Name;
    text += L": ";
    if (item->Data.size != 0) {
      const uint64_t shown = item->Data.size < kTextDumpDataBytes ? item->Data.size : kTextDumpDataBytes;
      text += HexDump(item->Data.data, shown, L"[DATA]");
    } else {
      text += item->Value;
    }
  }
  return text;
}

// --- changing and deleting ---

void NTag::SetTag(const wchar_t* name, const wchar_t* value) {
  STInternalTag* item = FindTag(name);
  if (item)
    item->Value = OrEmpty(value);
  else
    AddTag(name, value);
}

bool NTag::DeleteTag(const wchar_t* name) {
  // The name may be an item's own, which the first deletion would free.
  const XStr key(OrEmpty(name));
  bool deleted = false;
  for (int64_t i = Count() - 1; i >= 0; --i) {
    if (SameName(GetAt(i)->Name.p, key.p)) {
      Tags.Delete(i);
      deleted = true;
    }
  }
  return deleted;
}

void NTag::DeleteTagAt(int64_t index) { Tags.Delete(index); }

XStr NTag::ExtractTag(const wchar_t* name) {
  const XStr key(OrEmpty(name));
  if (!StartsWithI(key.p, kAlbumArtPrefix)) {
    const STInternalTag* item = FindTag(key.p);
    if (!item) return XStr();
    XStr value = item->Value;
    DeleteTag(key.p);
    return value;
  }
  // A picture is named by its number alone: "_albumart_<n>", whatever its type.
  const int cut = key.FindChar(L'_', kAlbumArtPrefixLength + 1);
  const XStr prefix = cut > 0 ? key.Left(cut - 1) : key;
  for (int64_t i = 0; i < Count(); ++i) {
    if (IsPictureWithPrefix(GetAt(i)->Name, prefix)) {
      Tags.Delete(i);
      break;
    }
  }
  return XStr();
}

void NTag::DeleteHiddenTags(uint32_t keep) {
  for (int64_t i = Count() - 1; i >= 0; --i) {
    const wchar_t* name = GetAt(i)->Name.p;
    if (name[0] != L'_') continue;
    if ((keep & KeepRiff) && StartsWithI(name, L"_riff_")) continue;
    if ((keep & KeepCDTOC) && SameName(name, L"_cdtoc")) continue;
    if ((keep & KeepAlbumArt) && StartsWithI(name, kAlbumArtPrefix)) continue;
    if ((keep & KeepCRC) && SameName(name, L"_crc")) continue;
    if ((keep & CommentNamesItem::kKeep) && SameName(name, CommentNamesItem::kName)) continue;
    Tags.Delete(i);
  }
}

void NTag::DeleteBinaryTags() {
  for (int64_t i = Count() - 1; i >= 0; --i)
    if (GetAt(i)->Data.size != 0) Tags.Delete(i);
}

void NTag::DeleteTagsLargerThan(uint64_t limit) {
  for (int64_t i = Count() - 1; i >= 0; --i) {
    const STInternalTag* item = GetAt(i);
    // Two bytes a character: the size of the texts in the UTF-16 blob.
    const uint64_t size = item->Data.size +
                          2 * static_cast<uint64_t>(item->Name.Length() + item->Value.Length());
    if (size > limit) Tags.Delete(i);
  }
}

// --- album art ---

XStr NTag::MakeAlbumArtName(int index, const wchar_t* typeName, const wchar_t* description) {
  XStr name = XStr::PrintFStatic(L"_albumart_%i_%s", index, OrEmpty(typeName));
  if (description && description[0]) {
    name += kSubDescMarker;
    name += description;
  }
  return name;
}

void NTag::SplitAlbumArtName(const wchar_t* name, XStr& typeName, XStr& description) {
  const XStr full(OrEmpty(name));
  typeName = L"";
  description = L"";
  const int sep = full.FindChar(L'_', kAlbumArtPrefixLength + 1);
  if (sep == 0) return;
  typeName = full.Mid(sep + 1);
  const int marker = typeName.Find(kSubDescMarker, 1, false);
  if (marker > 0) {
    description = typeName.Mid(marker + kSubDescMarkerLength);
    typeName = typeName.Left(marker - 1);
  }
}

STInternalTag* NTag::GetAlbumArt(int index, XStr& typeName, XStr& description) {
  typeName = L"";
  description = L"";
  const XStr prefix = XStr::PrintFStatic(L"_albumart_%i", index);
  for (int64_t i = 0; i < Count(); ++i) {
    STInternalTag* item = GetAt(i);
    if (IsPictureWithPrefix(item->Name, prefix)) {
      SplitAlbumArtName(item->Name.p, typeName, description);
      return item;
    }
  }
  return nullptr;
}

bool NTag::DeleteAlbumArt(const wchar_t* typeName, const wchar_t* description) {
  // Either text may belong to a picture that is about to go.
  const XStr wantedType(OrEmpty(typeName));
  const XStr wantedDescription(OrEmpty(description));
  XStr type;
  XStr desc;
  auto isWanted = [&](const STInternalTag* item) {
    if (!StartsWithI(item->Name.p, kAlbumArtPrefix)) return false;
    SplitAlbumArtName(item->Name.p, type, desc);
    return type == wantedType && desc == wantedDescription;
  };
  bool any = false;
  for (int64_t i = 0; i < Count() && !any; ++i) any = isWanted(GetAt(i));
  if (!any) return false;

  // The pictures that stay, renumbered from 1 in their order; their bytes move over,
  // as every picture item goes in the deletion below.
  NTag kept;
  for (int64_t i = 0; i < Count(); ++i) {
    STInternalTag* item = GetAt(i);
    if (!StartsWithI(item->Name.p, kAlbumArtPrefix) || isWanted(item)) continue;
    STInternalTag* picture = kept.Tags.AddNew();
    if (!picture) break;
    picture->Name = MakeAlbumArtName(static_cast<int>(kept.Count()), type.p, desc.p);
    picture->Data = std::move(item->Data);
  }
  // The note of the fields' spelling belongs to the text items, which all stay.
  DeleteHiddenTags(KeepRiff | KeepCDTOC | KeepCRC | CommentNamesItem::kKeep);
  for (int64_t k = 0; k < kept.Count(); ++k) {
    STInternalTag* picture = Tags.AddNew();
    if (!picture) break;
    picture->Name = kept.GetAt(k)->Name;
    picture->Data = std::move(kept.GetAt(k)->Data);
  }
  return true;
}

XStr NTag::AlbumArtTypeName(int type) {
  if (type < 1 || type > kPictureTypeCount) return XStr();
  return L"_" + XStr(kPictureTypeNames[type - 1]);
}

int NTag::AlbumArtTypeFromName(const wchar_t* name) {
  // Type 0 ("other") has no name of the table; readers give it ID3v2's "Undefined", so
  // that it does not come back as a front cover.
  if (SameName(kOtherPictureTypeName, name)) return 0;
  for (int type = 1; type <= kPictureTypeCount; ++type)
    if (SameName(kPictureTypeNames[type - 1], name)) return type;
  return kFrontCoverType;
}

// --- raw blobs ---

uint64_t NTag::GetItemRawSize(int64_t index) const {
  const STInternalTag* item = GetAt(index);
  if (!item) return 0;
  return 4 + 2 * (UTF16Units(item->Name) + 1) + 2 * (UTF16Units(item->Value) + 1) + item->Data.size;
}

uint64_t NTag::GetItemRawSizeUTF8(int64_t index) const {
  const STInternalTag* item = GetAt(index);
  if (!item) return 0;
  return 4 + UTF8Bytes(item->Name) + UTF8Bytes(item->Value) + item->Data.size;
}

bool NTag::ToRawData(XMemBuffer& out) const {
  uint8_t* w = PrepareBlob(out, Count(), [this](int64_t i) { return GetItemRawSize(i); });
  if (!w) return false;
  PutLE32(w, static_cast<uint32_t>(Count()));
  for (int64_t i = 0; i < Count(); ++i) {
    const STInternalTag* item = GetAt(i);
    PutLE32(w, static_cast<uint32_t>(GetItemRawSize(i)));
    PutUTF16String(w, item->Name);
    PutUTF16String(w, item->Value);
    if (item->Data.size) {
      std::memcpy(w, item->Data.data, item->Data.size);
      w += item->Data.size;
    }
  }
  return true;
}

bool NTag::ToRawDataUTF8(XMemBuffer& out) const {
  uint8_t* w = PrepareBlob(out, Count(), [this](int64_t i) { return GetItemRawSizeUTF8(i); });
  if (!w) return false;
  PutLE32(w, static_cast<uint32_t>(Count()));
  for (int64_t i = 0; i < Count(); ++i) {
    const STInternalTag* item = GetAt(i);
    PutLE32(w, static_cast<uint32_t>(GetItemRawSizeUTF8(i)));
    w += XStrConv::Encode(item->Name.p, reinterpret_cast<char*>(w));
    w += XStrConv::Encode(item->Value.p, reinterpret_cast<char*>(w));
    if (item->Data.size) {
      std::memcpy(w, item->Data.data, item->Data.size);
      w += item->Data.size;
    }
  }
  return true;
}

XStr NTag::ReadRawString(const uint8_t*& cursor, int64_t& bytesLeft) {
  // Most texts (names, short values) fit the buffer on the stack: a string grown one
  // character at a time cost a few allocations per text, and a blob holds dozens.
  wchar_t small[XStr::InlineChars];
  size_t used = 0;
  std::wstring large;
  auto put = [&](wchar_t c) {
    if (used + 1 < std::size(small)) {
      small[used++] = c;
      return;
    }
    if (large.empty()) large.assign(small, used);
    large += c;
  };
  while (bytesLeft >= 2) {
    const uint16_t unit = GetLE16(cursor);
    cursor += 2;
    bytesLeft -= 2;
    if (unit == 0) break;
    uint32_t c = unit;
    if (unit >= 0xD800 && unit < 0xDC00 && bytesLeft >= 2) {
      const uint16_t low = GetLE16(cursor);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        cursor += 2;
        bytesLeft -= 2;
      }
    }
    // A lone surrogate stays the 16-bit value it was, as the blob has always read it.
    put(static_cast<wchar_t>(c));
  }
  if (!large.empty()) return XStr(large.c_str());
  small[used] = 0;
  return XStr(small);
}

namespace {

// The framing shared by both blob forms: item count, then records of a 32-bit size
// (itself included) and a body. walkRecord gets each record's body and answers whether
// the walk goes on. Every bound is checked against the blob's length, never against
// what its fields claim.
template <class WalkRecord>
void WalkBlob(const void* bytes, int64_t length, WalkRecord walkRecord) {
  if (!bytes || length < 5) return;
  const auto* blob = static_cast<const uint8_t*>(bytes);
  const int32_t count = GetLE32Signed(blob);
  int64_t offset = 4;
  for (int32_t i = 0; i < count; ++i) {
    if (length - offset < 4) break;
    const int32_t size = GetLE32Signed(blob + offset);
    if (size < 4 || offset + size > length) break;
    if (!walkRecord(blob + offset + 4, static_cast<int64_t>(size) - 4)) break;
    offset += size;
    if (offset >= length) break;
  }
}

// The blob's records as items: readRecord gets a new item and the record body, and
// answers whether the parse goes on.
template <class ReadRecord>
void ReadBlob(XObj<STInternalTag>& tags, const void* bytes, int64_t length, ReadRecord readRecord) {
  tags.DeleteAll();
  WalkBlob(bytes, length, [&](const uint8_t* body, int64_t size) {
    STInternalTag* item = tags.AddNew();
    return item && readRecord(item, body, size);
  });
}

// The bytes still left in a record become the item's data. False when they could not
// be copied; the item then goes, as it cannot be had whole.
bool TakeData(XObj<STInternalTag>& tags, STInternalTag* item, const uint8_t* cursor,
              int64_t left) {
  if (left <= 0 || item->Data.Set(cursor, static_cast<uint64_t>(left))) return true;
  tags.Delete(tags.Count() - 1);
  return false;
}

// A zero-terminated UTF-8 string that must end inside the record; false when it does
// not.
bool ReadUTF8String(const uint8_t*& cursor, int64_t& left, XStr& text) {
  const void* zero = left > 0 ? std::memchr(cursor, 0, static_cast<size_t>(left)) : nullptr;
  if (!zero) return false;
  const auto n = static_cast<const uint8_t*>(zero) - cursor;
  text = XStr::FromUTF8N(reinterpret_cast<const char*>(cursor), static_cast<size_t>(n));
  cursor += n + 1;
  left -= n + 1;
  return true;
}

}  // namespace

void NTag::FromRawData(const void* bytes, int64_t length) {
  ReadBlob(Tags, bytes, length, [this](STInternalTag* item, const uint8_t* cursor, int64_t left) {
    item->Name = ReadRawString(cursor, left);
    // A record that ends with its name keeps an empty value and ends the blob.
    if (left <= 0) return false;
    item->Value = ReadRawString(cursor, left);
    return TakeData(Tags, item, cursor, left);
  });
}

XStr NTag::FindInRawData(const void* bytes, int64_t length, const wchar_t* name) {
  // The records FromRawData would read, up to the first whose name matches.
  XStr value;
  WalkBlob(bytes, length, [&](const uint8_t* cursor, int64_t left) {
    const XStr itemName = ReadRawString(cursor, left);
    const bool match = SameName(itemName.p, name);
    // A record that ends with its name has an empty value and ends the blob.
    if (left <= 0) return false;
    if (!match) return true;
    value = ReadRawString(cursor, left);
    return false;
  });
  return value;
}

void NTag::FromRawDataUTF8(const void* bytes, int64_t length) {
  ReadBlob(Tags, bytes, length, [this](STInternalTag* item, const uint8_t* cursor, int64_t left) {
    if (!ReadUTF8String(cursor, left, item->Name)) {
      // A name cut off by its record's end names nothing: the record adds no item.
      Tags.Delete(Tags.Count() - 1);
      return false;
    }
    if (left <= 0) return false;
    // A value cut off by the record's end is dropped; the item keeps its name.
    if (!ReadUTF8String(cursor, left, item->Value)) return false;
    return TakeData(Tags, item, cursor, left);
  });
}
