#pragma once

#include <cstdint>
#include <string>

#include "tags/BaseTag.h"
#include "tags/NTag.h"
#include "tags/STID3v2Overrides.h"
#include "tags/clTagFile.h"

class XFileImage;

namespace id3parser {
class tag;
}

// An ID3v2 tag (versions 2.2 to 2.4 read, 2.3 or 2.4 written) starting at a given offset
// of a file: offset 0 of an MP3 or raw AAC file, the data of a WAV "id3 " or AIFF "ID3 "
// chunk (which sets SizeAlignment to 2 so the chunk stays even), or the end of a DSF
// file's audio. Field names become item names, several values one item joined by
// carriage returns, pictures "_albumart_" items and the MCDI frame "_cdtoc".
class TagID3v2 : public BaseTag {
 public:
  // Over a descriptor the caller opened and keeps open for the object's life.
  TagID3v2(int fd, int64_t tagOffset);
  // Reads through the caller's image of a file, which outlives the object; writes fail.
  TagID3v2(const XFileImage& image, int64_t tagOffset);
  // Opens the path itself: read-only and only when it exists, or with write for reading
  // and writing, created when absent.
  TagID3v2(const wchar_t* path, bool write, int64_t tagOffset);
  ~TagID3v2() override = default;

  // "ID3v2EncodeUni", "ID3v2EncodeUTF8", "ID3v2WriteV22", "ID3v2WriteV221",
  // "ID3v2WriteV24", "WriteFullDateInYearTag", "WriteStrictYearDate", "TPE2Orchestra",
  // "TIT1Style".
  void SetOption(const wchar_t* name) override;
  XStr GetTagType() override;
  // True also when the file holds no readable tag (the collection is then empty); a
  // damaged tag gives the frames that could be read before the damage.
  bool ReadTags(NTag& tags, bool addVersion) override;
  bool HasTag() override;
  int MendedValues() const override { return Mended; }
  // Whether reading the file failed (HasTag() then says nothing).
  bool HadReadError() const { return File.HadReadError(); }
  // flag clear: the items replace the fields they name, every other field stays. flag
  // set: the fields the items name are removed. False, with the file as it was, when
  // the tag cannot be built or written.
  bool WriteTags(const NTag& tags, bool flag) override;
  bool RemoveTag() override;
  bool DeleteATag(const wchar_t* name) override;

  // The tag's length at the offset (header, frames, padding, footer); 0 when there is none.
  uint64_t GetTagSize();
  // Sets one override name (frame identifier such as "TPE2" to a field name).
  void SetOverrideName(const wchar_t* identifier, const wchar_t* fieldName);

  // "TPE2OptionOverride" / "TIT1OptionOverride": sets the mode from the property's choice
  // (0 or less the default naming, else the override) and answers true; false for any
  // other property name.
  static bool ParseOverrideOption(STID3v2Overrides& overrides, const wchar_t* name, int64_t choice);
  static void ApplyOverrideOptions(TagID3v2& tag, const STID3v2Overrides& overrides);
  // True when the text is one of the artist and group names that hold a "/" of their own
  // (blanks and A-Z case ignored).
  static bool IsSlashName(const wchar_t* text);

  // 0 Windows-1252, 1 UTF-16, 2 UTF-8.
  int32_t TextEncoding = 0;
  // Only 3 (write 2.4) changes what is written.
  int32_t VersionOption = 2;
  int64_t TagOffset = 0;
  bool FullDateInYear = false;
  bool StrictYearDate = false;
  uint32_t MaxPadding = 0;
  uint32_t SizeAlignment = 1;
  // Frame identifier (item name) to field name (item value).
  NTag OverrideNames;
  // Frames marked UTF-8 of the tag last read whose text was not UTF-8.
  int Mended = 0;

 private:
  // False also when the file could not be read (readFailed set then): a tag that could
  // not be read is no damaged tag to write over.
  bool ReadOldTag(id3parser::tag& t, bool* readFailed = nullptr);
  void CopyOverrides(id3parser::tag& t);
  // Replaces oldLength bytes at the tag offset by the count bytes of bytes.
  bool Splice(uint64_t oldLength, const uint8_t* bytes, uint64_t count);

  clTagFile File;
};
