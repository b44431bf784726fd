// Where the block loop's audio comes from: the decoder module, raw PCM on standard
// input, or the file into which the DSP chain was pre-rendered because an effect needs
// the whole audio at once.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/NStdReport.h"
#include "engine/transmuter/clTransmuter.h"
#include "foundation/os/XFdWaitSet.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/os/XSys.h"

namespace {

constexpr uint32_t kIdleSleepMs[5] = {0, 0, 25, 25, 50};
// Rendered audio moves in blocks of this length, so sources of any length need only
// constant memory.
constexpr int64_t kRenderBlockMs = 500;

// The format part of a block: the whole extensible record when the format is one, else
// the plain record with its cbSize.
void CopyFormat(const clWaveFormat& format, tWAVEFORMATEXTENSIBLE& target) {
  std::memset(&target, 0, sizeof target);
  const size_t bytes = format.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX);
  std::memcpy(&target, format.Get(), bytes);
  if (!format.IsExtensible())
    target.Format.cbSize = format.GetCbSize();
}

// A descriptor from the module records: the extensible part counts only when the tag
// says so and cbSize holds it.
clWaveFormat FormatOf(const STkVAudioInfo& info) {
  const tWAVEFORMATEX& head = info.WFXEx.Format;
  const bool extensible = head.wFormatTag == kWaveFormatExtensible && head.cbSize >= kWaveFormatExtensionSize;
  clWaveFormat format(&info.WFXEx, extensible ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  if (!extensible)
    format.SetCbSize(0);
  return format;
}

// The samples of type T in length bytes that are not finite numbers, set to 0; the count.
// The bytes need not be aligned for T: runs of samples move through memcpy.
template <typename T>
uint64_t ClearNonFinite(uint8_t* bytes, size_t length) {
  constexpr size_t kRun = 256;
  T run[kRun];
  uint64_t cleared = 0;
  for (size_t at = 0; at + sizeof(T) <= length;) {
    const size_t count = std::min(kRun, (length - at) / sizeof(T));
    std::memcpy(run, bytes + at, count * sizeof(T));
    const uint64_t before = cleared;
    for (size_t i = 0; i < count; ++i) {
      if (!std::isfinite(run[i])) {
        run[i] = 0;
        ++cleared;
      }
    }
    if (cleared != before)
      std::memcpy(bytes + at, run, count * sizeof(T));
    at += count * sizeof(T);
  }
  return cleared;
}

// Float sources are the only ones whose samples can be NaN or infinite, and one such
// sample does lasting harm downstream: it stays in every filter's state (resampler,
// low-pass, equaliser, loudness meter) and comes out as up to a quarter second of
// full-scale noise or as a gain of "-inf dB", and a NaN becomes -32768 on its way to
// integers. They enter the chain here, once, and become silence. Returns how many.
uint64_t ClearNonFiniteSamples(STAudioBlock& block) {
  const clWaveFormat format = FormatOf(block.Info);
  if (format.GetFormatTag() != kWaveFormatIEEEFloat)
    return 0;
  uint8_t* bytes = static_cast<uint8_t*>(block.Data);
  if (format.GetBitsPerSample() == 32)
    return ClearNonFinite<float>(bytes, block.DataLen);
  if (format.GetBitsPerSample() == 64)
    return ClearNonFinite<double>(bytes, block.DataLen);
  return 0;
}

int64_t BytesToMsOf(const tWAVEFORMATEX& format, int64_t bytes) {
  const int64_t perSecond = static_cast<int64_t>(format.nSamplesPerSec) * format.nBlockAlign;
  return bytes * 1000 / (perSecond == 0 ? 1 : perSecond);
}

}  // namespace

void clTransmuter::IdleBackOff(int& idleCount) {
  if (idleCount < 4)
    ++idleCount;
  if (kIdleSleepMs[idleCount] > 0)
    XSys::SleepMs(kIdleSleepMs[idleCount]);
}

