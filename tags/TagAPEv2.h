#pragma once

#include <cstdint>

#include "tags/BaseTag.h"
#include "tags/clTagFile.h"

class NTag;
class XFileImage;
class XMemBuffer;

// APE tags (versions 1 and 2) at the end of an audio file, as Monkey's Audio, Musepack,
// WavPack and many MP3 files carry them: the audio, then (version 2 only) a 32-byte
// header, the items, a 32-byte footer, and possibly an ID3v1 block, which every rewrite
// or removal of the APE tag puts back at the end of the file.
class TagAPEv2 : public BaseTag {
 public:
  // Versions of the tag.
  static constexpr int32_t kVersion1 = 1000;
  static constexpr int32_t kVersion2 = 2000;
  // Bigger values are taken for damage: the item walk ends at one.
  static constexpr uint32_t kMaxValueSize = 16777216;

  // Over a descriptor the caller opened and keeps open for the object's life.
  explicit TagAPEv2(int fd);
  // Reads through the caller's image of a file, which outlives the object; writes fail.
  explicit TagAPEv2(const XFileImage& image);
  // Opens the path itself: read-only and only when it exists, or with write for reading
  // and writing, created when absent; a file locked exclusively elsewhere fails to open.
  TagAPEv2(const wchar_t* path, bool write);
  ~TagAPEv2() override = default;

  // "APEWriteAPE1Tag": a file without an APE tag gets a version 1 tag.
  void SetOption(const wchar_t* name) override;
  XStr GetTagType() override;
  bool ReadTags(NTag& tags, bool addVersion) override;
  // With rawNames, "Media JukeBox: " keys keep their long names and ratings stay as the
  // file holds them (half the collection's scale).
  bool ReadTagsEx(NTag& tags, bool addVersion, bool rawNames);
  // An APE footer ends the file or stands right before an ID3v1 block.
  bool HasTag() override;
  int MendedValues() const override { return Mended; }
  // Whether reading the file failed (HasTag() then says nothing).
  bool HadReadError() const { return File.HadReadError(); }
  // flag: merge with the file's items (the given ones win); clear, only tags is written.
  bool WriteTags(const NTag& tags, bool flag) override;
  // True when the file holds no APE tag afterwards; an ID3v1 block stays.
  bool RemoveTag() override;
  // True when the file holds no such field afterwards (also when it held none).
  bool DeleteATag(const wchar_t* name) override;

  static uint32_t GetLE32(const uint8_t* bytes);
  // Collection name to APE key (reading false) or back (reading true). Picture keys and
  // names set isPicture; reading numbers pictures with ++pictureCounter.
  static XStr MapItemName(const wchar_t* name, int& pictureCounter, bool reading, bool& isPicture);
  // The picture type code (1 to 20) a "_albumart_" name stands for; the front cover (3)
  // for a name without a known type.
  static int PictureType(const wchar_t* name);
  // name, or "Media JukeBox: " + name when an item of fileItems begins with that text.
  static XStr MatchJukeBoxName(const wchar_t* name, const NTag& fileItems);

  // The version of the tag last read: 0 (none or not recognised), 1000 or 2000.
  int32_t Version = 0;
  // Where the APE tag starts (header included), or where a new one goes; -1 before the
  // first read.
  int64_t TagStart = -1;
  // Values of the tag last read that held bytes that are not UTF-8.
  int Mended = 0;
  // Pictures the last tag built left out: bytes of no picture type known here, which
  // the stand-in file name in front of a picture cannot name.
  int LeftOutPictures = 0;
  bool WriteAPE1 = false;
  // The ID3v1 block that ends the file; a first byte of 0 means there is none.
  uint8_t SavedID3v1[128] = {};

 private:
  // The end of the APE tag (the size of the file, or 128 bytes less before an ID3v1
  // block); -1 when the file cannot be read.
  int64_t TagEnd(bool keepID3v1);
  bool BuildTag(const NTag& items, int32_t version, XMemBuffer& out);

  clTagFile File;
};
