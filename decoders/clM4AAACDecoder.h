#pragma once

#include <cstdint>
#include <memory>

#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

class clDecoderBase;
class clFDKAACDecoder;
class clM4AFile;
class clWaveFormat;
class NTag;
class XStrList;

// The AAC path of the M4A module: the first "mp4a" track of an MP4 file decoded one MP4
// sample (one access unit) at a time, the encoder delay and padding trimmed (by the
// iTunes "iTunSMPB" value, else by the track's edit list), 16-bit decoded samples widened
// to the output's bit depth (or the decoder's float samples for float output), seeking by
// the track's time table, and the AAC property items.
class clM4AAACDecoder {
 public:
  // Bytes of one decoded frame at most: 2048 frames of 8 channels at 32 bits.
  static constexpr uint32_t kMaxFrameOutput = 2048u * 8u * 4u;

  clM4AAACDecoder();
  ~clM4AAACDecoder();
  clM4AAACDecoder(const clM4AAACDecoder&) = delete;
  clM4AAACDecoder& operator=(const clM4AAACDecoder&) = delete;

  // A track carries AAC: codec "mp4a" with object type 0x40 (MPEG-4 audio) or 0x66 to
  // 0x68 (MPEG-2 AAC main, LC, SSR).
  static bool HasAACTrack(const clM4AFile& file);

  // Starts over on file: the decoder closed, the counters cleared, no track, the gapless
  // value read from tags. Always true.
  bool Init(clM4AFile* file, NTag& tags, const STNStdReport& report);
  // The first "mp4a" track; false when there is none.
  bool SelectTrack();
  // Makes the decoder and describes the stream; false when it cannot be described (the
  // error line has gone out). A decoder that cannot be made leaves the description to
  // the container, and decoding then fails.
  bool ReadAACAttributes(uint32_t& channels, uint32_t& sampleRate, int64_t& length, int64_t fileSize);
  // Fills buffer (its size is the capacity) with whole decoded frames at format's bit
  // depth; false after an error that ends decoding.
  bool DecodeBlock(STAudioBlock* block, XMemBuffer& buffer, const clWaveFormat& format, bool ignoreErrors,
                   XStrList& collectedErrors);
  // The next block starts at frame (clamped to the length).
  void SetPosition(uint64_t frame);
  // "Audio Quality", "Encoder", "Sample Count", "ID Tag", "Contains" and "Gapless" into
  // the module's property list, from a second decoder on the same file.
  void FillAudioProps(clDecoderBase& module);
  void Close();

  // "Very High  (Lossy)" ... "Low  (Lossy)" from the bit rate per channel, weighted for
  // HE-AAC, SBR and PS.
  static const wchar_t* QualityText(uint32_t bitRate, bool sbr, bool ps, uint32_t channels, bool objectType5);
  // "AAC (LC)", "AAC (HE) SBR PS", ...; empty for an object type without a name.
  static XStr ProfileText(uint32_t objectType, bool sbr, bool ps);
  // The delay (field 1) and the frame count (field 3) of an "iTunSMPB" text; false when
  // the count is 0 (no gapless value).
  static bool ParseGapless(const XStr& value, uint64_t& delay, uint64_t& count);
  // Samples read before a stream is given up as giving no frame: the first packets of a
  // stream may hold no audio (a fill element only).
  static constexpr int64_t kProbeSamples = 16;

  static constexpr uint64_t kNone = ~uint64_t{0};

  uint32_t TimeScale = 0;
  uint32_t SampleRate = 0;
  bool LastBlockFlag = false;
  int64_t SampleIndex = 0;
  int64_t SampleCount = 0;
  uint32_t LengthMs = 0;
  uint32_t BitRate = 0;
  int64_t FramesDelivered = 0;
  int64_t Length = 0;
  int64_t Track = -1;
  uint64_t Delay = 0;
  uint64_t GaplessCount = kNone;
  uint64_t Skip = 0;
  uint64_t Remaining = kNone;
  bool SBR = false;
  bool PS = false;
  uint32_t ObjectType = 0;
  uint32_t Channels = 0;
  std::unique_ptr<clFDKAACDecoder> Decoder;

 private:
  bool CreateDecoder();
  // Decodes one MP4 sample; the bytes the decoder took, 0 on any failure or when the
  // sample gave no frame (then noFrame is set: no damage, just no audio).
  uint32_t DecodeSample(int64_t index, bool* noFrame = nullptr);
  void Corrupt(bool ignoreErrors, XStrList& collectedErrors);

  clM4AFile* File = nullptr;
  NTag* TagList = nullptr;
  STNStdReport Report;
  XMemBuffer SampleBuffer;
  bool DecoderReady = false;
  // The last sample read lay past the end of the file.
  bool BeyondEnd = false;
  // A decoded frame that did not fit in the last block goes first into the next one:
  // frames are added only while the buffer has room for all of them.
  bool Pending = false;
  uint32_t PendingFirst = 0;
  uint32_t PendingCount = 0;
};
