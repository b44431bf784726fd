#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/ModuleRecords.h"
#include "foundation/text/XStr.h"
#include "tags/ui/KVTag.h"

// What the views know of one audio file without starting the converter: its format
// and length, its tags and properties and the display name of its format, read in the
// application's own process through the decoder module that takes the file's
// extension. The module is loaded, asked and destroyed within one read; nothing stays
// open. A record can also be made for an audio-CD track or from tags already in hand.
class KVMediaFileInfo {
public:
  using Ptr = std::shared_ptr<KVMediaFileInfo>;

  // Ticks of lastModified: 100 ns since 1 January 1601 (UTC).
  static constexpr uint64_t fileTime1Second() { return 10000000; }
  // The tick count of a Unix time in whole seconds.
  static constexpr uint64_t fileTimeFromUnixSeconds(int64_t seconds) {
    return static_cast<uint64_t>(seconds) * fileTime1Second() + 116444736000000000ull;
  }
  static uint64_t fileTimeNow();

  // Empty tags and properties, no format.
  KVMediaFileInfo();

  // --- making records ---
  // Null when no decoder takes the file or its Open fails.
  static Ptr readFromFile(const XStr& path);
  // As readFromFile, but an empty record instead of null.
  static Ptr infoForFile(const XStr& path);
  // As infoForFile, with every hidden item and every item with data removed from the
  // tags (pictures, the CD table of contents, carried chunks).
  static Ptr readLiteInfoFromFile(const XStr& path);
  static Ptr empty();
  // A record holding these very objects (not copies).
  static Ptr infoWithIDTag(KVTag::Ptr tags, KVTag::Ptr props, const XStr& path);
  static Ptr infoWithIDTag(KVTag::Ptr tags, const XStr& path);
  // An audio-CD track of that many CD frames (75 a second): 16-bit stereo at 44.1 kHz
  // as a WAVE extensible format, the tags copied, the property "codec" = "CDDA".
  static Ptr cddaInfoWithLengthFrames(uint64_t frames, const KVTag* tags);

  // --- reading ---
  // Remembers the path and reads the file; false when that fails.
  bool initWithFile(const XStr& path);
  // The modification time, then readAudioInfo.
  bool readInfoInternal();
  // Opens the file's decoder for its format, tags and properties and keeps the
  // answers; false when no decoder takes the file or Open fails (a C++ exception
  // thrown by Open is logged and counts as failure).
  bool readAudioInfo();

  // A new record with the same path, format name, audio information and time, and
  // copies of the tags and properties.
  Ptr copy() const;

  const STkVAudioInfo* AudioInfo() const { return &mAudioInfo; }
  int64_t lengthMS() const { return mAudioInfo.Lengthmsec; }
  // Kilobits per second, rounded to the nearest.
  int64_t bitRate() const { return (static_cast<int64_t>(mAudioInfo.bps) + 500) / 1000; }
  const XStr& formatName() const { return mFormatName; }
  uint64_t lastModified() const { return mLastModified; }
  const XStr& url() const { return mURL; }
  const KVTag::Ptr& IDTags() const { return mIDTags; }
  const KVTag::Ptr& MediaProps() const { return mAudioProps; }
  // The facade never marks tags read-only.
  bool IDTagsReadOnly() const { return mIDTagsReadOnly; }

  std::optional<XStr> getIDTagValueOf(const wchar_t* name) const;
  std::optional<XStr> getAudioPropsValueOf(const wchar_t* name) const;

private:
  STkVAudioInfo mAudioInfo{};
  KVTag::Ptr mIDTags;
  KVTag::Ptr mAudioProps;
  XStr mFormatName;
  XStr mURL;
  bool mIDTagsReadOnly = false;
  uint64_t mLastModified = 0;
};
