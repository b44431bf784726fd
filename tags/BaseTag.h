#pragma once

#include "foundation/text/XStr.h"

class NTag;

// One tag format inside an audio file (ID3v1, APE, ID3v2): what the decoders of MP3,
// Monkey's Audio, Musepack and WavPack files and the tag-processing effect use to move a
// file's tag into a tag collection and back. Each object works on one file for its whole
// life, either over a descriptor its caller opened (and keeps open and closes) or over a
// path it opened itself. An object whose file failed to open answers false, or does
// nothing, in every operation on the file.
class BaseTag {
 public:
  virtual ~BaseTag() = default;

  // Switches one named option on; a name the format does not define is ignored. The
  // name compares exactly, case included.
  virtual void SetOption(const wchar_t* name) = 0;
  // The format's name: "ID3v1", "APE" or "ID3v2".
  virtual XStr GetTagType() = 0;
  // Clears tags, then fills it with the file's tag; with addVersion, also appends an item
  // "TagVersion" naming the format version.
  virtual bool ReadTags(NTag& tags, bool addVersion) = 0;
  // Whether the file holds a tag of this format; the object's state stays as it was.
  virtual bool HasTag() = 0;
  // Whether a failed ReadTags only found the file too short to hold this format's tag
  // (no damage, nothing worth a word).
  virtual bool FailedForShortFile() { return false; }
  // How many text values the last ReadTags found with bytes that are not in the format's
  // own text encoding and kept whole (see tags/TagValueText.h), for the reader's warning.
  virtual int MendedValues() const { return 0; }
  // Writes tags as this format's tag, replacing any such tag already in the file. The
  // flag's meaning belongs to the format (for ID3v1 and APE: merge with the existing
  // tag, where the given items win).
  virtual bool WriteTags(const NTag& tags, bool flag) = 0;
  // Removes this format's tag from the file.
  virtual bool RemoveTag() = 0;
  // Removes one field, by tag-collection name, and rewrites the tag.
  virtual bool DeleteATag(const wchar_t* name) = 0;

 protected:
  BaseTag() = default;
  BaseTag(const BaseTag&) = delete;
  BaseTag& operator=(const BaseTag&) = delete;
};
