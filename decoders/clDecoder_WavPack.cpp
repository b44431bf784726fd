#include "decoders/clDecoder_WavPack.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "decoders/WavPackReader.h"
#include "engine/AudioFileKind.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "decoders/WavPackFunctions.h"

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".wv", L"WavPack"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/wavpack", L"application/wavpack", L"audio/x-wavpack", L"application/x-wavpack",
    L"audio/wv",      L"application/wv",      L"audio/x-wv",      L"application/x-wv",
};

const STDecoderOption kOptions[] = {
    {L"Corrupt WavPack File",
     L"CodecOptions\\WavPackIgnoreErrors",
     {L"Stop Decoding on Error", L"Continue Decoding (show error as information)"}},
    {L"DSD Processing", L"CodecOptions\\WavPackDSDProcessing", {L"Decode to PCM", L"Embed as DoP"}},
};

// A longer wait for samples than this many empty unpack calls means the file will not
// give any more.
constexpr int kMaxEmptyUnpacks = 101;

// One call of the library never asks for more than this many values, so the sample
// buffer's byte count stays far inside 32 bits whatever the channel count.
constexpr uint64_t kMaxValuesPerCall = 1u << 24;

uint32_t LE32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

XStr FourCCText(const uint8_t* bytes) {
  wchar_t text[5] = {};
  for (int i = 0; i < 4; ++i)
    text[i] = static_cast<wchar_t>(bytes[i]);
  return XStr(text);
}

}  // namespace

const clDecoderBase::STDescription& clDecoder_WavPack::Description() {
  static const STDescription description = [] {
    STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"WavPack Decoder";
    d.PropertyElements =
        L"Audio Quality\rEncoder\rEncoder Settings\rRiff Chunks\rSample Count\rGapless\rID Tag\rContains";
    d.Options = DecoderOptionList(kOptions);
    return d;
  }();
  return description;
}

clDecoder_WavPack::clDecoder_WavPack(const STNStdReport& report) : clDescribedDecoder(report) {}

clDecoder_WavPack::~clDecoder_WavPack() {
  CloseAll();
}

int clDecoder_WavPack::SetOption(const wchar_t* key, STModuleValue* value) {
  // Both take effect and still answer 0, as the other DSD-capable modules do.
  if (KeyIs(key, L"ForceDOP")) {
    DSDMode = kDSDAsDoP;
    return 0;
  }
  if (KeyIs(key, L"ForceNoneDOP")) {
    DSDMode = kDSDAsPCM;
    return 0;
  }
  return 0;
}

XStr clDecoder_WavPack::CorrectionFileName(const wchar_t* name) {
  const XStr path(name != nullptr ? name : L"");
  // Only the file's own extension goes: a dot in a folder name is not one.
  const XStr extension = XPath::GetExtension(path);
  return path.Left(path.Length() - extension.Length()) + L".wvc";
}

void clDecoder_WavPack::CloseAll() {
  if (Context != nullptr)
    WavpackCloseFile(Context);
  Context = nullptr;
  MainFile.Close();
  CorrectionFile.Close();
  MainReader.reset();
  CorrectionReader.reset();
}

