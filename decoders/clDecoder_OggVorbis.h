#pragma once

#include <cstdint>
#include <memory>

#include "decoders/OggStreamEnd.h"
#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"
#include "foundation/net/XFileHTTP.h"

struct OggVorbis_File;
struct vorbis_comment;
class clkVDecoder;

// The body of the built-in decoder module "Ogg Vorbis": Ogg Vorbis files and HTTP
// streams through vorbisfile reading the module's own source, 16-bit or 32-bit float
// output in WAVE channel order, Vorbis comments read into the tag collection and
// written back through the comment-header editor. An Ogg file holding FLAC or Opus is
// handed to the module that decodes ".flac" or ".opus", which this one then drives.
class clDecoder_OggVorbis : public clDecoderBase {
 public:
  // Failed reads in a row after which a stream is taken for broken: vorbisfile skips a
  // damaged part and answers a negative value once for it, so a long run means it
  // cannot get past the damage.
  static constexpr int kMaxFailedReads = 64;
  // What vorbisfile is asked for at a time.
  static constexpr int kReadBytes = 4096;

  explicit clDecoder_OggVorbis(const STNStdReport& report);
  ~clDecoder_OggVorbis() override;

  int Get(const wchar_t* key, STModuleValue* value);
  static int ListTypes(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  // The release name of a known libvorbis vendor text ("Vorbis 1.2.3"), else vendor.
  static XStr EncoderName(const char* vendor);

  XFileHTTP Source;
  // The stream size the seek callback noted for vorbisfile's length measuring; -1 none.
  int64_t RecordedEnd = -1;
  // A read of the source failed since Open.
  bool ReadFailed = false;

 private:
  class Callbacks;
  friend class Callbacks;

  void CloseAll();
  int OpenSubDecoder(STDecoderOpen* request);
  void ReadIDTags();
  void FillProperties();
  int64_t EndFrame() const;
  void HandleDecodeError(int code, bool& failed);
  // At the stream's last block: the warning of a file cut short.
  void CheckStreamEnd();
  int WriteIDTags(const STModuleValue* value);
  // Opens the editor on path, lets edit change its comment record and writes the file
  // anew through a temporary file beside it; true when the file was replaced.
  template <class Edit>
  bool RewriteComments(const wchar_t* path, Edit&& edit);

  std::unique_ptr<OggVorbis_File> Vorbis;
  bool VorbisOpen = false;
  int CurrentSection = -1;
  bool HighQualityRequest = false;
  bool HighQuality = false;
  int64_t ErrorMode = 0;
  bool ErrorReported = false;
  bool Ended = false;
  int Channels = 0;
  long Rate = 0;
  std::unique_ptr<clkVDecoder> SubDecoder;
  bool Delegating = false;
  // How the file ends (local files), and whether its being cut short was reported.
  OggStreamEnd::STResult StreamEnd;
  bool CutShortChecked = false;
};

extern const STDecoderModule kDecoderModule_OggVorbis;
