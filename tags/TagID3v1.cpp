/*
 * Reads, writes and removes the fixed-size ID3v1 block that ends an audio file, converting between
 * its byte fields and a tag collection. Reading and writing both probe the file's tail for an
 * existing block and share the same field and genre tables, so the two directions agree on the
 * layout. A write builds the whole block in memory, optionally starting from the fields already in
 * the file, and then replaces the tail in one call. Deleting a field is a read, a removal in the
 * collection and a full rewrite. The file object set up by the constructor is shared by all these
 * operations, which fail when it is not open.
 */
#include "tags/TagID3v1.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace {

// The block and the three bytes before it: "TAG" right after "APE" is the end of an APE
// tag's "APETAGEX" preamble, not a block.
constexpr int kProbeSize = 131;

// The position in this table is the number stored in the block, so entries must not be reordered,
// inserted or removed.
constexpr const wchar_t* kGenres[TagID3v1::kGenreCount] = {
    L"Blues", L"Classic Rock", L"Country", L"Dance", L"Disco", L"Funk", L"Grunge", L"Hip-Hop", L"Jazz",
    L"Metal", L"New Age", L"Oldies", L"Other", L"Pop", L"R&B", L"Rap", L"Reggae", L"Rock", L"Techno",
    L"Industrial", L"Alternative", L"Ska", L"Death Metal", L"Pranks", L"Soundtrack", L"Euro-Techno",
    L"Ambient", L"Trip-Hop", L"Vocal", L"Jazz+Funk", L"Fusion", L"Trance", L"Classical", L"Instrumental",
    L"Acid", L"House", L"Game", L"Sound Clip", L"Gospel", L"Noise", L"AlternRock", L"Bass", L"Soul",
    L"Punk", L"Space", L"Meditative", L"Instrumental Pop", L"Instrumental Rock", L"Ethnic", L"Gothic",
    L"Darkwave", L"Techno-Industrial", L"Electronic", L"Pop-Folk", L"Eurodance", L"Dream",
    L"Southern Rock", L"Comedy", L"Cult", L"Gangsta", L"Top 40", L"Christian Rap", L"Pop/Funk",
    L"Jungle", L"Native American", L"Cabaret", L"New Wave", L"Psychadelic", L"Rave", L"Showtunes",
    L"Trailer", L"Lo-Fi", L"Tribal", L"Acid Punk", L"Acid Jazz", L"Polka", L"Retro", L"Musical",
    L"Rock & Roll", L"Hard Rock", L"Folk", L"Folk-Rock", L"National Folk", L"Swing", L"Fast Fusion",
    L"Bebob", L"Latin", L"Revival", L"Celtic", L"Bluegrass", L"Avantgarde", L"Gothic Rock",
    L"Progressive Rock", L"Psychedelic Rock", L"Symphonic Rock", L"Slow Rock", L"Big Band", L"Chorus",
    L"Easy Listening", L"Acoustic", L"Humour", L"Speech", L"Chanson", L"Opera", L"Chamber Music",
    L"Sonata", L"Symphony", L"Booty Bass", L"Primus", L"Porn Groove", L"Satire", L"Slow Jam", L"Club",
    L"Tango", L"Samba", L"Folklore", L"Ballad", L"Power Ballad", L"Rhythmic Soul", L"Freestyle", L"Duet",
    L"Punk Rock", L"Drum Solo", L"Acapella", L"Euro-House", L"Dance Hall", L"Undefined", L"[No Genre]",
};
constexpr int kUndefinedGenre = 126;
constexpr int kNoGenreIndex = 127;