int clDecoder_WavPack::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  CloseAll();
  ErrorCount = 0;
  Position = 0;
  CRCReported = false;
  CutShortReported = false;
  CollectedErrors.RemoveAll();
  RiffChunks = L"";
  Tags.Tags.DeleteAll();
  TagKind = L"";
  IsDSD = false;
  IsDoP = false;
  IgnoreErrors = DecoderOptionList::ReadCodecOption(L"WavPackIgnoreErrors") != 0;
  if (!AcceptRequest(request))
    return 0;
  const wchar_t* name = request->FileName;
  if (!OpenSource(MainFile, name))
    return 0;
  const bool local = !MainFile.IsURLSource;

  int dsdMode = DSDMode;
  if (dsdMode == kDSDFollowSetting)
    dsdMode = DecoderOptionList::ReadCodecOption(L"WavPackDSDProcessing") == 1 ? kDSDAsDoP : kDSDAsPCM;

  // A hybrid file's correction data lives in a file of the same name ending ".wvc".
  bool haveCorrection = false;
  if (local) {
    const XStr correction = CorrectionFileName(name);
    bool isFolder = false;
    if (XPath::Exists(correction, &isFolder) && !isFolder && CorrectionFile.Open(correction.p, 0)) {
      haveCorrection = true;
      Debug(XStr(L"Opened correction file '") + correction + L"'", fn);
    }
  }

  int flags = OPEN_NORMALIZE;
  flags |= dsdMode == kDSDAsDoP ? OPEN_DSD_NATIVE : OPEN_DSD_AS_PCM;
  if (local)
    flags |= OPEN_WRAPPER;
  if (haveCorrection)
    flags |= OPEN_WVC;

  if ((request->Flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0 && local) {
    TagAPEv2 ape(MainFile.Fd);
    TagID3v1 id3(MainFile.Fd);
    BaseTag* const readers[] = {&ape, &id3};
    ReadIDTagsFrom(readers, 2);
    MainFile.Seek(0, XFile::kFromStart);
  }

  MainReader = std::make_unique<WavPackReader>(&MainFile);
  if (haveCorrection)
    CorrectionReader = std::make_unique<WavPackReader>(&CorrectionFile);
  std::string missing;
  if (!WavPackFunctions::Load(&missing)) {
    Error(XStr::FromUTF8(missing.c_str()).p, fn);
    CloseAll();
    return 0;
  }
  // The library writes at most 80 characters and their end into this text.
  char error[128] = {};
  Context = WavpackOpenFileInputEx64(&WavPackReader::Table64, MainReader.get(), CorrectionReader.get(), error,
                                     flags, 0);
  if (Context == nullptr) {
    error[sizeof error - 1] = 0;
    const XStr message = XStr::FromUTF8(error);
    if (message.Find(L"legacy WavPack") != 0) {
      // WavPack before version 4 kept a WAV header in front of its own blocks: the file is
      // no WAV file under the wrong name but a WavPack version the library no longer reads.
      Error(L"Error the file is WavPack of an old version (3 or earlier), which the decoder does not read.", fn);
      CloseAll();
      return 0;
    }
    Error(message.IsEmpty() ? L"Error cannot open the WavPack file." : message.p, fn);
    // The library's line says nothing of what the file is: a file of another kind under a
    // WavPack name says so.
    const wchar_t* kind = local ? AudioFileKind::OfFile(name) : nullptr;
    if (kind != nullptr && std::wstring(kind) != L"WavPack")
      Error((XStr(L"Error the file holds ") + kind + L" data, not WavPack data.").p, fn);
    CloseAll();
    return 0;
  }

  const int qualify = WavpackGetQualifyMode(Context);
  IsDSD = (qualify & QMODE_DSD_AUDIO) != 0;
  IsDoP = IsDSD && dsdMode == kDSDAsDoP;
  LibraryMode = WavpackGetMode(Context);
  LengthFrames = WavpackGetNumSamples64(Context);
  if (LengthFrames < 0)
    LengthFrames = -1;
  if (!SetUpFormat()) {
    CloseAll();
    return 0;
  }
  Debug(L"Created", fn);
  if (local)
    ReadWrapper();

  if (IsDoP) {
    // DoP carries 16 DSD bits (two of the library's byte frames) in each 24-bit frame:
    // half the library's frame rate. Milliseconds are counted in library frames at the
    // DSD byte rate (FramesToMs), which gives the same times.
    OutputFormat.SetPCM(static_cast<uint16_t>(LibraryChannels), LibraryRate / 2, 24);
  }

  if ((request->Flags & STDecoderOpen::FillAudioProps) != 0) {
    FillProperties();
    HandOverProperties(request);
  }
  if ((request->Flags & STDecoderOpen::ReadIDTags) != 0)
    HandOverTags(request);
  if ((request->Flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    const int64_t end = EndFrame();
    int64_t frames = -1;
    if (end != std::numeric_limits<int64_t>::max())
      frames = end < RangeStart ? 0 : end - RangeStart;
    if (IsDoP && frames > 0)
      frames /= 2;
    FillAudioInfo(request->AudioInfo, frames, BitRate(), MainReader->Length());
  }
  if ((request->Flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    if (!CreateDecodeBuffer())
      return 0;
    if (RangeStart != 0) {
      Position = LengthFrames >= 0 ? std::min(RangeStart, LengthFrames) : RangeStart;
      if (!WavpackSeekSample64(Context, Position)) {
        Error(L"Error cannot seek to the start of the decode range.", fn);
        return 0;
      }
    }
  }
  return 1;
}

bool clDecoder_WavPack::SetUpFormat() {
  LibraryChannels = WavpackGetNumChannels(Context);
  LibraryRate = WavpackGetSampleRate(Context);
  LibraryBytesPerSample = WavpackGetBytesPerSample(Context);
  const int bits = WavpackGetBitsPerSample(Context);
  FloatSamples = (LibraryMode & MODE_FLOAT) != 0;
  // The output record holds the channel count in 16 bits and the byte rate in 32.
  const uint64_t frameBytes = static_cast<uint64_t>(LibraryChannels) * static_cast<uint64_t>(LibraryBytesPerSample);
  if (LibraryChannels < 1 || LibraryChannels > 4096 || LibraryBytesPerSample < 1 || LibraryBytesPerSample > 4 ||
      bits < 1 || bits > LibraryBytesPerSample * 8 || LibraryRate == 0 ||
      frameBytes * 3 > std::numeric_limits<uint16_t>::max() ||
      frameBytes * LibraryRate > std::numeric_limits<uint32_t>::max() || (FloatSamples && LibraryBytesPerSample != 4)) {
    Error(L"Error unsupported audio format in WavPack file.", L"Open");
    return false;
  }
  // The container is the library's byte width: samples of 20 bits come in 3 bytes.
  OutputFormat.SetPCM(static_cast<uint16_t>(LibraryChannels), LibraryRate,
                      static_cast<uint16_t>(LibraryBytesPerSample * 8));
  if (FloatSamples)
    OutputFormat.SetFormatTag(kWaveFormatIEEEFloat);
  const int mask = WavpackGetChannelMask(Context);
  const bool plainLayout = (LibraryChannels == 1 && (mask == 0 || mask == 4)) || (LibraryChannels == 2 && (mask == 0 || mask == 3));
  if (!IsDSD && (bits != LibraryBytesPerSample * 8 || !plainLayout)) {
    OutputFormat.MakeExtensible();
    OutputFormat.SetValidBitsPerSample(static_cast<uint16_t>(bits));
    OutputFormat.SetChannelMask(static_cast<uint32_t>(mask));
  }
  return true;
}

bool clDecoder_WavPack::UseStoredFormat(const uint8_t* payload, uint32_t size) {
  clWaveFormat stored;
  if (size < 18) {
    tWAVEFORMAT plain{};
    std::memcpy(&plain, payload, std::min<size_t>(size, sizeof plain));
    stored.AssignSized(&plain, sizeof plain);
  } else {
    stored.AssignSized(payload, size);
  }
  // The stored header is the file's own word only: the samples come from the library,
  // so a header that disagrees with it would size and shape the output wrongly.
  const uint16_t tag = stored.GetFormatTag();
  const bool agrees = stored.GetChannels() == LibraryChannels && stored.GetSampleRate() == LibraryRate &&
                      stored.GetBitsPerSample() == LibraryBytesPerSample * 8 &&
                      stored.GetBlockAlign() == LibraryChannels * LibraryBytesPerSample &&
                      (FloatSamples ? tag == kWaveFormatIEEEFloat : tag == kWaveFormatPCM) &&
                      (!stored.IsExtensible() || stored.GetValidBitsPerSample() <= stored.GetBitsPerSample());
  if (!agrees) {
    Debug(L"The stored 'fmt ' chunk does not match the audio; it is not used.", L"Open");
    return false;
  }
  OutputFormat = stored;
  return true;
}

int clDecoder_WavPack::WalkChunks(const uint8_t* bytes, uint64_t count, int number, bool header) {
  uint64_t at = header ? 12 : 0;
  while (count - at > 7) {
    const uint8_t* chunk = bytes + at;
    const XStr id = FourCCText(chunk);
    const uint32_t size = LE32(chunk + 4);
    if (!RiffChunks.IsEmpty())
      RiffChunks += L",  ";
    RiffChunks += XStr(L"'") + id + L"' " + XFormat::ByteSize(size, false);
    // The audio chunk's size counts the samples, which are not in the wrapper.
    if (std::memcmp(chunk, "data", 4) == 0)
      break;
    if (count - at < static_cast<uint64_t>(size) + 8) {
      Information(L"Riff Chunk is out of file.", L"Open");
      break;
    }
    const XStr itemName = XStr(L"_riff_") + XStr2Number::Int_Str(number);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      Tags.AddTagData(itemName.p, chunk, 4);
      if (size >= 9 && !IsDSD)
        UseStoredFormat(chunk + 8, size);
    } else {
      // The identifier and the payload, without the size field between them.
      XMemBuffer data;
      if (data.Alloc(static_cast<uint64_t>(size) + 4)) {
        std::memcpy(data.data, chunk, 4);
        if (size != 0)
          std::memcpy(data.data + 4, chunk + 8, size);
        Tags.AddTagBuffer(itemName.p, data);
      }
    }
    ++number;
    at += static_cast<uint64_t>(size) + 8 + (size & 1);
  }
  return number;
}

void clDecoder_WavPack::ReadWrapper() {
  int number = 1;
  const uint32_t headerBytes = WavpackGetWrapperBytes(Context);
  const uint8_t* header = WavpackGetWrapperData(Context);
  if (header != nullptr && headerBytes > 11 && std::memcmp(header, "RIFF", 4) == 0 &&
      std::memcmp(header + 8, "WAVE", 4) == 0)
    number = WalkChunks(header, headerBytes, number, true);
  WavpackFreeWrapper(Context);

  WavpackSeekTrailingWrapper(Context);
  const uint32_t trailerBytes = WavpackGetWrapperBytes(Context);
  const uint8_t* trailer = WavpackGetWrapperData(Context);
  if (trailer != nullptr && trailerBytes > 0) {
    // Marks where the audio chunk stood among the chunks around it.
    Tags.AddTagData((XStr(L"_riff_") + XStr2Number::Int_Str(number)).p, "data", 4);
    ++number;
    WalkChunks(trailer, trailerBytes, number, false);
  }
  WavpackFreeWrapper(Context);
}

int32_t clDecoder_WavPack::BitRate() const {
  double rate = 0;
  if ((LibraryMode & MODE_LOSSLESS) != 0 || Context == nullptr)
    rate = static_cast<double>(OutputFormat.GetAvgBytesPerSec()) * 8;
  else
    rate = WavpackGetAverageBitrate(Context, 1);
  if (!(rate > 0))
    return 0;
  return rate > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(rate);
}

void clDecoder_WavPack::FillProperties() {
  BeginProperties();
  const bool lossless = (LibraryMode & MODE_LOSSLESS) != 0;
  if (lossless) {
    AddProperty(L"Audio Quality", L"Perfect (Lossless)");
  } else {
    const double average = WavpackGetAverageBitrate(Context, 1);
    const int64_t perChannel = static_cast<int64_t>(average) / std::max(1, LibraryChannels);
    const wchar_t* quality = perChannel >= 117500  ? L"Very High  (Lossy)"
                             : perChannel >= 95500 ? L"High  (Lossy)"
                             : perChannel < 63500  ? L"Low  (Lossy)"
                                                   : L"Medium  (Lossy)";
    AddProperty(L"Audio Quality", quality);
  }
  AddProperty(L"Encoder", (XStr(L"WavPack v") + XStr2Number::Int_Str(WavpackGetVersion(Context))).p);
  XStr settings(lossless ? L"Lossless" : L"Lossy");
  if ((LibraryMode & MODE_FAST) != 0)
    settings += L" Fast";
  else if ((LibraryMode & MODE_VERY_HIGH) != 0)
    settings += L" Very High";
  else if ((LibraryMode & MODE_HIGH) != 0)
    settings += L" High";
  if (IsDSD)
    settings += L" [DSD]";
  if (FloatSamples)
    settings += L" [IEEE Float]";
  settings += L" Compression";
  AddProperty(L"Encoder Settings", settings.p);
  AddProperty(L"Sample Count", XFormat::IntGrouped(LengthFrames).p);
  if (!RiffChunks.IsEmpty())
    AddProperty(L"Riff Chunks", RiffChunks.p);
  if (!TagKind.IsEmpty())
    AddProperty(L"ID Tag", TagKind.p);
  AddProperty(L"Contains", ContainsText(L"CRC").p);
  AddProperty(L"Gapless", L"Yes");
  if (IsDSD)
    AddProperty(L"DSD Passthrough", IsDoP ? L"Yes" : L"No");
  FinishProperties();
}

int64_t clDecoder_WavPack::EndFrame() const {
  // A file that does not state its length ends where its blocks end.
  const int64_t total = LengthFrames >= 0 ? LengthFrames : std::numeric_limits<int64_t>::max();
  if (RangeEnd != -1 && RangeEnd < total)
    return RangeEnd;
  return total;
}

int64_t clDecoder_WavPack::FramesToMs(int64_t frames) const {
  if (frames <= 0)
    return 0;
  if (IsDoP)
    return static_cast<int64_t>(static_cast<__int128>(frames) * 1000 / std::max<uint32_t>(1, LibraryRate));
  return OutputFormat.BytesToMs(frames * OutputFormat.GetBlockAlign());
}

void clDecoder_WavPack::ConvertSamples(uint32_t frames) {
  const uint64_t values = static_cast<uint64_t>(frames) * static_cast<uint64_t>(LibraryChannels);
  const int32_t* in = reinterpret_cast<const int32_t*>(SampleBuffer.data);
  uint8_t* out = DecodeBuffer.data;
  switch (LibraryBytesPerSample) {
    case 1:
      // WAV keeps 8-bit samples unsigned.
      for (uint64_t i = 0; i < values; ++i)
        out[i] = static_cast<uint8_t>(in[i] + 128);
      break;
    case 2:
      for (uint64_t i = 0; i < values; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]);
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case 3:
      for (uint64_t i = 0; i < values; ++i) {
        const uint32_t v = static_cast<uint32_t>(in[i]);
        out[3 * i] = static_cast<uint8_t>(v);
        out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
      }
      break;
    default:
      // 32-bit integers, or floats that the library already stores as such.
      std::memcpy(out, in, values * 4);
      break;
  }
}

