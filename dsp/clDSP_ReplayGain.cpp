#include "dsp/clDSP_ReplayGain.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/clkVDecoder.h"
#include "engine/pcm/clChannelMixer.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/files/XTempFile.h"
#include "foundation/os/XProcessMutex.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XMD5.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace {

constexpr double kDefaultTarget = -18.0;
constexpr double kDefaultMaxGain = 25.0;
constexpr float kPeakCeiling = -1.0f;
constexpr const wchar_t* kAlbumLock = L"kVAccessAlbGain";

void ReplaceItem(NTag& tags, const wchar_t* name, const XStr& value) {
  tags.DeleteTag(name);
  tags.AddTag(name, value.p);
}

// A whole file into a buffer, or false when it is absent or short.
bool ReadWhole(const XStr& path, XMemBuffer& out) {
  out.used = 0;
  return XPath::Exists(path) && XFile::ReadFile(path.p, out);
}

}  // namespace

clDSP_ReplayGain::~clDSP_ReplayGain() { FreeMeter(); }

void clDSP_ReplayGain::FreeMeter() {
  if (Meter)
    Front.Free(Meter);
}

int clDSP_ReplayGain::Get(const wchar_t* key, STModuleValue* value) { return clDSPEffect::Get(key, value); }

int clDSP_ReplayGain::Set(const wchar_t* key, STModuleValue* value) {
  if (!key || !value)
    return 0;
  if (std::wcscmp(key, L"BatchID") == 0) {
    Batch = value->Choice;
    return 0;
  }
  if (std::wcscmp(key, L"BatchEndConversion") == 0) {
    if (value->Data && value->Choice > 0)
      BatchEndConversion(value->Text1, static_cast<int32_t>(value->InValue), value->Data,
                         static_cast<uint32_t>(value->Choice));
    return 1;
  }
  return 0;
}

int clDSP_ReplayGain::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  const wchar_t* const fn = L"BeginConversion";
  const clDSPArguments args(settings);
  XStr text;
  AlbumMode = args.GetText(L"albummode", text) ? XStr2Number::Str_Int64(text) + 1 : 0;
  ITunNorm = 0;
  if (args.HasFlag(L"itunnorm")) {
    text = L"";
    args.GetText(L"itunnorm", text);
    ITunNorm = XStr2Number::Str_Int64(text) + 1;
  }
  NoTrackGain = args.HasFlag(L"notrackgain");
  InputIsOutput = args.HasFlag(L"inputisoutput");
  NoPreserveDate = args.HasFlag(L"NoPreserveDateModified");
  DisableClipPrevention = args.HasFlag(L"disableclipprev");
  Target = args.GetDouble(L"r128lufs", 0.0);
  if (Target == 0.0)
    Target = kDefaultTarget;
  MaxGain = args.GetDouble(L"maxtgain", 0.0);
  if (MaxGain == 0.0)
    MaxGain = kDefaultMaxGain;

  FreeMeter();
  Floats.clear();
  FloatFill = 0;
  Peak = 0.0f;
  AnalysisReady = false;
  BlockEnergies.used = 0;
  const clWaveFormat format =
      begin && begin->AudioInfo ? clDSPStreamFormat::FormatOf(*begin->AudioInfo) : clWaveFormat();
  Channels = format.GetChannels();
  const uint32_t rate = format.GetSampleRate();
  InUse = Method::EbuR128;
  if (args.HasFlag(L"nor128") && Channels >= 1 && Channels <= 2 && Analysis.Init(static_cast<int32_t>(rate))) {
    InUse = Method::ReplayGain1;
    AnalysisReady = true;
  }
  Analysis.ClearHistogram();
  if (InUse == Method::EbuR128) {
    if (Channels < 1 || rate < 1) {
      Error(L"Error initializing EBU R128", fn);
      return 0;
    }
    try {
      Floats.assign(static_cast<size_t>(Channels) * rate, 0.0f);
      Meter = Front.Init(Report, Channels, rate);
    } catch (...) {
      Error(L"Error allocationg buffer memory", fn);
      return 0;
    }
    if (!Meter) {
      Error(L"Error initializing EBU R128", fn);
      return 0;
    }
    Meter->SetLayout(clChannelMixer::SpeakerMask(format));
    TruePeak.Init(Channels);
  }
  const XStr target = XStr2Number::Double_Str(Target, 2, false);
  Debug(XStr::PrintFStatic(L"\r\nCalculate Trackgain: %s\r\nCalculate Albumgain: %s\r\nR128 Calculation: %s  [%s LUFS]",
                           NoTrackGain ? L"No" : L"Yes", AlbumMode != 0 ? L"Yes" : L"No",
                           InUse == Method::EbuR128 ? L"Yes" : L"No", target.p)
            .p);
  return 1;
}

