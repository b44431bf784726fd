#pragma once

#include <cstdint>
#include <memory>

#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"
#include "foundation/net/XFileHTTP.h"

struct mpc_demux_t;
struct mpc_reader_t;

// The body of the built-in decoder module "Musepack": ".mpc", ".mpp" and ".mp+" files and
// Musepack streams over http through libmpcdec (stream versions 7 and 8), read through the
// library's reader callbacks over the project's file layer. ReplayGain comes from the
// stream header only; APEv2 and ID3v1 tags are read, APEv2 tags written and removed, and
// the ReplayGain fields of a version 7 stream header rewritten in place.
class clDecoder_Musepack : public clDescribedDecoder<clDecoder_Musepack> {
 public:
  // The marker of a ReplayGain value that is not given: its header field stays as it is.
  static constexpr double kNoValue = -123.0;

  // What Open copies from the library's stream information.
  struct STStreamInfo {
    uint32_t SampleRate = 0;
    uint32_t Channels = 0;
    uint32_t StreamVersion = 0;
    uint32_t Bitrate = 0;
    double AverageBitrate = 0;
    bool MidSide = false;
    // The ReplayGain words as the library states them for either stream version: gain
    // as 256 x (64.82 - dB), peak as 256 x 20 x log10(peak x 32767).
    uint16_t GainTitle = 0;
    uint16_t GainAlbum = 0;
    uint16_t PeakTitle = 0;
    uint16_t PeakAlbum = 0;
    bool TrueGapless = false;
    uint64_t Samples = 0;
    uint64_t BeginSilence = 0;
    XStr Encoder;
    XStr Profile;
  };

  explicit clDecoder_Musepack(const STNStdReport& report);
  ~clDecoder_Musepack() override;

  // Get's fixed answers and the type lists.
  static const STDescription& Description();
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

  // The ReplayGain fields of a version 7 stream header at the start of the file: track
  // and album gain in dB, track and album peak as linear factors; kNoValue leaves a
  // field as it is. Only an existing file is opened. True when the file was read (and,
  // for a version 7 header, written back); any other file is left alone and also
  // answers true. False when the file does not open for reading and writing or the
  // header cannot be written.
  static bool WriteSV7Header(const wchar_t* fileName, double trackGain, double albumGain, double trackPeak,
                             double albumPeak);

  // The reader callbacks handed to libmpcdec: the instance's source file, at the
  // library's 32-bit offsets.
  static int32_t ReadCallback(mpc_reader_t* reader, void* buffer, int32_t size);
  static uint8_t SeekCallback(mpc_reader_t* reader, int32_t offset);
  static int32_t TellCallback(mpc_reader_t* reader);
  static int32_t GetSizeCallback(mpc_reader_t* reader);
  static uint8_t CanSeekCallback(mpc_reader_t* reader);

  XFileHTTP File;
  STStreamInfo Stream;
  // The stream's length in samples: the library's sample count less its beginning
  // silence.
  int64_t TotalSamples = 0;
  bool EndOfStream = false;
  bool HighestQuality = false;
  // The option text of the PCM writer; empty means plain rounding.
  XStr DitherOption;

 private:
  friend class clDescribedDecoder<clDecoder_Musepack>;

  int SetOption(const wchar_t* key, STModuleValue* value);
  struct STLibrary;

  void CloseAll();
  void ReadIDTags();
  void AddReplayGain();
  void FillAudioProps();
  bool SetUpOutput();
  int WriteIDTags(const STModuleValue* value);
  int64_t EndSample() const;

  std::unique_ptr<STLibrary> Library;
  int64_t FileSize = 0;
};

extern const STDecoderModule kDecoderModule_Musepack;