void clDecoder_WavPack::PackDoP(uint32_t frames) {
  const int32_t* in = reinterpret_cast<const int32_t*>(SampleBuffer.data);
  uint8_t* out = DecodeBuffer.data;
  const int channels = LibraryChannels;
  for (uint32_t f = 0; f + 1 < frames; f += 2) {
    const int32_t* first = in + static_cast<uint64_t>(f) * channels;
    const int32_t* second = first + channels;
    for (int c = 0; c < channels; ++c) {
      *out++ = static_cast<uint8_t>(second[c]);
      *out++ = static_cast<uint8_t>(first[c]);
      *out++ = NextMarker;
    }
    NextMarker = NextMarker == 0x05 ? 0xFA : 0x05;
  }
}

void clDecoder_WavPack::ReportCutShort(int64_t end) {
  // The library ends a stream whose blocks stop early as if it were whole: only the
  // length the file states shows that samples are missing. A file that states none
  // (written to a pipe) cannot tell.
  if (CutShortReported || LengthFrames < 0 || Position >= end)
    return;
  CutShortReported = true;
  // A few missing samples are less than a millisecond: they are reported all the same.
  const int64_t missingMs = std::max<int64_t>(1, FramesToMs(end - Position));
  NStdReport::StreamCutShort(Report, missingMs, FramesToMs(end - RangeStart), L"DecodeBlock");
}

