#pragma once

#include <cstdint>

#include "decoders/clDecoderBase.h"
#include "decoders/clMpegFeedDecoder.h"
#include "engine/ModuleRecords.h"
#include "engine/pcm/clAudioBuffer.h"
#include "foundation/files/XFileImage.h"
#include "foundation/net/XFileHTTP.h"
#include "tags/STID3v2Overrides.h"

class NTag;
class TagID3v2;
class TagID3v1;

// The body of the built-in decoder module "MP3-mpeg123": MPEG audio (Layers I to III)
// from local files, http streams (also streams named by a .pls or .m3u playlist) and
// packets a caller feeds (MPEG audio inside a WAV file). Output is 16, 24 or 32-bit
// integer or 32-bit float, with optional dither. Tags are read from APEv2, ID3v2 and
// ID3v1 (the first having a field wins) and written back in the kinds the file has, or
// in the kinds the "Tagging" settings choose for a file without tags. Decoding is
// clMpegFeedDecoder's.
class clDecoder_MP3 : public clDecoderBase {
 public:
  // Playlist addresses followed before a stream is opened.
  static constexpr int kMaxPlaylistRedirects = 2;
  // A response larger than this is the stream itself, not a playlist naming it.
  static constexpr int64_t kMaxPlaylistBytes = 16384;

  explicit clDecoder_MP3(const STNStdReport& report);
  ~clDecoder_MP3() override;

  int Get(const wchar_t* key, STModuleValue* value);
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  // The name to open for name: the stream a playlist at an http address names (after
  // at most kMaxPlaylistRedirects further playlists), or name itself. Empty when the
  // playlist names no stream or the redirects do not end.
  XStr ResolveStreamPlaylist(const XStr& name);
  // Whether the collection holds anything an ID3v1 tag cannot keep; v10 for ID3v1.0
  // (a comment of 30 characters instead of 28).
  static bool TagsExceedID3v1(const NTag& tags, bool v10);
  // The quality text for an average bit rate (bit/s) and the stream's layer.
  static XStr GuessAudioQuality(int32_t averageBitrate, int channels, bool vbr, uint32_t layer,
                                const XStr& encoderText);
  // The "Encoder Settings" text of a LAME preset (410..500, 1000..1015), empty for others.
  static XStr LamePresetText(uint32_t preset);

  XFileHTTP Source;
  // The start and end of a local source while Open reads its tags and headers: their
  // readers take their bytes from it instead of each reading the file again.
  XFileImage SourceImage;
  clMpegFeedDecoder Decoder;
  clAudioBuffer PacketBlock;
  bool PacketMode = false;
  bool HighestQuality = false;
  STID3v2Overrides Overrides;

 private:
  void CloseAll();
  void ReadIDTags();
  void ReadIDTagsFromMpeg123DecoderMemory();
  void ApplyID3v2Options(TagID3v2& tag, bool writing) const;
  void AddLameReplayGain();
  void FillAudioProps();
  XStr MpegTechnicalText() const;
  int WriteIDTags(const STModuleValue* value);
  int DecodePacketBlock(STAudioBlock* block);
  void FillBlockInfo(STAudioBlock* block, int32_t bitrate);
  int64_t DecodedPositionMs() const;

  XStr OptionsText;
  int OutputChoice = clMpegFeedDecoder::kOutput16;
};

extern const STDecoderModule kDecoderModule_MP3;
