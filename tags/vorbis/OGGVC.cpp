/*
 * Converts between the entries of a VorbisCommentList and an NTag collection. Reading maps each
 * name to an item name, joins repeated entries with carriage returns and notes spellings the
 * normal mapping would not reproduce. Writing consults that note, splits joined values again and
 * replaces entries of the same name, while entries the collection does not name stay in the list.
 * The directions mirror each other, so a change to the rating scale, the totals or a mapping row
 * on one side needs its counterpart on the other. Mapping options are read at each call and may
 * change between reading and writing.
 */
#include "tags/vorbis/OGGVC.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "engine/ModuleRegistry.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XBase64.h"
#include "foundation/text/XStr2Number.h"
#include "tags/CommentNamesItem.h"
#include "tags/NTag.h"
#include "tags/TagValueText.h"
#include "tags/VorbisPicture.h"
#include "tags/cdtoc/CDTOC.h"
#include "tags/vorbis/VorbisCommentList.h"

namespace {

int64_t Setting(const wchar_t* name) {
  return XRegistry::GetDWORD(name, L"HKCU", L"Software\\Lindqvar\\Kavora\\Tagging");
}

bool Is(const XStr& a, const wchar_t* b) {
  return XStr::CompareStatic(a.p, b, 0, true) == 0;
}

// Changes only a to z, so the result does not depend on the locale and other characters stay as
// they are.
void UppercaseAscii(XStr& name) {
  for (int i = 0; i < name.Length(); ++i) {
    if (name.p[i] >= L'a' && name.p[i] <= L'z')
      name.p[i] = static_cast<wchar_t>(name.p[i] - L'a' + L'A');
  }
}

// A name a comment can carry: printable ASCII up to "}" ("~" and DEL are not allowed),
// without the "=" that ends it.
bool IsCommentName(const std::wstring& name) {
  if (name.empty())
    return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c > 0x7D || c == L'=')
      return false;
  }
  return true;
}

