#pragma once

#include <cstdint>

struct OggOpusFile;
struct OpusHead;
struct OpusMSDecoder;
struct OpusDecoder;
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

  // Decodes opusfile's packets itself where a link is one Opus stream in channel order
  // (mono or stereo, the usual file): straight on that stream's decoder inside opusfile's
  // multistream one, which gives the very same samples without the multistream layer (in
  // libopus 1.3 that layer sizes its decoders anew on every packet, which asks the
  // processor for its features each time: slow under virtualisation). Other layouts are
  // left to opusfile. Set before Open (off: opusfile decodes every packet, for comparisons).
  bool DecodeStreamsDirectly = true;
  // Packets decoded that way so far.
  int64_t DirectPackets = 0;

  int Link = 0;
  XFile& File;
  OggOpusFile* Handle = nullptr;

  // The packet decoding opusfile calls back (see DecodeStreamsDirectly).
  int DecodePacket(OpusMSDecoder* decoder, void* pcm, const unsigned char* packet, int32_t bytes, int frames,
                   int channels, int format, int link);

 private:
  // The last multistream decoder seen, the link it decoded and its first stream's decoder.
  OpusMSDecoder* Multistream = nullptr;
  int MultistreamLink = -1;
  OpusDecoder* FirstStream = nullptr;
};