bool clTransmuter::OpenDecoder(STDecoderOpen& open) {
  NStdReport::TraceIn(Report, L"OpenDecoder");
  if (InputFd == -1 || InputFd == 0)
    InputPipe.AttachStdin();
  else
    InputPipe.AttachFDs(InputFd, 0);
  if (InputPipe.ReadEnd.Fd < 0) {
    ReportError(L"Error: Cannot open StdInput for audio reading.", L"OpenDecoder");
    return false;
  }
  XStr value;
  const int64_t rate = GetOption(L"sourcefreq", value) ? XStr2Number::Str_Int64(value) : -1;
  const int64_t channels = GetOption(L"sourcechannels", value) ? XStr2Number::Str_Int64(value) : 0;
  const int64_t bits = GetOption(L"sourcebits", value) ? XStr2Number::Str_Int64(value) : 0;
  const bool isFloat = HasOption(L"sourceisfloat");
  const int64_t lengthMs = GetOption(L"sourcelength", value) ? XStr2Number::Str_Int64(value) : 0;
  if (rate == -1) {
    ReportError(L"Error: RIFF WAVE StdInput not supported yet.", L"OpenDecoder");
    return false;
  }
  // Raw PCM has nothing to check it against; numbers no sound card or file uses would
  // only make frames of nonsense sizes.
  if (rate <= 0 || rate > 10000000 || channels <= 0 || channels > 255 || bits <= 0 || bits > 64 || bits % 8 != 0) {
    ReportError(L"Error: Unsupported StdInput audio format.", L"OpenDecoder");
    return false;
  }
  InputFormat.SetPCM(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), static_cast<uint16_t>(bits));
  if (isFloat)
    InputFormat.SetFormatTag(kWaveFormatIEEEFloat);

  open.FileName = L"-";
  std::memcpy(&open.AudioInfo.WFXEx, InputFormat.Get(), sizeof(tWAVEFORMATEX));
  open.AudioInfo.bps = static_cast<int32_t>(channels * rate * bits);
  open.AudioInfo.Lengthmsec = lengthMs;
  open.AudioInfo.FileSize = InputFormat.MsToBytes(lengthMs);

  if (GetOption(L"idtags", value)) {
    Debug((XStr(L"Reading StdIn Tmp File IDTags: ") + value).p);
    XFile tags;
    if (tags.Open(value.p, XFile::kRead, XFile::kOpenExisting)) {
      const int64_t size = tags.GetSize();
      // A tag blob counts its items and sizes in 32 bits.
      if (size > 0 && size < 0x7FFFFFFF && InputTags.Alloc(static_cast<uint64_t>(size))) {
        bool failed = false;
        const int32_t got = tags.Read(InputTags.data, static_cast<uint32_t>(size), XFile::kFromStart, &failed);
        if (failed || got != size) {
          InputTags.Free();
        } else {
          InputTags.used = static_cast<uint64_t>(size);
          open.Tags = InputTags.data;
          open.TagsSize = static_cast<uint32_t>(size);
        }
      }
    }
    Debug(L"Read");
  }
  Debug((XStr(L"Using StdInput WFX:") + InputFormat.Dump()).p);
  NStdReport::TraceOut(Report, L"OpenDecoder");
  return true;
}

bool clTransmuter::DecodeAudioBlock(STAudioBlock& block) {
  if (RenderedReader.Fd >= 0)
    return ReadRenderedBlock(block);
  if (StandardInputMode) {
    const bool read = ReadStandardInputBlock(block);
    if (read && block.Data && block.DataLen > 0)
      NonFiniteSamples += ClearNonFiniteSamples(block);
    return read;
  }
  if (Decoder.DecodeBlock(&block, 0.0) == 0)
    return false;
  if (block.Data && block.DataLen > 0)
    NonFiniteSamples += ClearNonFiniteSamples(block);
  const tWAVEFORMATEX& format = block.Info.WFXEx.Format;
  if (block.Data != nullptr && block.DataLen > 0 && format.nBlockAlign != 0 && format.nSamplesPerSec != 0) {
    const int64_t frames = block.DataLen / format.nBlockAlign;
    SourceFrames += frames;
    SourceSeconds += static_cast<double>(frames) / format.nSamplesPerSec;
  }
  if (block.LastBlock)
    SourceEnded = true;
  return true;
}