// Offsets count from the "T" of "TAG", not from the start of the probe. One name is used to add
// the field on reading, the other to look it up on writing.
struct Field {
  int offset;
  int width;
  const wchar_t* readName;
  const wchar_t* writeName;
};
// The text fields in their order; the comment's width shrinks to 28 in ID3v1.1.
constexpr Field kFields[] = {
    {3, 30, L"Title", L"TITLE"},  {33, 30, L"Artist", L"ARTIST"},   {63, 30, L"Album", L"ALBUM"},
    {93, 4, L"Year", L"YEAR"},    {97, 30, L"Comment", L"COMMENT"},
};
constexpr int kCommentOffset = 97;
constexpr int kTrackMarker = 125;
constexpr int kTrackByte = 126;
constexpr int kGenreByte = 127;

bool Same(const wchar_t* a, const wchar_t* b) { return XStr::CompareStatic(a, b, 0, true) == 0; }

// Fields that hold several values: "; " in the block, carriage returns in a collection.
bool IsListName(const wchar_t* name) {
  for (const wchar_t* list : {L"artist", L"genre", L"composer", L"style", L"Album Artist"}) {
    if (Same(name, list)) return true;
  }
  return false;
}

// Expects the full probe, with the candidate block at probe + 3. A tail beginning "APETAGEX" has
// "TAG" in the right place but is rejected for the "APE" before it.
bool IsBlock(const uint8_t* probe) {
  return std::memcmp(probe + 3, "TAG", 3) == 0 && std::memcmp(probe, "APE", 3) != 0;
}

// Reads the block's fields into tags; returns the version text.
const wchar_t* ParseBlock(const uint8_t* block, NTag& tags) {
  // A zero track byte means version 1.0, since a zero marker alone may just be padding after a
  // short comment.
  const bool v11 = block[kTrackMarker] == 0 && block[kTrackByte] != 0;
  for (const Field& field : kFields) {
    const auto* bytes = reinterpret_cast<const char*>(block + field.offset);
    // The width is passed because a text that fills its field has no terminating zero; the next
    // field follows directly.
    XStr text = XStr::FromAnsiN(bytes, static_cast<size_t>(field.width));
    if (IsListName(field.readName)) text.Replace(L"; ", L"\r");
    text.TrimLeft();
    text.TrimRight();
    if (!text.IsEmpty()) tags.AddTag(field.readName, text.p);
  }
  // Index 126 is still reported, as "Undefined", while 127 and everything above, including 255,
  // adds no genre. The test also keeps the index inside the table.
  if (block[kGenreByte] <= kUndefinedGenre) tags.AddTag(L"Genre", kGenres[block[kGenreByte]]);
  if (v11) tags.AddTag(L"Track", XStr2Number::Int_Str(block[kTrackByte]).p);
  return v11 ? L"ID3v1.1" : L"ID3v1.0";
}

}  // namespace

TagID3v1::TagID3v1(int fd) { File.Adopt(fd); }

TagID3v1::TagID3v1(const XFileImage& image) { File.Adopt(image); }

TagID3v1::TagID3v1(const wchar_t* path, bool write) { File.OpenPath(path, write); }

void TagID3v1::SetOption(const wchar_t* name) {
  if (name && XStr::CompareStatic(name, L"ID3v1Write10", 0, false) == 0) Write10 = true;
}

XStr TagID3v1::GetTagType() { return XStr(L"ID3v1"); }

const wchar_t* TagID3v1::GenreName(int index) {
  return index >= 0 && index < kGenreCount ? kGenres[index] : nullptr;
}

bool TagID3v1::ReadProbe(uint8_t* probe, int64_t& size) {
  size = File.Size();
  return size >= kProbeSize && File.ReadAt(size - kProbeSize, probe, kProbeSize);
}

// Lets a caller tell a file too short to probe from one that could not be read: a negative size is
// a failure, not a short file.
bool TagID3v1::FailedForShortFile() {
  if (!File.IsOpen()) return false;
  const int64_t size = File.Size();
  return size >= 0 && size < kProbeSize;
}

bool TagID3v1::HasTag() {
  if (!File.IsOpen()) return false;
  uint8_t probe[kProbeSize];
  int64_t size = 0;
  return ReadProbe(probe, size) && IsBlock(probe);
}

