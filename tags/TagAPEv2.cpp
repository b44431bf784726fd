#include "tags/TagAPEv2.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/text/XStrConv.h"
#include "image/STPictureInfo.h"
#include "tags/NTag.h"
#include "tags/TagValueText.h"
#include "tags/VorbisPicture.h"

namespace {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kID3v1Size = 128;
// The ID3v1 test reads three bytes more, to see whether "TAG" ends an APE preamble.
constexpr uint32_t kID3v1Probe = 131;
// Footer and header flags: the tag has a header; this block is the header.
constexpr uint32_t kHasHeader = 0x80000000u;
constexpr uint32_t kIsHeader = 0x20000000u;
constexpr uint32_t kItemBinary = 2;
// Bits 1 and 2 of an item's flags: 0 text, 1 binary, 2 external link, 3 reserved.
constexpr uint32_t kItemTypeMask = 6;
// A tag larger than this is taken for damage rather than read into memory: a lying
// size field in a multi-gigabyte file would otherwise ask for that much.
constexpr uint64_t kMaxTagSize = 256ull << 20;

constexpr wchar_t kJukeBoxPrefix[] = L"Media JukeBox: ";
constexpr int kJukeBoxPrefixLength = 15;
constexpr wchar_t kAlbumArtPrefix[] = L"_albumart_";
constexpr int kAlbumArtPrefixLength = 10;
constexpr wchar_t kCoverPrefix[] = L"Cover Art (";
constexpr int kCoverPrefixLength = 11;
// An APE tag holds one item per key, so each picture type has a key of its own (the
// names foobar2000 and Mp3tag use, by the picture type codes of ID3v2 and FLAC): two
// pictures under one key would leave readers only one of them.
constexpr const wchar_t* kCoverKeys[] = {
    L"Cover Art (other)",           L"Cover Art (icon)",
    L"Cover Art (other icon)",      L"Cover Art (front)",
    L"Cover Art (back)",            L"Cover Art (leaflet)",
    L"Cover Art (media)",           L"Cover Art (lead artist)",
    L"Cover Art (artist)",          L"Cover Art (conductor)",
    L"Cover Art (band)",            L"Cover Art (composer)",
    L"Cover Art (lyricist)",        L"Cover Art (recording location)",
    L"Cover Art (during recording)", L"Cover Art (during performance)",
    L"Cover Art (video capture)",   L"Cover Art (fish)",
    L"Cover Art (illustration)",    L"Cover Art (band logotype)",
    L"Cover Art (publisher logotype)",
};
constexpr int kCoverKeyCount = static_cast<int>(sizeof kCoverKeys / sizeof kCoverKeys[0]);
constexpr int kFrontCover = 3;
constexpr int kOtherPicture = 0;
// The description stored in front of a picture: only its extension says anything, the
// picture's own type by its bytes. Bytes of no type known here have no name: empty.
constexpr char kPictureDescriptionStem[] = "C:\\Pretend";

std::string PictureDescription(const STInternalTag& item) {
  const STPictureInfo info(item.Data.data, static_cast<size_t>(item.Data.used));
  std::string extension = info.FileExtension();
  if (extension.empty()) {
    const std::string mime = VorbisPicture::MimeTypeOf(item.Data.data, item.Data.used);
    if (mime.size() <= 6) return std::string();
    extension = "." + mime.substr(6);
    if (extension == ".jpeg") extension = ".jpg";
  }
  return std::string(kPictureDescriptionStem) + extension;
}

// A stand-in name this program wrote: the stem and one extension of letters.
bool IsStandInDescription(const std::string& description) {
  const size_t stem = sizeof kPictureDescriptionStem - 1;
  if (description.size() < stem + 2 || description.compare(0, stem, kPictureDescriptionStem) != 0 ||
      description[stem] != '.')
    return false;
  for (size_t i = stem + 1; i < description.size(); ++i)
    if (!((description[i] >= 'a' && description[i] <= 'z'))) return false;
  return true;
}

struct KeyPair {
  const wchar_t* name;
  const wchar_t* key;
};
constexpr KeyPair kRenamedKeys[] = {
    {L"Encoded by", L"Tool Name"},
    {L"tempo", L"BPM"},
    {L"_crc", L"CRC"},
};

// Fields that hold several values: written as one APE value per part.
constexpr const wchar_t* kListNames[] = {L"artist", L"genre", L"composer", L"style", L"Album Artist"};

bool Same(const wchar_t* a, const wchar_t* b) { return XStr::CompareStatic(a, b, 0, true) == 0; }
bool StartsWith(const wchar_t* text, const wchar_t* prefix, int length) {
  return XStr::CompareStatic(text, prefix, length, true) == 0;
}

bool IsListName(const wchar_t* name) {
  for (const wchar_t* list : kListNames) {
    if (Same(name, list)) return true;
  }
  return false;
}

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

bool IsID3v1Block(const uint8_t* probe) {
  return std::memcmp(probe + 3, "TAG", 3) == 0 && std::memcmp(probe, "APE", 3) != 0;
}

// Key or text bytes of a tag: UTF-8 for version 2, Windows-1252 for version 1. A byte
// that is not UTF-8 in a version 2 text reads as Latin-1 and sets mended.
XStr DecodeText(const char* bytes, size_t length, int32_t version, bool& mended) {
  if (version != TagAPEv2::kVersion1) return TagValueText::FromUTF8(bytes, length, mended);
  std::vector<wchar_t> wide(length + 1);
  for (size_t i = 0; i < length; ++i) wide[i] = XStrConv::AnsiToWide(static_cast<unsigned char>(bytes[i]));
  wide[length] = 0;
  XStr text;
  text.Set(wide.data(), static_cast<int>(length + 1));
  return text;
}

std::string EncodeText(const XStr& text, int32_t version) {
  XStr copy(text);
  if (version == TagAPEv2::kVersion1) return std::string(copy.GetAnsi());
  return std::string(copy.GetUTF8());
}

}  // namespace