int clDecoder_WavPack::DecodeBlock(STAudioBlock* block, double) {
  const wchar_t* const fn = L"DecodeBlock";
  if (Context == nullptr || block == nullptr)
    return 0;
  DecodeBuffer.used = 0;
  NextMarker = 0x05;
  const int64_t end = EndFrame();
  const uint32_t outFrameBytes = OutputFormat.GetBlockAlign();
  uint32_t unpacked = 0;
  uint64_t asked = 0;
  int64_t before = Position;
  for (int emptyUnpacks = 0;;) {
    block->Position = FramesToMs(Position - RangeStart);
    if (Position >= end) {
      block->LastBlock = 1;
      std::memcpy(&block->Info.WFXEx, OutputFormat.Get(),
                  OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
      return 1;
    }
    asked = outFrameBytes == 0 ? 0 : DecodeBuffer.size / outFrameBytes;
    if (IsDoP)
      asked *= 2;
    asked = std::min<uint64_t>(asked, static_cast<uint64_t>(end - Position));
    asked = std::min<uint64_t>(asked, kMaxValuesPerCall / static_cast<uint64_t>(LibraryChannels));
    if (asked == 0)
      return 0;
    // The library clears asked x channels values before it decodes: the buffer is sized
    // from its own channel count, never from the stored header.
    if (!SampleBuffer.Alloc(asked * static_cast<uint64_t>(LibraryChannels) * 4)) {
      Error(L"Error allocating tmp decode buffer.", fn);
      return 0;
    }
    char* message = WavpackGetErrorMessage(Context);
    if (message != nullptr)
      message[0] = 0;
    before = Position;
    unpacked = WavpackUnpackSamples(Context, reinterpret_cast<int32_t*>(SampleBuffer.data),
                                    static_cast<uint32_t>(asked));
    if (unpacked > asked)
      unpacked = static_cast<uint32_t>(asked);
    if (message == nullptr || message[0] == 0)
      break;
    // A block the library could not read whole at the end of the file is where the file
    // was cut: the samples before it are the audio, and the cut is reported as such.
    if (MainReader->EndReached() && LengthFrames >= 0 && Position + static_cast<int64_t>(unpacked) < end)
      break;
    const XStr text = XStr::FromUTF8(message);
    if (!IgnoreErrors) {
      Error(text.p, nullptr);
      Error(L"Error cannot decode data, audio file corrupt?", nullptr);
      return 0;
    }
    CollectError(text.p);
    ++ErrorCount;
    if (unpacked > 0)
      break;
    Position += static_cast<int64_t>(asked);
    if (++emptyUnpacks >= kMaxEmptyUnpacks)
      return 0;
  }
  Position += unpacked;
  if (unpacked < asked)
    ReportCutShort(end);
  uint64_t bytes = 0;
  if (IsDoP) {
    bytes = static_cast<uint64_t>(unpacked / 2) * outFrameBytes;
    PackDoP(unpacked);
  } else {
    bytes = static_cast<uint64_t>(unpacked) * outFrameBytes;
    ConvertSamples(unpacked);
  }
  DecodeBuffer.used = std::min<uint64_t>(bytes, DecodeBuffer.size);
  block->Data = DecodeBuffer.data;
  block->DataLen = static_cast<uint32_t>(DecodeBuffer.used);
  std::memcpy(&block->Info.WFXEx, OutputFormat.Get(),
              OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  const uint64_t pcmRate = static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8;
  block->Info.bps = static_cast<int32_t>(std::min<uint64_t>(pcmRate, std::numeric_limits<int32_t>::max()));
  block->Info.Lengthmsec = OutputFormat.BytesToMs(block->DataLen);
  block->LastBlock = unpacked < asked || static_cast<int64_t>(unpacked) >= end - before ? 1 : 0;
  return 1;
}

int clDecoder_WavPack::SetPosition(int64_t frame) {
  if (Context == nullptr)
    return 0;
  int64_t target = frame < 0 ? RangeStart : frame + RangeStart;
  if (LengthFrames >= 0)
    target = std::min(target, LengthFrames);
  if (!WavpackSeekSample64(Context, target)) {
    Debug(L"The library could not seek there.", L"SetPosition");
    return 0;
  }
  Position = target;
  return 1;
}

int clDecoder_WavPack::Close(STEncoderBegin*) {
  ReportDecodingErrors(ErrorCount);
  if (Context != nullptr && !CRCReported) {
    const int crcErrors = WavpackGetNumErrors(Context);
    if (crcErrors > 0) {
      const XStr line = XStr(L"Error ") + XStr2Number::Int_Str(crcErrors) + L" CRC errors detected, audio file corrupted.";
      if (IgnoreErrors)
        Information(line.p, nullptr);
      else
        Error(line.p, nullptr);
      CRCReported = true;
    }
  }
  CloseAll();
  return 1;
}

// The format the module reads: a WavPack file is lossless, or lossy without its
// correction file.
constexpr STFormatDescription kFormats_WavPack[] = {
    {L"WavPack", STFormatDescription::Lossless | STFormatDescription::Lossy, L".wv"},
    {nullptr, 0, nullptr},
};

extern const STDecoderModule kDecoderModule_WavPack = MakeDecoderModule<clDecoder_WavPack>(L"WavPack", kFormats_WavPack);
