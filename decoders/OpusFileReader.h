#pragma once

#include <cstdint>

struct OggOpusFile;
struct OpusHead;
struct OpusTags;
class XFile;

// One opusfile handle over a local file of the program's file layer. Reads end at the
// end of the link that was current when the file was opened: the later links of a
// chained file may differ in channels and rate, which one output format cannot follow.
class OpusFileReader {
 public:
  explicit OpusFileReader(XFile& file);
  ~OpusFileReader();
  OpusFileReader(const OpusFileReader&) = delete;
  OpusFileReader& operator=(const OpusFileReader&) = delete;

  // False when opusfile does not take the file.
  bool Open();
  void Free();
  bool IsOpen() const { return Handle != nullptr; }

  // Decodes into buffer (room for samples values of all channels); the values decoded
  // (frames x channels), 0 at the end of the link. A decoding error sets error and
  // answers 0.
  int Read16(int16_t* buffer, int samples, bool& error);
  int ReadFloat(float* buffer, int samples, bool& error);

  // Frames of the link at 48000 Hz after the pre-skip; -1 when not known.
  int64_t Total() const;
  bool Seek(int64_t frame);
  int32_t Bitrate() const;
  int32_t BitrateInstant();
  const OpusHead* Head() const;
  int ChannelCount() const;
  // Links of a chained file (1 for a plain one).
  int LinkCount() const;
  const OpusTags* Tags() const;

  int Link = 0;
  XFile& File;
  OggOpusFile* Handle = nullptr;
};