TagAPEv2::TagAPEv2(int fd) { File.Adopt(fd); }

TagAPEv2::TagAPEv2(const XFileImage& image) { File.Adopt(image); }

TagAPEv2::TagAPEv2(const wchar_t* path, bool write) { File.OpenPath(path, write); }

void TagAPEv2::SetOption(const wchar_t* name) {
  if (name && XStr::CompareStatic(name, L"APEWriteAPE1Tag", 0, false) == 0) WriteAPE1 = true;
}

XStr TagAPEv2::GetTagType() { return XStr(L"APE"); }

uint32_t TagAPEv2::GetLE32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

XStr TagAPEv2::MapItemName(const wchar_t* name, int& pictureCounter, bool reading, bool& isPicture) {
  isPicture = false;
  if (!name) return XStr();
  for (const KeyPair& pair : kRenamedKeys) {
    if (Same(name, reading ? pair.key : pair.name)) return XStr(reading ? pair.name : pair.key);
  }
  if (reading) {
    if (!StartsWith(name, kCoverPrefix, kCoverPrefixLength)) return XStr(name);
    isPicture = true;
    ++pictureCounter;
    // "other" is type 0, which the collection names "Undefined" (as for ID3v2's type 0):
    // an untyped picture would come back as a front cover.
    for (int type = 0; type < kCoverKeyCount; ++type) {
      if (Same(name, kCoverKeys[type])) {
        if (type == kOtherPicture) return NTag::MakeAlbumArtName(pictureCounter, L"Undefined", nullptr);
        const XStr typeName = NTag::AlbumArtTypeName(type);
        return NTag::MakeAlbumArtName(pictureCounter, typeName.p + 1, nullptr);
      }
    }
    return XStr::PrintFStatic(L"_albumart_%i", pictureCounter);
  }
  if (!StartsWith(name, kAlbumArtPrefix, kAlbumArtPrefixLength)) return XStr(name);
  isPicture = true;
  return XStr(kCoverKeys[PictureType(name)]);
}

int TagAPEv2::PictureType(const wchar_t* name) {
  XStr typeName;
  XStr description;
  NTag::SplitAlbumArtName(name, typeName, description);
  // A picture without a type name is the front cover, as everywhere in the collection.
  if (XStr::CompareStatic(typeName.p, L"Undefined", 0, true) == 0) return kOtherPicture;
  const int type = NTag::AlbumArtTypeFromName(typeName.p);
  return type > 0 && type < kCoverKeyCount ? type : kFrontCover;
}

XStr TagAPEv2::MatchJukeBoxName(const wchar_t* name, const NTag& fileItems) {
  XStr longName(kJukeBoxPrefix);
  longName += name ? name : L"";
  for (int64_t i = 0; i < fileItems.Count(); ++i) {
    if (StartsWith(fileItems.GetAt(i)->Name.p, longName.p, longName.Length())) return longName;
  }
  return XStr(name ? name : L"");
}

int64_t TagAPEv2::TagEnd(bool keepID3v1) {
  const int64_t size = File.Size();
  if (size < 0) return -1;
  if (size < kID3v1Probe) return size;
  uint8_t probe[kID3v1Probe];
  if (!File.ReadAt(size - kID3v1Probe, probe, kID3v1Probe)) return -1;
  if (!IsID3v1Block(probe)) return size;
  if (keepID3v1) std::memcpy(SavedID3v1, probe + 3, kID3v1Size);
  return size - kID3v1Size;
}