bool TagID3v1::ReadTags(NTag& tags, bool addVersion) {
  // Cleared before any check, so a failed read leaves an empty collection rather than old fields.
  tags.Tags.DeleteAll();
  if (!File.IsOpen()) return false;
  uint8_t probe[kProbeSize];
  int64_t size = 0;
  if (!ReadProbe(probe, size)) return false;
  // A readable file without a block is a success with no fields; DeleteATag relies on this.
  if (!IsBlock(probe)) return true;
  const wchar_t* version = ParseBlock(probe + 3, tags);
  if (addVersion && tags.Count() > 0) tags.AddTag(L"TagVersion", version);
  return true;
}

bool TagID3v1::WriteTags(const NTag& tags, bool flag) {
  if (!File.IsOpen()) return false;
  const int64_t size = File.Size();
  if (size < 0) return false;
  uint8_t probe[kProbeSize];
  if (size >= kProbeSize && !File.ReadAt(size - kProbeSize, probe, kProbeSize)) return false;
  // The size test must come first: for a shorter file the probe was never filled. Such a file
  // counts as having no block, so the new one is appended.
  const bool hasBlock = size >= kProbeSize && IsBlock(probe);
  NTag working;
  if (hasBlock && flag) ParseBlock(probe + 3, working);
  working.MergeFrom(tags, true);

  // The new block is complete before the file is touched.
  uint8_t block[kBlockSize] = {};
  std::memcpy(block, "TAG", 3);
  block[kGenreByte] = kNoGenre;
  bool worth = false;
  int64_t track = 0;
  // From here on, a track of 0 stands for "no track": it leaves the comment at 30 bytes and the
  // marker unwritten.
  if (!Write10 && working.FindTag(L"TRACK")) track = XStr2Number::Str_Int64(working.GetTag(L"TRACK"));
  for (const Field& field : kFields) {
    XStr value = working.GetTag(field.writeName);
    if (value.IsEmpty()) continue;
    if (IsListName(field.writeName)) value.Replace(L"\r", L"; ");
    const char* bytes = value.GetAnsi();
    const int width = field.offset == kCommentOffset && track != 0 ? 28 : field.width;
    // Longer text is cut and shorter text leaves the zeros of the cleared block behind it; no
    // terminator is copied, so a full field has none.
    const size_t length = std::min(std::strlen(bytes), static_cast<size_t>(width));
    std::memcpy(block + field.offset, bytes, length);
    worth = true;
  }
  if (track != 0) {
    block[kTrackMarker] = 0;
    block[kTrackByte] = static_cast<uint8_t>(track);
    worth = true;
  }
  // The block has room for one genre index, so only the first line of a multi-value genre counts.
  // A name outside the table leaves the byte at 255.
  const XStr genre = working.GetTagFirstLine(L"GENRE");
  for (int i = 0; i < kGenreCount; ++i) {
    if (!Same(genre.p, kGenres[i])) continue;
    if (i != kNoGenreIndex) {
      block[kGenreByte] = static_cast<uint8_t>(i);
      worth = true;
    }
    break;
  }

  // Everything before this offset stays. A 1000-byte file with a block keeps 872 bytes and ends at
  // 1000 again; without one it keeps all 1000 and grows to 1128. With nothing worth writing, the
  // length of 0 just cuts off the old block.
  const int64_t keep = hasBlock ? size - kBlockSize : size;
  return File.ReplaceTail(keep, block, worth ? kBlockSize : 0);
}

bool TagID3v1::RemoveTag() {
  if (!HasTag()) return false;
  const int64_t size = File.Size();
  return size >= kBlockSize && File.ReplaceTail(size - kBlockSize, nullptr, 0);
}

bool TagID3v1::DeleteATag(const wchar_t* name) {
  if (!name) return false;
  NTag working;
  if (!ReadTags(working, false)) return false;
  if (!working.DeleteTag(name)) return true;
  // The flag must be clear here: merging would bring the deleted field back from the block still
  // in the file.
  return WriteTags(working, false);
}