int clDSP_ReplayGain::PassAudioBlock(STAudioBlock* block) {
  const wchar_t* const fn = L"PassAudioBlock";
  if (!block || !block->Data || block->DataLen == 0)
    return 1;
  if (InUse == Method::EbuR128 && !Meter) {
    Error(L"Invalid EBU R128 state", fn);
    return 0;
  }
  const clWaveFormat format = clDSPStreamFormat::FormatOf(block->Info);
  const uint32_t b = std::max<uint32_t>(1, format.GetBytesPerSample());
  // Whole samples only: a partial one at the end of a block is never read.
  const uint64_t whole = block->DataLen / b;
  const clPCMSamples view(block->Data, format, nullptr);
  const int channels = Channels > 0 ? Channels : 1;
  for (uint64_t i = 0; i < whole; ++i) {
    const double x = ReplayGainAnalysis::ReadSample(view, i);
    Peak = std::max(Peak, static_cast<float>(std::fabs(x)));
    const bool last = block->LastBlock && i + 1 == whole;
    if (InUse == Method::EbuR128) {
      TruePeak.Add(x);
      Floats[FloatFill++] = static_cast<float>(x);
      if (FloatFill >= Floats.size() || last) {
        Front.AddFramesFloat(Meter, Floats.data(), FloatFill / channels);
        FloatFill = 0;
      }
    } else {
      Analysis.AddSample(x, channels);
      if (Analysis.WindowFull() || last)
        Analysis.ProcessWindow();
    }
  }
  return 1;
}

int clDSP_ReplayGain::EndConversion(STEncoderBegin* begin) {
  double gain = 0.0;
  if (InUse == Method::EbuR128) {
    if (!Meter)
      return 1;
    if (!Front.GetBlockEnergies(Meter, BlockEnergies))
      BlockEnergies.used = 0;
    const double loudness = Front.LoudnessGlobal(Meter);
    TruePeak.Flush();
    const float truePeak = static_cast<float>(20.0 * std::log10(TruePeak.Peak()));
    char line[400];
    std::snprintf(line, sizeof line, "Loudness=%.2fLUFS, TruePeak=%.2fLUFS", loudness, truePeak);
    Debug(XStr::FromASCII(line).p);
    FreeMeter();
    gain = Target - loudness;
    if (!DisableClipPrevention && gain + truePeak > kPeakCeiling) {
      const double before = gain;
      gain = kPeakCeiling - truePeak;
      if (Peak != 0.0f) {
        std::snprintf(line, sizeof line,
                      "Warning: Normalisation gain would have resulted in clipping, gain has been reduced to prevent "
                      "this: Loudness=%.2fLUFS, Gain=%.2fdB, Maximum True Peak=%.2fLUFS, True Peak=%.2fLUFS, New "
                      "gain=%.2fdB",
                      loudness, before, -1.0, truePeak, gain);
        Debug(XStr::FromASCII(line).p);
      }
    }
  } else {
    if (!AnalysisReady)
      return 1;
    gain = ReplayGainAnalysis::HistogramGain(Analysis.Histogram());
  }
  const bool silent = Peak == 0.0f;
  if (silent) {
    // A silent track has no loudness to correct: it gets no track items, but still
    // belongs to its album.
    Information(L"Silence track detected, ReplayGain track tag not generated, track gain 0.00dB");
    gain = 0.0;
  } else if (std::isnan(gain)) {
    gain = MaxGain;
  }
  if (gain > MaxGain)
    gain = MaxGain;
  Gain = static_cast<float>(gain);
  if (!begin || begin->Failed != 0)
    return 1;
  // A gain or peak that is not a finite number ("-inf dB") would make players skip the
  // track or play it at full blast: no items rather than such.
  if (!std::isfinite(Gain) || !std::isfinite(Peak)) {
    Information(L"ReplayGain not written: the measured gain or peak is not a finite number");
    return 1;
  }

  const XStr gainText = ReplayGainAnalysis::GainText(Gain);
  const XStr peakText = ReplayGainAnalysis::PeakText(Peak);
  Debug((XStr(L"Track ReplayGain: ") + gainText + L"  Peak: " + peakText).p);
  NTag tags;
  if (begin->Tags && begin->TagsSize > 0)
    tags.FromRawData(begin->Tags, begin->TagsSize);
  const XStr source = begin->InFile ? begin->InFile : L"";
  const XStr key = AlbumKey(AlbumMode - 1, source.p, tags);
  if (InputIsOutput)
    tags.Tags.DeleteAll();
  if (!NoTrackGain && !silent) {
    ReplaceItem(tags, L"replaygain_track_gain", gainText);
    ReplaceItem(tags, L"replaygain_track_peak", peakText);
  }
  if (ITunNorm == 1 && !silent)
    ReplaceItem(tags, L"iTunNORM", MakeITunNORM(Gain));
  OutputTags.used = 0;
  if (!tags.ToRawData(OutputTags))
    OutputTags.used = 0;
  if (AlbumMode != 0 && Batch != 0)
    AccumulateAlbum(source.p, key);
  if (InputIsOutput) {
    if (tags.Count() > 0)
      WriteTagsInto(source, OutputTags, !NoPreserveDate, Report);
  } else {
    begin->Tags = OutputTags.used > 0 ? OutputTags.data : nullptr;
    begin->TagsSize = static_cast<uint32_t>(OutputTags.used);
  }
  return 1;
}