bool clTransmuter::ReadStandardInputBlock(STAudioBlock& block) {
  NStdReport::TraceIn(Report, L"DecodeAudioBlock");
  Debug(L"Reading from stdin...");
  const int fd = InputPipe.ReadEnd.Fd;
  XFdWaitSet wait;
  wait.AddRead(fd);
  wait.AddError(fd);
  // A source that stays silent must not outlast a quit: the caller's loop ends the
  // conversion as soon as it sees the event.
  if (QuitEvent.fd[0] >= 0)
    wait.AddRead(QuitEvent.fd[0]);
  wait.Wait(-1);
  if (QuitEvent.IsSet()) {
    NStdReport::TraceOut(Report, L"DecodeAudioBlock");
    return true;
  }
  bool eof = false;
  XMemBuffer* read = InputPipe.ReadAvailable(&eof);
  if (!read) {
    ReportError(L"Error allocating buffer", L"DecodeAudioBlock");
    return false;
  }
  Debug(XStr::PrintFStatic(L"Read from stdin: %u bytes", static_cast<uint32_t>(read->used)).p);

  if (read->used > 0 || CarryOver.used > 0) {
    // Hand on whole sample frames only: the bytes of a torn frame lead the next block.
    if (CarryOver.used > 0) {
      const uint64_t held = CarryOver.used;
      const uint64_t fresh = read->used;
      if (!read->Alloc(fresh + held, true)) {
        ReportError(L"Error allocating buffer", L"DecodeAudioBlock");
        return false;
      }
      std::memmove(read->data + held, read->data, fresh);
      std::memcpy(read->data, CarryOver.data, held);
      read->used = fresh + held;
      CarryOver.used = 0;
    }
    const uint64_t frame = eof ? 0 : InputFormat.GetBlockAlign();
    if (frame != 0) {
      const uint64_t torn = read->used % frame;
      if (torn != 0) {
        if (!CarryOver.Set(read->data + read->used - torn, torn)) {
          ReportError(L"Error allocating buffer", L"DecodeAudioBlock");
          return false;
        }
        read->used -= torn;
      }
    }
    block.Data = read->data;
    block.DataLen = static_cast<uint32_t>(read->used);
    std::memcpy(&block.Info.WFXEx, InputFormat.Get(), sizeof(tWAVEFORMATEX));
    block.Info.bps = static_cast<int32_t>(InputFormat.GetAvgBytesPerSec() * 8u);
    block.Info.Lengthmsec = InputFormat.BytesToMs(block.DataLen);
    block.Position = InputFormat.BytesToMs(BytesDone);
  }
  block.LastBlock = eof ? 1 : 0;
  NStdReport::TraceOut(Report, L"DecodeAudioBlock");
  return true;
}

bool clTransmuter::ReadRenderedBlock(STAudioBlock& block) {
  if (BlockBuffer.size == 0) {
    const int64_t bytes = CurrentFormat.MsToBytes(kRenderBlockMs);
    if (bytes <= 0 || !BlockBuffer.Alloc(static_cast<uint64_t>(bytes))) {
      ReportError(L"Error allocating buffer", L"DecodeAudioBlock");
      return false;
    }
  }
  const int64_t size = RenderedRemaining < static_cast<int64_t>(BlockBuffer.size) ? RenderedRemaining
                                                                                  : static_cast<int64_t>(BlockBuffer.size);
  bool failed = false;
  const int32_t got = size > 0 ? RenderedReader.Read(BlockBuffer.data, static_cast<uint32_t>(size),
                                                      XFile::kFromCurrent, &failed)
                               : 0;
  if (failed || got != size) {
    ReportError(L"Error reading back from temporary DSP file.", L"DecodeAudioBlock");
    return false;
  }
  RenderedRemaining -= size;
  CopyFormat(CurrentFormat, block.Info.WFXEx);
  block.Info.bps = static_cast<int32_t>(CurrentFormat.GetAvgBytesPerSec() * 8u);
  block.Info.Lengthmsec = CurrentFormat.BytesToMs(size);
  block.DataLen = static_cast<uint32_t>(size);
  block.Data = BlockBuffer.data;
  block.Position = CurrentFormat.BytesToMs(BytesDone);
  block.LastBlock = RenderedRemaining == 0 ? 1 : 0;
  return true;
}

