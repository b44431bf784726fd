#pragma once

#include <cstdint>

#include "tags/BaseTag.h"
#include "tags/clTagFile.h"

class NTag;
class XFileImage;

// The 128-byte ID3v1 / ID3v1.1 block at the very end of a file: "TAG", title, artist,
// album (30 bytes each), year (4), comment (30, or 28 followed by a zero byte and the
// track number in ID3v1.1) and a genre index. Texts are Windows-1252.
class TagID3v1 : public BaseTag {
 public:
  static constexpr int kBlockSize = 128;
  // Genre indexes of the table: 126 "Undefined", 127 "[No Genre]"; 255 means none.
  static constexpr int kGenreCount = 128;
  static constexpr uint8_t kNoGenre = 255;

  // Over a descriptor the caller opened and keeps open for the object's life.
  explicit TagID3v1(int fd);
  // Reads through the caller's image of a file, which outlives the object; writes fail.
  explicit TagID3v1(const XFileImage& image);
  // Opens the path itself: read-only and only when it exists, or with write for reading
  // and writing, created when absent; a file locked exclusively elsewhere fails to open.
  TagID3v1(const wchar_t* path, bool write);
  ~TagID3v1() override = default;

  // "ID3v1Write10": write version 1.0 blocks (no track; the comment keeps 30 bytes).
  void SetOption(const wchar_t* name) override;
  XStr GetTagType() override;
  bool ReadTags(NTag& tags, bool addVersion) override;
  bool HasTag() override;
  bool FailedForShortFile() override;
  // Whether reading the file failed (HasTag() then says nothing).
  bool HadReadError() const { return File.HadReadError(); }
  // flag: merge with the file's fields (the given ones win); clear, only tags is
  // written. A collection with none of the block's fields leaves the file without one.
  bool WriteTags(const NTag& tags, bool flag) override;
  // True when a block was cut off.
  bool RemoveTag() override;
  // True when the file holds no such field afterwards (also when it held none).
  bool DeleteATag(const wchar_t* name) override;

  // The name of genre index 0..127; null for any other index.
  static const wchar_t* GenreName(int index);

  bool Write10 = false;

 private:
  // The last 131 bytes (the block and the three bytes before it); false when the file
  // is shorter or cannot be read.
  bool ReadProbe(uint8_t* probe, int64_t& size);

  clTagFile File;
};