XStr clDSP_ReplayGain::MakeITunNORM(double gain) {
  const double f = std::pow(10.0, -gain / 10.0);
  const auto clamp = [](double v) -> uint32_t {
    if (!(v >= 0))
      return 0;
    return v > 65534.0 ? 65534u : static_cast<uint32_t>(std::trunc(v));
  };
  const XStr w = XStr2Number::DWORD_HexStr(clamp(1000.0 * f));
  const XStr x = XStr2Number::DWORD_HexStr(clamp(2500.0 * f));
  const XStr zero = XStr2Number::DWORD_HexStr(0);
  return XStr(L" ") + w + L" " + w + L" " + x + L" " + x + L" 00024CA8 00024CA8 " + zero + L" " + zero +
         L" 00024CA8 00024CA8";
}

XStr clDSP_ReplayGain::AlbumKey(int64_t albumMode, const wchar_t* sourcePath, NTag& tags) {
  if (albumMode == 1)
    return XStr(L"allsame");
  if (albumMode == 2) {
    const XStr path = sourcePath ? sourcePath : L"";
    const int slash = path.FindCharReverse(L'/');
    return slash > 0 ? path.Left(slash) : XStr();
  }
  XStr key = tags.GetTag(L"album artist");
  key += L"-";
  const XStr disc = tags.GetTag(L"disc");
  if (!disc.IsEmpty())
    key += disc;
  key += tags.GetTag(L"album");
  return key;
}

XStr clDSP_ReplayGain::BatchFolder(int32_t batch) {
  return XTempFile::GetFolder() + L"kV" + XStr2Number::Int_Str(batch);
}

XStr clDSP_ReplayGain::MatchFileName(int32_t batch) { return BatchFolder(batch) + L"/RPGainFNAlbumMatch.tmp"; }

