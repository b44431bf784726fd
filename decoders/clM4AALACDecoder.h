#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"
#include "foundation/containers/XMemBuffer.h"

class LibavCodec;
class clSSRCWorkers;
class clDecoderBase;
class clM4AFile;
class clWaveFormat;
class XStrList;

// The Apple Lossless path of the M4A module: the ALAC track of an MP4 file decoded one
// MP4 sample (one ALAC packet) at a time by libavcodec's "alac" decoder, whose
// configuration is the track's magic cookie. libavcodec already hands multichannel audio
// out in WAVE channel order, so the packets are only interleaved, never reordered.
// Packets stand alone (no state runs from one to the next), so the packets of a block are
// read in order, decoded side by side by a decoder per thread, and put together in order.
class clM4AALACDecoder {
 public:
  // One packet never decodes to more than this many bytes (Open refuses streams whose
  // frame length would), and a block decodes a packet only while this much room is left.
  static constexpr uint32_t kMaxPacketOutput = 0x20000;
  static constexpr uint32_t kPacketBufferBytes = 0x60000;

  clM4AALACDecoder();
  ~clM4AALACDecoder();
  clM4AALACDecoder(const clM4AALACDecoder&) = delete;
  clM4AALACDecoder& operator=(const clM4AALACDecoder&) = delete;

  // A track of the file carries Apple Lossless.
  static bool HasALACTrack(const clM4AFile& file);

  // Finds the first ALAC track and makes the decoder; false when the stream cannot be
  // decoded (the information line naming why has gone to report, except when the file
  // has no ALAC track or its configuration cannot be read).
  bool Open(clM4AFile* file, const STNStdReport& report, uint32_t& bits, uint32_t& channels, uint32_t& sampleRate,
            int64_t& length);
  // Fills buffer with whole packets; false after an error that ends decoding.
  bool DecodeBlock(STAudioBlock* block, XMemBuffer& buffer, const clWaveFormat& format, bool ignoreErrors,
                   XStrList& collectedErrors);
  // The next block starts at frame (clamped to the length).
  void SetPosition(uint64_t frame);
  // "Encoder", "Audio Quality", "Sample Count", "ID Tag", "Contains" and "Gapless" into
  // the module's property list.
  void FillAudioProps(clDecoderBase& module) const;
  // Frees the decoder; the object may be opened again.
  void Close();

  // Bytes the largest packet buffer holds now: never more than kPacketBufferBytes.
  uint64_t PacketBufferSize() const;
  // Packets decoded side by side at most: the decoders (and threads) a stream gets.
  static constexpr int kMaxParts = 4;
  // Packets read ahead for one round of decoding at most.
  static constexpr size_t kMaxBatch = 32;

  uint32_t Channels = 0;
  uint32_t BitDepth = 0;
  uint32_t SampleRate = 0;
  uint32_t FrameLength = 0;
  uint64_t Track = 0;
  uint32_t PacketIndex = 0;
  uint32_t PacketCount = 0;
  uint64_t Skip = 0;
  int64_t Length = 0;
  int64_t FramesDelivered = 0;

 private:
  uint32_t BytesPerFrame() const;
  // Decodes packet with codec to out (room for FrameLength frames); the frames written,
  // or -1 when the packet is damaged. Runs on any of the decoding threads.
  int64_t DecodePacket(LibavCodec& codec, const XMemBuffer& packet, uint8_t* out) const;
  void Corrupt(bool ignoreErrors, XStrList& collectedErrors) const;

  clM4AFile* File = nullptr;
  STNStdReport Report;
  // One per packet of a round; the first is kept from Open on.
  std::vector<XMemBuffer> Packets;
  // A decoder per thread; the first runs on the calling thread.
  std::vector<std::unique_ptr<LibavCodec>> Codecs;
  std::unique_ptr<clSSRCWorkers> Workers;
};