// The spelling note's line for item: "<item>=<field name>", the first one naming it.
bool FindNoted(const XStr& note, const XStr& item, std::wstring& spelling) {
  const std::wstring text(note.p);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos)
      end = text.size();
    const size_t equals = text.find(L'=', start);
    // The test equals < end also rejects a line without "=": the search then finds one in a later
    // line or gives npos, the largest value. In "Comment=Description" equals is 7 and end 19, so
    // the spelling is the 19 - 7 - 1 = 11 characters after it.
    if (equals < end && XStr::CompareStatic(text.substr(start, equals - start).c_str(), item.p, 0, true) == 0) {
      spelling = text.substr(equals + 1, end - equals - 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool IsAlbumArtName(const wchar_t* name) {
  return name != nullptr && XStr::CompareStatic(name, L"_albumart_", -1, true) == 0;
}

// Removes every entry beginning with prefix, from the last to the first.
void RemoveMatching(VorbisCommentList& list, const char* prefix) {
  // Going backwards, the indices still to visit lie below the removed one, so entries that move
  // down to close the gap are not skipped.
  for (int32_t i = list.comments - 1; i >= 0; --i) {
    if (list.user_comments[i] != nullptr && OGGVC::FieldNameMatches(prefix, list.user_comments[i]))
      VorbisCommentList::Remove(list, i);
  }
}

// One "METADATA_BLOCK_PICTURE=" comment holding the picture record in Base64, encoded
// straight into the comment from the record's head and the picture's own bytes: a
// picture of many megabytes is neither copied into a record nor into a text first.
bool AddPictureComment(VorbisCommentList& list, uint32_t type, const XStr& description, const uint8_t* data,
                       uint64_t length) {
  static const char kPrefix[] = "METADATA_BLOCK_PICTURE=";
  // sizeof counts the closing zero, so 24 - 1 leaves the 23 characters of the prefix.
  const size_t prefix = sizeof kPrefix - 1;
  XMemBuffer head;
  if (!VorbisPicture::BuildHead(type, description, data, length, head))
    return false;
  const uint64_t record = head.size + length;
  const uint64_t encoded = XBase64::EncodedLength(static_cast<size_t>(record), XBase64::NoLineBreaks);
  // Entry lengths are held as int32_t, so a larger entry is refused here, before the cast in the
  // AddSpace call could cut the number.
  if (prefix + encoded > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return false;
  // The head and the first picture bytes up to a multiple of three make the first
  // piece, so that the two pieces' encodings join into the encoding of the whole.
  const uint64_t headBytes = head.size;
  // A head of 43 bytes leaves remainder 1 and takes 2 picture bytes, and the 45 bytes encode to 60
  // characters without padding. The outer % 3 turns 3 into 0 for a head that already fits. A
  // picture shorter than the gap goes into the first piece whole, and the second is skipped.
  const uint64_t lead = std::min<uint64_t>(length, (3 - headBytes % 3) % 3);
  if (lead != 0) {
    // The buffer grows behind the head bytes, which must survive the call because they are encoded
    // below.
    if (!head.Alloc(headBytes + lead, true))
      return false;
    std::memcpy(head.data + headBytes, data, lead);
  }
  char* entry = VorbisCommentList::AddSpace(list, static_cast<int32_t>(prefix + encoded));
  if (entry == nullptr)
    return false;
  std::memcpy(entry, kPrefix, prefix);
  // room goes into Encode as the space left and comes back as the characters written, so done is
  // both the offset of the second piece and what it takes from the total.
  size_t room = static_cast<size_t>(encoded);
  bool ok = XBase64::Encode(head.data, static_cast<size_t>(head.size), entry + prefix, &room,
                            XBase64::NoLineBreaks, false);
  const size_t done = room;
  if (ok && length > lead) {
    room = static_cast<size_t>(encoded) - done;
    ok = XBase64::Encode(data + lead, static_cast<size_t>(length - lead), entry + prefix + done, &room,
                         XBase64::NoLineBreaks, false);
  }
  // The new entry is already the last of the list at this point, so a failed encoding has to take
  // it off again or a half-filled picture would stay.
  if (!ok)
    VorbisCommentList::Remove(list, list.comments - 1);
  return ok;
}

}  // namespace

namespace OGGVC {

// Renames at most once: the first row that applies wins, and a name without such a row stays as it
// is. The prefix and option arguments let a caller use these rows with settings of its own; under
// "OGGVCMap_", the Track row asks for "OGGVCMap_Track".
void MapFieldNameUnder(XStr& name, bool toComments, const wchar_t* prefix, int64_t (*option)(const wchar_t* setting),
                       bool ensemble) {
  const auto setting = [&](const wchar_t* ending) { return option((XStr(prefix) + ending).p); };
  if (toComments) {
    // Two rows depend on this one value: 0 writes ALBUMARTIST, 2 writes Ensemble if the caller
    // allows it, and in other cases the name stays "Album Artist".
    const int64_t albumArtist = setting(L"AlbumArtist");
    struct Row {
      const wchar_t* From;
      bool Applies;
      const wchar_t* To;
    };
    const Row rows[] = {
        {L"Track", setting(L"Track") == 0, L"TRACKNUMBER"},
        {L"disc", setting(L"Disc") == 0, L"DISCNUMBER"},
        {L"label", setting(L"Label1") != 0, L"Organization"},
        {L"Year", setting(L"Year") == 0, L"Date"},
        {L"Comment", setting(L"Comment1") != 0, L"Description"},
        {L"Conductor", setting(L"Conductor1") != 0, L"Performer"},
        {L"Album Artist", albumArtist == 0, L"ALBUMARTIST"},
        {L"Album Artist", ensemble && albumArtist == 2, L"Ensemble"},
    };
    for (const Row& row : rows) {
      if (row.Applies && Is(name, row.From)) {
        name = row.To;
        break;
      }
    }
    // A comment name ends at its first "=".
    name.Replace(L"=", L"_");
    return;
  }
  struct Row {
    const wchar_t* From;
    const wchar_t* Ending;  // of the setting; null: always
    const wchar_t* To;
  };
  static const Row kRows[] = {
      {L"TRACKNUMBER", nullptr, L"Track"},
      {L"DISCNUMBER", nullptr, L"Disc"},
      {L"ORGANIZATION", L"Label1", L"Label"},
      {L"DATE", nullptr, L"Year"},
      {L"Description", L"Comment1", L"Comment"},
      {L"PERFORMER", L"Conductor1", L"Conductor"},
      {L"ALBUMARTIST", nullptr, L"Album Artist"},
  };
  // Rows without a setting apply even if the matching write option is off, so DATE is read as Year
  // in either case. The others need their setting: PERFORMER becomes Conductor only while
  // Conductor1 is nonzero, and otherwise remains a field of its own.
  for (const Row& row : kRows) {
    if (Is(name, row.From) && (row.Ending == nullptr || setting(row.Ending) != 0)) {
      name = row.To;
      return;
    }
  }
}

void MapFieldName(XStr& name, bool toComments) {
  MapFieldNameUnder(name, toComments, L"OGGVCMap_", &Setting, false);
  // Uppercasing has to follow the mapping, because mapped names can be in mixed case: Year first
  // becomes Date, then DATE. Names read from comments are left alone.
  if (toComments && Setting(L"OggTagForceUppercase") != 0)
    UppercaseAscii(name);
}

// Totals of either spelling are filed under the names WriteComments gives them when it splits
// "3/12", so that a noted spelling is found again on writing.
XStr ItemOfMapped(const XStr& mapped) {
  if (Is(mapped, L"TotalTracks") || Is(mapped, L"TrackTotal"))
    return XStr(L"TRACKTOTAL");
  if (Is(mapped, L"TotalDiscs") || Is(mapped, L"DiscTotal"))
    return XStr(L"DISCTOTAL");
  return mapped;
}

// Notes a spelling only when the writer would not arrive at it by itself. "TotalTracks" stands for
// the item TRACKTOTAL, which maps to TRACKTOTAL on writing, so the line "TRACKTOTAL=TotalTracks"
// is added.
void NoteSpelling(XStr& note, const XStr& spelling, const XStr& mapped, FieldNameMap map) {
  const XStr item = ItemOfMapped(mapped);
  if (item == spelling.p || !IsCommentName(spelling.p))
    return;
  XStr written = item;
  map(written, kToComments);
  std::wstring noted;
  // The first spelling noted for an item stays, since the writer uses one name for all values of
  // that item.
  if (written == spelling.p || FindNoted(note, item, noted))
    return;
  if (!note.IsEmpty())
    note += L"\n";
  note += item + L"=" + spelling;
}

// Checks the note against the mapping options now in force, as they may have changed since
// reading. A noted "Label=ORGANIZATION" is used while Label1 is set; with Label1 at 0 the reader
// keeps ORGANIZATION unchanged, so the result is empty and the caller falls back on the normal
// mapping.
XStr NotedSpelling(const XStr& note, const XStr& item, FieldNameMap map) {
  std::wstring spelling;
  if (note.IsEmpty() || !FindNoted(note, item, spelling) || !IsCommentName(spelling))
    return XStr();
  XStr readBack(spelling.c_str());
  map(readBack, kFromComments);
  readBack = ItemOfMapped(readBack);
  // A name the reader keeps as it is needs no note, and one it reads as another item
  // would turn this item into that one.
  if (readBack == spelling.c_str() || !Is(readBack, item.p))
    return XStr();
  return XStr(spelling.c_str());
}

XStr CommentNamesOf(const NTag& tags) {
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (Is(item->Name, CommentNamesItem::kName))
      return item->Value;
  }
  return XStr();
}

void SetCommentNames(NTag& tags, const XStr& note) {
  // Deleting first keeps the collection at one note at most, and an empty note leaves none behind.
  tags.DeleteTag(CommentNamesItem::kName);
  if (!note.IsEmpty())
    tags.AddTag(CommentNamesItem::kName, note.p);
}

// Replaces the whole content of tags and returns how many values had to be mended in decoding.
// Pictures, totals and the spelling note are collected apart and added after the loop, because a
// total may come before its track number. An entry that is null, has no "=" or has an empty value
// is passed over.
int ReadComments(NTag& tags, const VorbisCommentList& list) {
  tags.Tags.DeleteAll();
  int mendedValues = 0;
  NTag pictures;
  XStr note;
  XStr trackTotal;
  XStr discTotal;
  int pictureCount = 0;
  for (int32_t i = 0; i < list.comments && list.user_comments != nullptr; ++i) {
    const char* entry = list.user_comments[i];
    if (entry == nullptr)
      continue;
    const int32_t stated = list.comment_lengths != nullptr ? list.comment_lengths[i] : -1;
    // The stated length never reaches past the text's end.
    const size_t length = stated < 0 ? std::strlen(entry) : strnlen(entry, static_cast<size_t>(stated));
    const void* equals = length == 0 ? nullptr : std::memchr(entry, '=', length);
    if (equals == nullptr)
      continue;
    // Only the first "=" ends the name; later ones belong to the value.
    const size_t nameLength = static_cast<size_t>(static_cast<const char*>(equals) - entry);
    XStr name = XStr::FromAnsiN(entry, nameLength);
    const XStr spelling = name;
    bool mended = false;
    XStr value = TagValueText::FromUTF8(entry + nameLength + 1, length - nameLength - 1, mended);
    if (mended)
      ++mendedValues;
    MapFieldName(name, kFromComments);
    if (value.IsEmpty())
      continue;
    NoteSpelling(note, spelling, name, &MapFieldName);
    if (Is(name, L"CDTOC")) {
      // Positions count from 1 and 0 means no "+". A first "+" at position 5 or later drops the
      // entry, while a text without any still goes on to FromText.
      const int plus = value.FindChar(L'+');
      if (plus != 0 && plus > 4)
        continue;
      STCDTOC toc{};
      CDTOC::FromText(value.p, toc);
      STCDTOC normal{};
      CDTOC::Copy(normal, toc);
      // The size follows the track range: tracks 1 to 10 give 20 + 8 * 9 = 92 bytes, and a last
      // track below the first gives 12. The minimum below keeps the read inside toc.
      const uint64_t bytes =
          normal.LastTrack < normal.FirstTrack ? 12 : 20 + 8 * static_cast<uint64_t>(normal.LastTrack - normal.FirstTrack);
      tags.AddTagData(L"_cdtoc", &toc, std::min<uint64_t>(bytes, sizeof toc));
      continue;
    }
    // The picture is decoded from the entry's own bytes, not from the wide text. One that cannot
    // be decoded or parsed is dropped alone, and reading goes on.
    if (Is(name, L"METADATA_BLOCK_PICTURE")) {
      const size_t textLength = length - nameLength - 1;
      XMemBuffer record;
      if (textLength > (1u << 30) || !record.Alloc(3 * static_cast<uint64_t>(textLength) + 2))
        continue;
      size_t size = record.size;
      if (!XBase64::Decode(entry + nameLength + 1, textLength, record.data, &size))
        continue;
      VorbisPicture::STParsed parsed;
      if (!VorbisPicture::Parse(record.data, std::min<uint64_t>(size, record.size), parsed))
        continue;
      // The running number keeps the names distinct, so two pictures of the same type both survive
      // the later merge, which does not overwrite. It advances only for pictures that parsed.
      XStr itemName = XStr(L"_albumart_") + XStr2Number::Int_Str(++pictureCount) +
                      (parsed.Type == 0 ? XStr(L"_Undefined")  // "other", named as ID3v2's reader does
                                        : NTag::AlbumArtTypeName(parsed.Type <= 20 ? static_cast<int>(parsed.Type) : 0));
      if (!parsed.Description.IsEmpty())
        itemName += XStr(L"<subdesc>") + parsed.Description;
      pictures.AddTagData(itemName.p, parsed.Data, parsed.DataLength);
      continue;
    }
    // The earlier item is taken out and added again with the new value behind it, so ARTIST=A and
    // ARTIST=B end as one item "A\rB".
    const XStr before = tags.ExtractTag(name.p);
    if (!before.IsEmpty())
      value = before + L"\r" + value;
    if (Is(name, L"rating")) {
      // Items count in half steps: "4.5" becomes 9, and WriteComments halves it again. The cast
      // cuts finer steps, so "3.7" gives 7 and is written back as 3.5.
      const int64_t rating = static_cast<int64_t>(XStr2Number::Str_Double(value) * 2);
      tags.AddTag(name.p, XStr2Number::Int64_Str(rating).p);
    } else if (Is(name, L"TotalTracks") || Is(name, L"TrackTotal")) {
      trackTotal = value;
    } else if (Is(name, L"TotalDiscs") || Is(name, L"DiscTotal")) {
      discTotal = value;
    } else {
      tags.AddTag(name.p, value.p);
    }
  }
  tags.MergeFrom(pictures, false);
  // Joins a total to its number: Track "3" with total "12" becomes "3/12". Without a number item a
  // new one holding "/12" is made, and a value that already has a "/" keeps its own total.
  const auto addTotal = [&](const wchar_t* itemName, const wchar_t* newName, const XStr& total) {
    if (total.IsEmpty())
      return;
    STInternalTag* item = tags.FindTag(itemName);
    if (item == nullptr)
      item = tags.AddTag(newName, L"");
    if (item != nullptr && item->Value.FindChar(L'/') == 0)
      item->Value = item->Value + L"/" + total;
  };
  addTotal(L"Track", L"tracK", trackTotal);
  addTotal(L"Disc", L"disc", discTotal);
  SetCommentNames(tags, note);
  return mendedValues;
}

// Edits a working copy of source and then replaces the list's entries name by name. False means
// nothing was left to write once the hidden items were gone, and the list is then unchanged.
bool WriteComments(VorbisCommentList& list, const NTag& source) {
  // The working copy leaves the pictures' bytes in source: a picture item of the copy
  // has none, and pictureOf finds the source's item for it.
  NTag tags;
  // The keys are addresses of items in the working copy, so this relies on items staying where
  // they are while others are added or deleted.
  std::unordered_map<const STInternalTag*, const STInternalTag*> pictureOf;
  for (int64_t i = 0; i < source.Count(); ++i) {
    const STInternalTag* item = source.GetAt(i);
    if (IsAlbumArtName(item->Name.p) && item->Data.size != 0) {
      const STInternalTag* copy = tags.AddTag(item->Name.p, item->Value.p);
      if (copy != nullptr)
        pictureOf[copy] = item;
    } else {
      tags.AddTagItem(*item);
    }
  }
  const XStr note = CommentNamesOf(source);
  const auto pictureData = [&](const STInternalTag* item) -> const XMemBuffer* {
    const auto found = pictureOf.find(item);
    return found != pictureOf.end() ? &found->second->Data : nullptr;
  };
  tags.DeleteHiddenTags(NTag::KeepCDTOC | NTag::KeepAlbumArt);
  if (tags.Count() == 0)
    return false;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    STInternalTag* item = tags.GetAt(i);
    if (Is(item->Name, L"rating"))
      item->Value = XStr2Number::Double_Str(static_cast<double>(XStr2Number::Str_Int64(item->Value)) * 0.5, 1, false);
  }
  // Undoes the joining of totals before names are mapped, so that both parts pass through the loop
  // below as items. "3/12" becomes Track 3 and TRACKTOTAL 12, replacing a TRACKTOTAL already
  // there; "0/12" leaves only the total. A value without "/" is not touched.
  const auto splitPair = [&](const wchar_t* itemName, const wchar_t* totalName) {
    const XStr value = tags.GetTag(itemName);
    if (value.IsEmpty() || value.FindChar(L'/') == 0)
      return;
    XStr number;
    XStr total;
    NTag::SplitNumberPair(value.p, number, total);
    tags.DeleteTag(itemName);
    tags.DeleteTag(totalName);
    if (XStr2Number::Str_Int64(number) != 0)
      tags.AddTag(itemName, number.p);
    if (XStr2Number::Str_Int64(total) != 0)
      tags.AddTag(totalName, total.p);
  };
  splitPair(L"Track", L"TRACKTOTAL");
  splitPair(L"Disc", L"DISCTOTAL");

  const bool storeArt = Setting(L"OGGVC_AlbumArt") == 0;
  // Old pictures are removed once, ahead of the loop, because all pictures share one entry name
  // and a removal per item would delete those just written. A collection without picture data
  // leaves the list's pictures in place.
  if (storeArt) {
    bool haveArt = false;
    for (int64_t i = 0; i < tags.Count(); ++i)
      haveArt = haveArt || pictureData(tags.GetAt(i)) != nullptr;
    if (haveArt)
      RemoveMatching(list, "METADATA_BLOCK_PICTURE");
  }
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    XStr name = NotedSpelling(note, item->Name, &MapFieldName);
    if (name.IsEmpty()) {
      name = item->Name;
      // MapFieldName applies the uppercase option itself; a noted spelling bypasses it and needs
      // the branch below.
      MapFieldName(name, kToComments);
    } else if (Setting(L"OggTagForceUppercase") != 0) {
      UppercaseAscii(name);
    }
    XStr value = item->Value;
    if (Is(item->Name, L"_cdtoc") && item->Data.size != 0) {
      name = L"CDTOC";
      STCDTOC toc{};
      // The zeroed toc takes data of either size: shorter data leaves zeros behind it, and longer
      // data is cut.
      std::memcpy(&toc, item->Data.data, std::min<uint64_t>(item->Data.size, sizeof toc));
      CDTOC::ToText(value, toc, true);
    } else if (const XMemBuffer* picture = pictureData(item); storeArt && picture != nullptr) {
      XStr typeName;
      XStr description;
      NTag::SplitAlbumArtName(item->Name.p, typeName, description);
      // The comment is made straight from the bytes: a picture of many megabytes taken
      // through wide text would cost many times its size in memory and time.
      AddPictureComment(list, static_cast<uint32_t>(NTag::AlbumArtTypeFromName(typeName.p)), description,
                        picture->data, picture->size);
      continue;
    }
    if (value.IsEmpty())
      continue;
    const bool picture = name == L"METADATA_BLOCK_PICTURE";
    std::string ansiName = name.GetAnsi();
    // The "=" makes the whole name count, so writing ARTIST does not remove ARTISTSORT. A picture
    // held as text skips the removal, which keeps other pictures in the list.
    if (!picture)
      RemoveMatching(list, (ansiName + "=").c_str());
    XStrList values;
    // A picture text or a single-value field goes out as one entry; others give one entry per
    // piece, so "A\rB" returns to two entries of that name.
    if (picture || TagFieldIsSingleValue(name.p))
      values.Add(value);
    else
      values.Split(value.p, L"\r");
    for (int64_t v = 0; v < values.Count(); ++v) {
      XStr piece(values.GetText(v));
      VorbisCommentList::AddTag(list, ansiName.c_str(), piece.GetUTF8());
    }
  }
  return true;
}