bool clTransmuter::RenderSource(int64_t& renderedBytes) {
  XFile file;
  if (!file.Open(DSPTempFile.Path.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true)) {
    ReportError((XStr(L"Error writing to temporary file, disk full?: ") + DSPTempFile.Path).p, L"HandleNonLiveDSPs");
    return false;
  }
  int idleCount = 0;
  for (;;) {
    if (QuitEvent.IsSet())
      break;
    STAudioBlock block{};
    if (!DecodeAudioBlock(block))
      return false;
    if (block.Data && block.DataLen > 0) {
      idleCount = 0;
      if (!file.Write(block.Data, block.DataLen)) {
        ReportError((XStr(L"Error writing to temporary file, disk full?: ") + DSPTempFile.Path).p,
                    L"HandleNonLiveDSPs");
        return false;
      }
      renderedBytes += block.DataLen;
      if (SharedBytes.IsOpen())
        SharedBytes.Write(&renderedBytes);
    } else if (!block.LastBlock) {
      IdleBackOff(idleCount);
    }
    if (block.LastBlock)
      break;
  }
  file.Close();
  return true;
}

bool clTransmuter::RunLiveEffectOnFile(STDSPEffectEntry& entry) {
  entry.InLiveChain = false;
  const STkVAudioInfo kept = AudioInfo;
  Begin.Failed = IsFailed() ? 1 : 0;
  if (!entry.Effect.BeginConversion(&Begin, entry.Settings.p)) {
    MarkFailed((XStr(L"Error: DSP Effect '") + entry.Name + L"' could not start.").p);
    return false;
  }
  XTempFile second;
  if (!MakeTempFileName(second, "DSP")) {
    ReportError(L"Error: Writing Temporary Rendered DSP file, disk full?.", L"HandleNonLiveDSPs");
    return false;
  }
  const clWaveFormat keptFormat = FormatOf(kept);
  const int64_t blockBytes = keptFormat.MsToBytes(kRenderBlockMs);
  XMemBuffer buffer;
  if (blockBytes <= 0 || !buffer.Alloc(static_cast<uint64_t>(blockBytes))) {
    ReportError(L"Error allocating buffer", L"HandleNonLiveDSPs");
    return false;
  }
  XFile source;
  XFile target;
  if (!source.Open(DSPTempFile.Path.p, XFile::kRead, XFile::kOpenExisting, false, true)) {
    ReportError(L"Error: Reading Temporary Rendered DSP file.", L"HandleNonLiveDSPs");
    return false;
  }
  if (!target.Open(second.Path.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true)) {
    ReportError(L"Error: Writing Temporary Rendered DSP file, disk full?.", L"HandleNonLiveDSPs");
    return false;
  }
  const int64_t total = source.GetSize();
  int64_t done = 0;
  STAudioBlock block{};
  for (;;) {
    const int64_t want = total - done < blockBytes ? total - done : blockBytes;
    bool failed = false;
    const int32_t got = want > 0 ? source.Read(buffer.data, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed)
                                 : 0;
    if (failed || got != want) {
      ReportError(L"Error: Reading Temporary Rendered DSP file.", L"HandleNonLiveDSPs");
      return false;
    }
    block = STAudioBlock{};
    block.Info.WFXEx = kept.WFXEx;
    block.Info.Lengthmsec = kept.Lengthmsec;
    block.Data = buffer.data;
    block.DataLen = static_cast<uint32_t>(got);
    block.Position = BytesToMsOf(kept.WFXEx.Format, done);
    done += got;
    block.LastBlock = done >= total ? 1 : 0;
    Begin.Failed = IsFailed() ? 1 : 0;
    if (!entry.Effect.PassAudioBlock(&block)) {
      MarkFailed((XStr(L"Error: DSP Effect '") + entry.Name + L"' could not process the audio.").p);
      return false;
    }
    if (block.Data && block.DataLen > 0 && !target.Write(block.Data, block.DataLen)) {
      ReportError(L"Error: Writing Temporary Rendered DSP file, disk full?.", L"HandleNonLiveDSPs");
      return false;
    }
    if (block.LastBlock)
      break;
  }
  // The effect may have changed the format (a resampler, a channel mixer).
  AudioInfo.WFXEx = block.Info.WFXEx;
  source.Close();
  target.Close();
  // The second file replaces the first, with the lock that keeps it from the cleanup of
  // the temporary folder.
  DSPTempFile.TakeOver(second);
  return true;
}

