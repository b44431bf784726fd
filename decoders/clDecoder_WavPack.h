#pragma once

#include <cstdint>
#include <memory>

#include "decoders/clDecoderBase.h"
#include "engine/ModuleRecords.h"
#include "foundation/net/XFileHTTP.h"

struct WavpackContext;
class WavPackReader;

// The body of the built-in decoder module "WavPack": ".wv" files and WavPack streams
// through the WavPack library, with the ".wvc" correction file beside a hybrid file
// when there is one, DSD content passed on as DoP or decoded to PCM, the WAV chunks the
// encoder kept restored as hidden "_riff_" tag items, APEv2 and ID3v1 tags read, APEv2
// tags written and removed.
class clDecoder_WavPack : public clDescribedDecoder<clDecoder_WavPack> {
 public:
  // Values of the DSD mode.
  static constexpr int kDSDFollowSetting = 0;
  static constexpr int kDSDAsDoP = 1;
  static constexpr int kDSDAsPCM = 2;

  explicit clDecoder_WavPack(const STNStdReport& report);
  ~clDecoder_WavPack() override;

  // Get's fixed answers and the type lists.
  static const STDescription& Description();
  int Open(STDecoderOpen* request);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved);
  int SetPosition(int64_t frame);

  // The correction file that belongs beside a ".wv" file: its name with the extension
  // of its last component replaced by ".wvc".
  static XStr CorrectionFileName(const wchar_t* name);

  // Number of failed unpack calls in this Open.
  int32_t ErrorCount = 0;
  XFileHTTP MainFile;
  XFileHTTP CorrectionFile;
  WavpackContext* Context = nullptr;
  // The library's output: one 32-bit value per sample and channel.
  XMemBuffer SampleBuffer;
  int DSDMode = kDSDFollowSetting;
  bool IsDSD = false;
  bool IsDoP = false;
  // The chunks of the stored WAV header, as "'fmt ' 16 bytes,  'LIST' 1.2 KB".
  XStr RiffChunks;

 private:
  friend class clDescribedDecoder<clDecoder_WavPack>;

  int SetOption(const wchar_t* key, STModuleValue* value);
  void CloseAll();
  bool SetUpFormat();
  void ReadWrapper();
  int WalkChunks(const uint8_t* bytes, uint64_t count, int number, bool header);
  bool UseStoredFormat(const uint8_t* payload, uint32_t size);
  void FillProperties();
  int32_t BitRate() const;
  int64_t EndFrame() const;
  int64_t FramesToMs(int64_t frames) const;
  void ConvertSamples(uint32_t frames);
  void PackDoP(uint32_t frames);
  // Says once that the stream ended before the length the file states (end: the last
  // frame wanted).
  void ReportCutShort(int64_t end);

  std::unique_ptr<WavPackReader> MainReader;
  std::unique_ptr<WavPackReader> CorrectionReader;
  int LibraryMode = 0;
  int LibraryChannels = 0;
  int LibraryBytesPerSample = 0;
  uint32_t LibraryRate = 0;
  bool FloatSamples = false;
  bool CRCReported = false;
  bool CutShortReported = false;
  // DoP marker of the next output frame; every block starts again at 0x05.
  uint8_t NextMarker = 0x05;
};

// True when the file decodes completely without an error; the WavPack encoder checks
// what it has just written with it. DSD files do not open here and fail the check.
bool WavPackVerifyFile(const wchar_t* fileName);

extern const STDecoderModule kDecoderModule_WavPack;