XStr clDSP_ReplayGain::BatchTempFileName(int32_t batch, const wchar_t* key, Method method) {
  const XStr text = key ? key : L"";
  std::vector<uint8_t> units(static_cast<size_t>(text.Length()) * 4);
  for (int i = 0; i < text.Length(); ++i) {
    const uint32_t c = static_cast<uint32_t>(text.p[i]);
    for (int k = 0; k < 4; ++k)
      units[static_cast<size_t>(i) * 4 + k] = static_cast<uint8_t>(c >> (8 * k));
  }
  uint8_t digest[16];
  XMD5::Digest(digest, units.data(), units.size());
  uint64_t first = 0, last = 0;
  for (int k = 7; k >= 0; --k) {
    first = first << 8 | digest[k];
    last = last << 8 | digest[8 + k];
  }
  const int64_t h = static_cast<int64_t>(first ^ last);
  XStr path = BatchFolder(batch) + L"/" + (method == Method::EbuR128 ? L"R128" : L"RPGain") + L"-" +
              XStr2Number::Int64_Str(h) + L".tmp";
  XPath::MakeSafeFileName(path, false, nullptr, true, true);
  return path;
}

bool clDSP_ReplayGain::WriteTagsInto(const XStr& path, const XMemBuffer& items, bool keepTimes,
                                     const STNStdReport& report) {
  clkVDecoder writer;
  if (!clkVDecoder::LoadForFile(path.p, writer, report))
    return false;
  struct timespec times[2] = {};
  const bool haveTimes = keepTimes && XPath::GetTimes(path, times);
  bool written = false;
  for (int attempt = 0; attempt < 10 && !written; ++attempt) {
    if (attempt > 0)
      XSys::SleepMs(750);
    STModuleValue value{};
    value.Choice = static_cast<int32_t>(items.used);
    value.Text1 = path.p;
    value.Data = items.data;
    written = writer.Set(L"IDTags", &value) != 0;
  }
  if (haveTimes)
    XPath::SetTimes(path, times);
  return written;
}

void clDSP_ReplayGain::AccumulateAlbum(const wchar_t* sourcePath, const XStr& key) {
  XProcessMutex lock;
  if (!lock.OpenNamed(kAlbumLock) || lock.LockExclusive() != 0)
    return;
  const XStr albumPath = BatchTempFileName(Batch, key.p, InUse);
  XFile album;
  if (album.Open(albumPath.p, XFile::kRead | XFile::kWrite, XFile::kOpenAlways, false, true)) {
    if (InUse == Method::EbuR128) {
      float albumPeak = Peak;
      if (album.GetSize() >= 4) {
        float stored = 0.0f;
        if (album.Read(&stored, 4, XFile::kFromStart) == 4)
          albumPeak = std::max(stored, Peak);
      }
      const float target = static_cast<float>(Target);
      album.Seek(0, 0);
      album.Write(&albumPeak, 4);
      album.Write(&target, 4);
      album.Seek(0, 1);
      if (BlockEnergies.used > 0)
        album.Write(BlockEnergies.data, static_cast<uint32_t>(BlockEnergies.used));
    } else {
      std::vector<uint32_t> histogram(ReplayGainAnalysis::kBins, 0);
      float stored = 0.0f;
      album.Seek(0, 0);
      bool failed = false;
      if (album.Read(histogram.data(), ReplayGainAnalysis::kHistogramBytes, XFile::kFromCurrent, &failed) ==
          static_cast<int32_t>(ReplayGainAnalysis::kHistogramBytes)) {
        if (album.Read(&stored, 4, XFile::kFromCurrent) != 4)
          stored = 0.0f;
      } else {
        std::fill(histogram.begin(), histogram.end(), 0u);
      }
      for (int i = 0; i < ReplayGainAnalysis::kBins; ++i)
        histogram[i] += Analysis.Histogram()[i];
      const float albumPeak = std::max(stored, Peak);
      album.Seek(0, 0);
      album.Write(histogram.data(), ReplayGainAnalysis::kHistogramBytes);
      album.Write(&albumPeak, 4);
    }
    album.Close();
  }
  const XStr matchPath = MatchFileName(Batch);
  NTag match;
  XMemBuffer bytes;
  if (ReadWhole(matchPath, bytes))
    match.FromRawData(bytes.data, static_cast<int64_t>(bytes.used));
  match.AddTag(sourcePath ? sourcePath : L"", key.p);
  XMemBuffer blob;
  if (match.ToRawData(blob))
    XFile::WriteFile(matchPath.p, blob.data, static_cast<uint32_t>(blob.used));
  lock.Unlock();
}