bool TagAPEv2::HasTag() {
  if (!File.IsOpen()) return false;
  const int64_t size = File.Size();
  if (size < kID3v1Probe) return false;
  const int64_t end = TagEnd(false);
  if (end < kHeaderSize) return false;
  uint8_t footer[kHeaderSize];
  return File.ReadAt(end - kHeaderSize, footer, kHeaderSize) && std::memcmp(footer, "APETAGEX", 8) == 0;
}

bool TagAPEv2::ReadTags(NTag& tags, bool addVersion) { return ReadTagsEx(tags, addVersion, false); }

bool TagAPEv2::ReadTagsEx(NTag& tags, bool addVersion, bool rawNames) {
  tags.Tags.DeleteAll();
  Version = 0;
  TagStart = -1;
  Mended = 0;
  std::memset(SavedID3v1, 0, sizeof SavedID3v1);
  if (!File.IsOpen()) return false;
  const int64_t size = File.Size();
  if (size < 0) return false;
  TagStart = size;
  if (size < kID3v1Probe) return true;
  const int64_t end = TagEnd(true);
  if (end < 0) return false;
  TagStart = end;

  // No room for a footer: no APE tag.
  if (end < kHeaderSize) return true;
  uint8_t footer[kHeaderSize];
  if (!File.ReadAt(end - kHeaderSize, footer, kHeaderSize)) return false;
  if (std::memcmp(footer, "APETAGEX", 8) != 0) return true;
  const uint32_t version = GetLE32(footer + 8);
  if (version != kVersion1 && version != kVersion2) return false;
  Version = static_cast<int32_t>(version);
  const uint32_t tagSize = GetLE32(footer + 12);
  uint32_t itemCount = GetLE32(footer + 16);
  if (tagSize < kHeaderSize || tagSize > static_cast<uint64_t>(end) || tagSize > kMaxTagSize) return false;

  const int64_t itemsStart = end - tagSize;
  const uint64_t itemsSize = tagSize - kHeaderSize;
  std::vector<uint8_t> items(static_cast<size_t>(itemsSize));
  if (itemsSize > 0 && !File.ReadAt(itemsStart, items.data(), itemsSize)) return false;

  int pictureCounter = 0;
  int64_t added = 0;
  uint64_t at = 0;
  for (; itemCount > 0 && itemsSize - at >= 8; --itemCount) {
    const uint8_t* item = items.data() + at;
    const uint32_t valueSize = GetLE32(item);
    const uint32_t itemFlags = GetLE32(item + 4);
    const uint64_t keyStart = at + 8;
    const void* zero = std::memchr(items.data() + keyStart, 0, static_cast<size_t>(itemsSize - keyStart));
    if (!zero) break;
    const uint64_t keyLength = static_cast<const uint8_t*>(zero) - (items.data() + keyStart);
    if (valueSize > kMaxValueSize) break;
    const uint64_t valueStart = keyStart + keyLength + 1;
    if (valueSize > itemsSize - valueStart) break;
    at = valueStart + valueSize;
    if (keyLength == 0 || valueSize == 0) continue;

    bool mended = false;
    const XStr key = DecodeText(reinterpret_cast<const char*>(items.data() + keyStart),
                                static_cast<size_t>(keyLength), Version, mended);
    bool isPicture = false;
    const XStr name = MapItemName(key.p, pictureCounter, true, isPicture);
    const uint8_t* value = items.data() + valueStart;
    const uint32_t type = (itemFlags & kItemTypeMask) >> 1;
    if (type == 0) {
      // Several values are separated by zero bytes; a last zero byte (an APEv1 value
      // always has one) ends the text.
      std::string text(reinterpret_cast<const char*>(value), valueSize);
      if (!text.empty() && text.back() == '\0') text.pop_back();
      for (char& c : text) {
        if (c == '\0') c = '\r';
      }
      if (tags.AddTag(name.p, DecodeText(text.data(), text.size(), Version, mended).p)) ++added;
      if (mended) ++Mended;
    } else if (type == 1) {
      if (isPicture) {
        const void* descriptionEnd = std::memchr(value, 0, valueSize);
        if (!descriptionEnd) continue;
        const uint64_t skip = static_cast<const uint8_t*>(descriptionEnd) - value + 1;
        if (skip >= valueSize) continue;
        // The text in front of the picture is its description (tools put the picture's
        // file name there); the stand-in names this program writes for none say nothing.
        const std::string description(reinterpret_cast<const char*>(value), static_cast<size_t>(skip - 1));
        XStr pictureName = name;
        if (!description.empty() && !IsStandInDescription(description)) {
          XStr typeName;
          XStr ignored;
          NTag::SplitAlbumArtName(name.p, typeName, ignored);
          pictureName = NTag::MakeAlbumArtName(pictureCounter, typeName.p,
                                               DecodeText(description.data(), description.size(), Version, mended).p);
        }
        if (tags.AddTagData(pictureName.p, value + skip, valueSize - skip)) ++added;
      } else if (tags.AddTagData(name.p, value, valueSize)) {
        ++added;
      }
    }
  }

  TagStart = itemsStart;
  // The footer's flag says whether a header precedes the items, but the bytes decide:
  // a flag set over audio must never make a rewrite cut that audio, and a header left
  // behind by a flag that is clear would read as the footer of a broken tag next time.
  if (itemsStart >= kHeaderSize) {
    uint8_t header[kHeaderSize];
    if (File.ReadAt(itemsStart - kHeaderSize, header, kHeaderSize) && std::memcmp(header, "APETAGEX", 8) == 0)
      TagStart = itemsStart - kHeaderSize;
  }

  if (addVersion && added > 0) tags.AddTag(L"TagVersion", Version == kVersion2 ? L"APEv2" : L"APEv1");
  if (!rawNames) {
    for (int64_t i = 0; i < tags.Count(); ++i) {
      STInternalTag* item = tags.GetAt(i);
      if (StartsWith(item->Name.p, kJukeBoxPrefix, kJukeBoxPrefixLength)) item->Name = item->Name.Mid(kJukeBoxPrefixLength + 1);
      if (Same(item->Name.p, L"rating")) {
        const double doubled = XStr2Number::Str_Double(item->Value) * 2;
        item->Value = XStr2Number::Int64_Str(static_cast<int64_t>(doubled));
      }
    }
  }
  return true;
}

