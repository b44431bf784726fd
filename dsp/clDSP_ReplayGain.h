#pragma once
// clDSP_ReplayGain: the "ReplayGain" effect. It measures every converted track (EBU
// R128 loudness against a target, -18 LUFS unless set, or on request the ReplayGain 1.0
// analysis) and writes "replaygain_track_gain", "replaygain_track_peak" and optionally
// "iTunNORM" into the output's tags, or into the source file itself. The audio passes
// unchanged. In album mode each track also adds its measurement to album files in the
// batch folder (under a lock shared by the batch's processes), and when the batch ends
// the album pass writes the album gain and peak into every output of the batch.

#include <cstdint>
#include <vector>

#include "dsp/ReplayGainAnalysis.h"
#include "dsp/clDSPEffect.h"
#include "dsp/clEbuR128Front.h"
#include "dsp/clTruePeak.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

class NTag;

class clDSP_ReplayGain : public clDSPEffect {
public:
  enum class Method { EbuR128, ReplayGain1 };

  explicit clDSP_ReplayGain(const STNStdReport& report) : clDSPEffect(report, true) {}
  ~clDSP_ReplayGain();

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int PassAudioBlock(STAudioBlock* block);
  int EndConversion(STEncoderBegin* begin);

  // " W W X X 00024CA8 00024CA8 0 0 00024CA8 00024CA8" in eight-digit hex groups.
  static XStr MakeITunNORM(double gain);
  // The album key of a track by the "albummode" value.
  static XStr AlbumKey(int64_t albumMode, const wchar_t* sourcePath, NTag& tags);
  // The album file of a batch, a key and a method.
  static XStr BatchTempFileName(int32_t batch, const wchar_t* key, Method method);
  static XStr BatchFolder(int32_t batch);
  static XStr MatchFileName(int32_t batch);
  // Writes items into a file through the decoder module of its type: up to ten tries,
  // 750 ms apart; the file's times are kept when asked. False when no module takes it.
  static bool WriteTagsInto(const XStr& path, const XMemBuffer& items, bool keepTimes, const STNStdReport& report);

  // Adds a track to its album file and the match file.
  void AccumulateAlbum(const wchar_t* sourcePath, const XStr& key);
  // The album pass over the batch's files.
  void BatchEndConversion(const wchar_t* settings, int32_t batch, const void* files, uint32_t length);

private:
  void FreeMeter();

  int32_t Batch = 0;
  // Settings; album mode and itunnorm hold value + 1, 0 when absent.
  int64_t AlbumMode = 0;
  int64_t ITunNorm = 0;
  bool NoTrackGain = false;
  bool InputIsOutput = false;
  bool NoPreserveDate = false;
  bool DisableClipPrevention = false;
  double Target = -18.0;
  double MaxGain = 25.0;

  Method InUse = Method::EbuR128;
  int Channels = 0;
  float Peak = 0.0f;
  // The true peak of the stream, which the clipping prevention of EBU R128 mode keeps
  // below its ceiling.
  clTruePeak TruePeak;
  clEbuR128Front Front;
  clEbuR128* Meter = nullptr;
  std::vector<float> Floats;
  size_t FloatFill = 0;
  ReplayGainAnalysis Analysis;
  bool AnalysisReady = false;
  XMemBuffer BlockEnergies;
  XMemBuffer OutputTags;
  float Gain = 0.0f;
};

extern const STDSPModule kDSPModule_ReplayGain;