void clTransmuter::UpdateRenderedInfo() {
  CurrentFormat = FormatOf(AudioInfo);
  const int64_t size = XPath::GetFileSize(DSPTempFile.Path);
  AudioInfo.FileSize = size;
  AudioInfo.Lengthmsec = BytesToMsOf(AudioInfo.WFXEx.Format, size);
}

bool clTransmuter::HandleNonLiveDSPs() {
  bool anyNonLive = false;
  for (int64_t i = 0; i < DSPChain.Count(); ++i)
    anyNonLive = anyNonLive || !DSPChain.GetAt(i)->Live;
  if (!anyNonLive)
    return true;
  NStdReport::TraceIn(Report, L"HandleNonLiveDSPs");
  bool ok = false;
  if (!MakeTempFileName(DSPTempFile, "DSP")) {
    ReportError((XStr(L"Error writing to temporary file, disk full?: ") + XPath::ErrnoText()).p, L"HandleNonLiveDSPs");
    return false;
  }
  if (CommandFileMode)
    PrintLine(L"MSGTO: kVC: Action: Rendering For DSPs...", true);

  int64_t rendered = 0;
  CurrentFormat = FormatOf(AudioInfo);
  if (RenderSource(rendered)) {
    ok = true;
    UpdateRenderedInfo();
    for (int64_t i = 0; i < DSPChain.Count() && !QuitEvent.IsSet(); ++i) {
      STDSPEffectEntry& entry = *DSPChain.GetAt(i);
      CurrentDSPEntry = &entry;
      if (CommandFileMode)
        PrintLine((XStr(L"MSGTO: kVC: Action: Running DSP Effect ") + entry.Name).p, true);
      if (entry.Live) {
        ok = RunLiveEffectOnFile(entry);
      } else {
        ok = entry.Effect.PassNonLive(DSPTempFile.Path.p, &AudioInfo, entry.Settings.p, QuitEventName.p) != 0;
        if (!ok)
          MarkFailed((XStr(L"Error: DSP Effect '") + entry.Name + L"' could not process the audio.").p);
      }
      if (!ok)
        break;
      UpdateRenderedInfo();
    }
  }
  if (ok) {
    if (RenderedReader.Open(DSPTempFile.Path.p, XFile::kRead, XFile::kOpenExisting, false, true)) {
      RenderedRemaining = RenderedReader.GetSize();
      BytesDone = 0;
    } else {
      ReportError(L"Error reading back from temporary DSP file.", L"HandleNonLiveDSPs");
      ok = false;
    }
  }
  if (CommandFileMode)
    PrintLine(L"MSGTO: kVC: Action: ", true);
  if (ok)
    NStdReport::TraceOut(Report, L"HandleNonLiveDSPs");
  return ok;
}