bool TagAPEv2::BuildTag(const NTag& items, int32_t version, XMemBuffer& out) {
  out.used = 0;
  LeftOutPictures = 0;
  const bool v2 = version == kVersion2;
  struct Encoded {
    std::string key;
    uint32_t flags;
    std::string text;
    const STInternalTag* binary;
    bool picture;
  };
  std::vector<Encoded> encoded;
  encoded.reserve(static_cast<size_t>(items.Count()));
  uint64_t tagSize = kHeaderSize;
  std::set<std::wstring> usedPictureKeys;
  for (int64_t i = 0; i < items.Count(); ++i) {
    const STInternalTag* item = items.GetAt(i);
    int counter = 0;
    Encoded e{};
    XStr key = MapItemName(item->Name.p, counter, false, e.picture);
    XStr pictureDescription;
    std::string standIn;
    if (e.picture && item->Value.IsEmpty() && item->Data.used != 0) {
      XStr typeName;
      NTag::SplitAlbumArtName(item->Name.p, typeName, pictureDescription);
      if (pictureDescription.IsEmpty()) {
        // Readers tell a picture's kind by the name's extension: bytes of no type known
        // here have none and are left out (the caller warns).
        standIn = PictureDescription(*item);
        if (standIn.empty()) {
          ++LeftOutPictures;
          continue;
        }
      }
    }
    if (e.picture && item->Value.IsEmpty() && item->Data.used != 0) {
      // A second picture of a type already written goes under "other"; one more has no
      // key left and is not written (readers would show only one of two equal keys).
      if (!usedPictureKeys.insert(std::wstring(key.p)).second) {
        key = kCoverKeys[kOtherPicture];
        if (!usedPictureKeys.insert(std::wstring(key.p)).second) continue;
      }
    }
    e.key = EncodeText(key, version);
    uint64_t valueSize;
    if (item->Value.IsEmpty() && item->Data.used != 0) {
      e.flags = kItemBinary;
      e.binary = item;
      if (e.picture) {
        // The picture's description, or a stand-in file name whose extension tells
        // readers the kind of image; its zero byte ends it.
        e.text = pictureDescription.IsEmpty() ? standIn : EncodeText(pictureDescription, version);
        const size_t zero = e.text.find('\0');
        if (zero != std::string::npos) e.text.resize(zero);
        e.text.push_back('\0');
      }
      valueSize = item->Data.used + e.text.size();
    } else {
      e.flags = 0;
      e.picture = false;
      e.binary = nullptr;
      if (IsListName(key.p)) {
        e.text = EncodeText(item->Value, version);
        for (char& c : e.text) {
          if (c == '\r') c = '\0';
        }
      } else {
        e.text = EncodeText(item->Value, version);
      }
      if (!v2) e.text.push_back('\0');
      valueSize = e.text.size();
    }
    // Sizes are 32-bit fields; a value the format cannot describe is not written short.
    if (valueSize > 0xFFFFFFFFull) return false;
    tagSize += 8 + e.key.size() + 1 + valueSize;
    encoded.push_back(std::move(e));
  }
  if (tagSize > 0xFFFFFFFFull || encoded.size() > 0xFFFFFFFFull) return false;
  const uint64_t total = tagSize + (v2 ? kHeaderSize : 0);
  if (!out.Alloc(total)) return false;
  uint8_t* p = out.data;
  auto putHeader = [&](uint32_t flags) {
    std::memcpy(p, "APETAGEX", 8);
    PutLE32(p + 8, static_cast<uint32_t>(version));
    PutLE32(p + 12, static_cast<uint32_t>(tagSize));
    PutLE32(p + 16, static_cast<uint32_t>(encoded.size()));
    PutLE32(p + 20, flags);
    std::memset(p + 24, 0, 8);
    p += kHeaderSize;
  };
  if (v2) putHeader(kHasHeader | kIsHeader);
  for (const Encoded& e : encoded) {
    const uint8_t* image = e.binary ? e.binary->Data.data : nullptr;
    const uint64_t imageSize = e.binary ? e.binary->Data.used : 0;
    const uint64_t valueSize = e.binary ? imageSize + e.text.size() : e.text.size();
    PutLE32(p, static_cast<uint32_t>(valueSize));
    PutLE32(p + 4, e.flags);
    p += 8;
    std::memcpy(p, e.key.c_str(), e.key.size() + 1);
    p += e.key.size() + 1;
    if (e.binary) {
      std::memcpy(p, e.text.data(), e.text.size());
      p += e.text.size();
      std::memcpy(p, image, static_cast<size_t>(imageSize));
      p += imageSize;
    } else {
      std::memcpy(p, e.text.data(), e.text.size());
      p += e.text.size();
    }
  }
  putHeader(v2 ? kHasHeader : 0);
  out.used = total;
  return true;
}