void clDSP_ReplayGain::BatchEndConversion(const wchar_t* settings, int32_t batch, const void* files,
                                          uint32_t length) {
  const clDSPArguments args(settings);
  XStr text;
  if (!args.GetText(L"albummode", text) || batch == 0)
    return;
  int64_t iTunNorm = 0;
  if (args.HasFlag(L"itunnorm")) {
    text = L"";
    args.GetText(L"itunnorm", text);
    iTunNorm = XStr2Number::Str_Int64(text) + 1;
  }
  double maxGain = args.GetDouble(L"maxtgain", 0.0);
  if (maxGain == 0.0)
    maxGain = kDefaultMaxGain;
  const bool inputIsOutput = args.HasFlag(L"inputisoutput");
  const bool keepTimes = !args.HasFlag(L"NoPreserveDateModified");

  NTag match;
  XMemBuffer bytes;
  if (ReadWhole(MatchFileName(batch), bytes))
    match.FromRawData(bytes.data, static_cast<int64_t>(bytes.used));
  NTag list;
  list.FromRawData(files, length);

  for (int n = 1;; ++n) {
    const XStr prefix = XStr(L"file") + XStr2Number::Int_Str(n) + L"_";
    const STInternalTag* in = list.FindTag((prefix + L"in").p);
    if (!in)
      break;
    const XStr source = in->Value;
    const XStr target = inputIsOutput ? source : list.GetTag((prefix + L"out").p);
    if (list.FindTag((prefix + L"conversionhaderrors").p) || target.IsEmpty() || !XPath::Exists(target) ||
        target.EndsWith(L".IGNORE", true))
      continue;
    const STInternalTag* keyItem = nullptr;
    for (int64_t i = 0; i < match.Count() && !keyItem; ++i) {
      const STInternalTag* item = match.GetAt(i);
      if (item && item->Name.Comparei(source.p) == 0)
        keyItem = item;
    }
    if (!keyItem)
      continue;

    float gain = 0.0f;
    float peak = 0.0f;
    XMemBuffer album;
    const XStr r128 = BatchTempFileName(batch, keyItem->Value.p, Method::EbuR128);
    const XStr rg = BatchTempFileName(batch, keyItem->Value.p, Method::ReplayGain1);
    if (ReadWhole(r128, album) || XPath::Exists(r128)) {
      if (album.used < 8)
        continue;
      float targetLoudness = 0.0f;
      std::memcpy(&peak, album.data, 4);
      std::memcpy(&targetLoudness, album.data + 4, 4);
      const double loudness = clEbuR128Front::LoudnessFromBlockEnergies(album.data + 8, album.used - 8);
      if (loudness == clEbuR128Front::kBadLength)
        continue;
      gain = static_cast<float>(targetLoudness - loudness);
    } else if (ReadWhole(rg, album) || XPath::Exists(rg)) {
      if (album.used < ReplayGainAnalysis::kHistogramBytes + 4)
        continue;
      std::vector<uint32_t> histogram(ReplayGainAnalysis::kBins);
      std::memcpy(histogram.data(), album.data, ReplayGainAnalysis::kHistogramBytes);
      std::memcpy(&peak, album.data + ReplayGainAnalysis::kHistogramBytes, 4);
      gain = ReplayGainAnalysis::HistogramGain(histogram.data());
    } else {
      continue;
    }
    if (std::isnan(gain) || gain > maxGain)
      gain = static_cast<float>(maxGain);
    if (!std::isfinite(gain) || !std::isfinite(peak))
      continue;

    NTag items;
    items.AddTag(L"replaygain_album_gain", ReplayGainAnalysis::GainText(gain).p);
    items.AddTag(L"replaygain_album_peak", ReplayGainAnalysis::PeakText(peak).p);
    if (iTunNorm == 2)
      items.AddTag(L"iTunNORM", MakeITunNORM(gain).p);
    XMemBuffer blob;
    if (items.ToRawData(blob))
      WriteTagsInto(target, blob, keepTimes, Report);
  }
}

extern const STDSPModule kDSPModule_ReplayGain = MakeDSPModule<clDSP_ReplayGain>(L"ReplayGain");