// Takes a run of zero-terminated names closed by an empty one, such as Track, Year, then a second
// zero. Null or an empty first name clears the whole list. Entries are released with std::free, so
// they must come from malloc or its relatives.
void DeleteFields(VorbisCommentList& list, const wchar_t* names) {
  if (names == nullptr || names[0] == 0) {
    for (int32_t i = 0; i < list.comments; ++i)
      std::free(list.user_comments[i]);
    std::free(list.user_comments);
    std::free(list.comment_lengths);
    // The cleared pointers and count leave an empty list that can be filled again without touching
    // released memory.
    list.user_comments = nullptr;
    list.comment_lengths = nullptr;
    list.comments = 0;
    return;
  }
  for (const wchar_t* next = names; *next != 0;) {
    XStr name(next);
    // Steps over the name and its zero; landing on another zero ends the loop.
    next += name.Length() + 1;
    MapFieldName(name, kToComments);
    // Picture entries do not carry the item's name, so asking for one picture item removes all
    // picture entries.
    if (IsAlbumArtName(name.p))
      name = L"METADATA_BLOCK_PICTURE";
    const std::string prefix = std::string(name.GetAnsi()) + "=";
    RemoveMatching(list, prefix.c_str());
  }
}

// Tells whether comment begins with prefix, ignoring the case of A to Z. The capital spelling
// "ALBUM ARTIST" is first folded to "ALBUMARTIST" on both sides, so the prefix "ALBUMARTIST=" also
// finds "ALBUM ARTIST=X". Null on either side matches nothing.
bool FieldNameMatches(const char* prefix, const char* comment) {
  if (prefix == nullptr || comment == nullptr)
    return false;
  const auto fold = [](std::string text) {
    // The space is the sixth character of the match, hence offset 5.
    for (size_t at = text.find("ALBUM ARTIST"); at != std::string::npos; at = text.find("ALBUM ARTIST", at))
      text.erase(at + 5, 1);
    return text;
  };
  const std::string p = fold(prefix);
  const std::string c = fold(comment);
  if (c.size() < p.size())
    return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char a = p[i];
    char b = c[i];
    // Only a to z are folded, so the bytes of UTF-8 sequences are compared unchanged.
    if (a >= 'a' && a <= 'z')
      a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z')
      b = static_cast<char>(b - 'a' + 'A');
    if (a != b)
      return false;
  }
  return true;
}

}  // namespace OGGVC