bool TagAPEv2::WriteTags(const NTag& tags, bool flag) {
  if (!File.IsOpen()) return false;
  NTag working;
  ReadTagsEx(working, false, true);
  if (TagStart < 0) return false;
  if (!flag) working.Tags.DeleteAll();

  NTag copy(tags);
  for (int64_t i = 0; i < copy.Count(); ++i) {
    STInternalTag* item = copy.GetAt(i);
    if (flag && Same(item->Name.p, L"rating")) {
      item->Value = XStr2Number::Double_Str(static_cast<double>(XStr2Number::Str_Int64(item->Value)) / 2, 1, false);
    }
    item->Name = MatchJukeBoxName(item->Name.p, working);
  }
  working.MergeFrom(copy, true);

  int32_t version = Version;
  if (version == 0) version = WriteAPE1 ? kVersion1 : kVersion2;

  // The whole new end of the file is built before the file is touched.
  XMemBuffer tail;
  if (working.Count() > 0 && !BuildTag(working, version, tail)) return false;
  if (SavedID3v1[0] != 0 && !tail.WriteAt(-1, SavedID3v1, kID3v1Size)) return false;
  if (!File.ReplaceTail(TagStart, tail.data, tail.used)) return false;
  Version = working.Count() > 0 ? version : 0;
  return true;
}

bool TagAPEv2::RemoveTag() {
  NTag working;
  if (!ReadTagsEx(working, false, true) || TagStart < 0) return false;
  if (Version == 0) return true;
  const uint64_t id3Size = SavedID3v1[0] != 0 ? kID3v1Size : 0;
  if (!File.ReplaceTail(TagStart, SavedID3v1, id3Size)) return false;
  Version = 0;
  return true;
}

bool TagAPEv2::DeleteATag(const wchar_t* name) {
  if (!name) return false;
  NTag working;
  if (!ReadTagsEx(working, false, true)) return false;
  if (!StartsWith(name, kAlbumArtPrefix, kAlbumArtPrefixLength)) {
    const XStr target = MatchJukeBoxName(name, working);
    if (!working.DeleteTag(target.p)) return true;
    return WriteTags(working, false);
  }
  XStr typeName;
  XStr description;
  NTag::SplitAlbumArtName(name, typeName, description);
  if (!working.DeleteAlbumArt(typeName.p, description.p)) return true;
  return WriteTags(working, false);
}
