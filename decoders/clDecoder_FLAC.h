#pragma once

#include <cstdint>
#include <memory>

#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/net/XFileHTTP.h"
#include "tags/NTag.h"

// The body of the built-in decoder module "FLAC": native FLAC and Ogg FLAC, from local
// files and HTTP streams, through libFLAC's stream decoder reading the module's own
// source. Frames are decoded one at a time into a frame buffer and handed out in blocks
// of 500 ms; the STREAMINFO MD5 (or, without one, the sample count) is checked at Close.
// Vorbis comments and pictures of the metadata become the file's tags.
struct FLAC__Metadata_Chain;
class XFile;

class clDecoder_FLAC : public clDecoderBase {
 public:
  // The direction of MapFieldName.
  static constexpr bool kToComments = true;
  static constexpr bool kFromComments = false;
  // One decoded frame at most: 65535 samples x 8 channels x 4 bytes, with room to spare.
  static constexpr uint64_t kFrameBufferBytes = 8388480;
  // Empty frame decodes in one block before the stream is taken for broken.
  static constexpr int kMaxEmptyDecodes = 100;

  explicit clDecoder_FLAC(const STNStdReport& report);
  ~clDecoder_FLAC() override;

  int Get(const wchar_t* key, STModuleValue* value);
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  // Field names between the tag collection and Vorbis comments, under the FLAC
  // mapping settings.
  static void MapFieldName(XStr& name, bool toComments);
  // The entries of one VORBIS_COMMENT block (each "NAME=value", raw bytes) into
  // comments; METADATA_BLOCK_PICTURE entries into pictures. Returns the number of values
  // that held bytes that are not UTF-8 (kept whole, see tags/TagValueText.h).
  static int ReadVorbisComments(const uint8_t* const* entries, const uint32_t* lengths, uint32_t count,
                                 NTag& comments, NTag& pictures);
  // One picture item "_albumart_<n>_<type>[<subdesc><description>]" into pictures.
  static void AddPicture(NTag& pictures, uint32_t type, const XStr& description, const uint8_t* data,
                         uint64_t length);
  // A METADATA_BLOCK_PICTURE value: base64 of a picture record. A record that fails its
  // checks adds nothing.
  static bool AddPictureFromComment(NTag& pictures, const char* base64, uint64_t length);

  // --- writing tags (native FLAC only) ---
  // Set("IDTags"): the blob's tags over the file's present ones; true on success.
  int WriteIDTags(const STModuleValue* value);
  // Rebuilds the file's comment block (and its pictures when they changed) from
  // newTags; oldTags are the tags the file holds now.
  bool WriteTagsToFile(XFile& file, NTag& newTags, const NTag& oldTags);
  // Deletes every PICTURE block ("*") or the one an album-art item name numbers.
  bool DeletePictureBlocks(XFile& file, const wchar_t* which);
  // Writes the chain back: in place when the padding holds the change, otherwise into a
  // new file beside the original that then replaces it.
  bool WriteChain(XFile& file, FLAC__Metadata_Chain* chain);

  class Stream;
  friend class Stream;

  XFileHTTP Source;
  bool Decoding = false;
  bool CheckAtClose = false;
  bool ReadError = false;
  bool EndOfStream = false;
  // The source has no more bytes; libFLAC may still hold frames read from it.
  bool SourceAtEnd = false;
  bool Stop = false;
  bool IsOgg = false;
  // The stream had a STREAMINFO block. A stream cut out of a file (starting at a frame
  // header) has none: its shape then comes from the first frame, and there is neither a
  // length nor an MD5 signature to check against.
  bool HaveStreamInfo = false;
  // Set while the first frame of such a stream is decoded to learn its shape.
  bool ShapeFromFrame = false;
  uint64_t TotalSamples = 0;
  uint32_t BitsPerSample = 0;
  uint32_t Channels = 0;
  uint32_t SampleRate = 0;
  int64_t LengthMs = 0;
  int64_t PositionMs = 0;
  uint8_t MD5[16] = {};
  XStr EncoderText;
  int32_t CollectedCount = 0;
  // Lost syncs not yet followed by a frame.
  int32_t PendingLostSync = 0;
  int32_t ReportedCount = 0;
  // The damaged metadata block of this file was reported (once per file).
  bool ReportedBadMetadata = false;
  int64_t CurrentSample = 0;
  int64_t DecodedCount = 0;
  // The stream position just after the last frame decoded (its first sample plus its
  // length): where a stream that ends early stopped, whatever frames were lost before.
  int64_t StreamReached = 0;
  // The stream ended before the length STREAMINFO states: the file is cut short, and
  // its signature, which covers every sample, cannot match what was there.
  bool CutShort = false;
  // One decoded frame; used counts its bytes and position the next byte to hand out.
  XMemBuffer FrameBuffer;
  NTag Comments;
  NTag Pictures;

 private:
  void CloseStream(bool report);
  void ReadIDTags();
  void FillProperties();
  int64_t EndSample() const;
  // At the stream's end: says once that it ended before its stated length.
  void CheckCutShort();
  // Counts and lists the lost syncs a frame followed.
  void CollectLostSync();
  int64_t ToMs(int64_t sample) const;
  // The tags the file at name holds now, read by a second instance.
  bool ReadPresentTags(const wchar_t* name, NTag& tags) const;

  std::unique_ptr<Stream> Decoder;
};

extern const STDecoderModule kDecoderModule_FLAC;
