#include "decoders/clDecoder_Musepack.h"

#include <mpc/mpcdec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "engine/ModuleShims.h"
#include "engine/pcm/clPCMSamples.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "decoders/MpcDecFunctions.h"

// The decoder hands out single-precision floats, full scale at +-1.0; a fixed-point
// build of the library would need another conversion.
static_assert(std::is_same_v<MPC_SAMPLE_FORMAT, float>, "libmpcdec must be the floating-point build");

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".mpc", L"Musepack"},
    {L".mpp", L"Musepack"},
    {L".mp+", L"Musepack"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/musepack", L"application/musepack", L"audio/x-musepack", L"application/x-musepack",
    L"audio/mpc",      L"application/mpc",      L"audio/x-mpc",      L"application/x-mpc",
};

const STDecoderOption kOptions[] = {
    {L"Output",
     L"CodecOptions\\MPCDecodeTo",
     {L"16 bit", L"24 bit", L"32 bit", L"32 bit IEEE Float", L"16 bit (dithered)", L"24 bit (dithered)"}},
};

const wchar_t* const kReplayGainNames[] = {
    L"replaygain_track_gain",
    L"replaygain_track_peak",
    L"replaygain_album_gain",
    L"replaygain_album_peak",
};

// A decode stops adding frames when this little room is left in the buffer.
constexpr uint64_t kMinFreeBytes = 0x4800;

// Musepack streams carry one or two channels; the stream header of version 8 has room
// for up to 16. More than a WAVE layout names is taken for damage.
constexpr uint32_t kMaxChannels = 8;

// More samples than a stream header may state: about 200 years at 44.1 kHz, and far from
// overflowing when counted in bytes.
constexpr int64_t kMaxSamples = int64_t{1} << 48;

// A damaged stream can make the library hand back frames without samples and without
// moving on in the stream; after this many in a row the stream is taken to have ended.
// (Frames without samples that do move on, as while a beginning silence is skipped, are
// not counted.)
constexpr int kMaxStalledFrames = 64;

// The stream header of version 7: "MP+", the version in the low four bits of the fourth
// byte, then 16-bit little-endian fields.
constexpr int kSV7HeaderBytes = 20;
constexpr int kSV7EstimatedPeak = 8;
constexpr int kSV7TitlePeak = 12;
constexpr int kSV7TitleGain = 14;
constexpr int kSV7AlbumPeak = 16;
constexpr int kSV7AlbumGain = 18;

// The peak estimate of the header is the title peak scaled down by this factor.
constexpr double kEstimatedPeakFactor = 1.18;

bool IsNoValue(double value) {
  return value == clDecoder_Musepack::kNoValue;
}

void PutLE16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// A peak factor as an unsigned header word: value x scale + 0.5, cut to a whole number
// and held inside 16 bits (a damaged tag may give any number).
uint16_t PeakWord(double value, double scale) {
  const double word = value * scale + 0.5;
  if (!(word > 0))
    return 0;
  return word >= 65535.0 ? 65535 : static_cast<uint16_t>(word);
}

// A gain in dB as a signed header word in hundredths of a dB, held inside 16 bits.
uint16_t GainWord(double dB) {
  const double word = std::floor(dB * 100.0 + 0.5);
  if (std::isnan(word))
    return 0;
  const double held = std::clamp(word, -32768.0, 32767.0);
  return static_cast<uint16_t>(static_cast<int16_t>(held));
}

// The module's own names of the seventh and eighth channel; the others are named as by
// every decoder module.
XStr ChannelMapping(uint32_t channels) {
  if (channels == 7)
    return L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Back";
  if (channels == 8)
    return L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Side";
  return clDecoderBase::ChannelMappingText(static_cast<int>(channels));
}

// Narrow text of the stream (the encoder's name), at most size bytes, to the first zero.
XStr NarrowText(const char* text, size_t size) {
  if (text == nullptr)
    return XStr();
  const std::string bounded(text, strnlen(text, size));
  return XStr(bounded.c_str(), false);
}

// Reads up to size bytes at the source's position; a stream may hand over fewer bytes
// than asked, and the library takes a short read for the end of the file, so this keeps
// reading until the source really ends.
int32_t ReadSource(XFileHTTP& file, uint8_t* buffer, int32_t size) {
  int32_t done = 0;
  while (done < size) {
    bool failed = false;
    const int32_t got = file.Read(buffer + done, static_cast<uint32_t>(size - done), XFile::kFromCurrent, &failed);
    if (failed || got <= 0)
      break;
    done += got;
  }
  return done;
}

// The start of a stream read over http. The library reads the stream header, jumps to the
// seek table (at the end of a file) and comes back, whether the source can seek or not; a
// stream cannot, so the bytes read so far are kept (up to kMaxKept) and serve every step
// back. Beyond that size the stream reads forward only.
struct STStreamStart {
  static constexpr int64_t kMaxKept = 16 << 20;
  std::vector<uint8_t> Kept;
  // Where the library reads next, and how far the source has been read.
  int64_t Position = 0;
  int64_t Live = 0;
  bool Keeping = true;

  int32_t ReadLive(XFileHTTP& file, uint8_t* buffer, int32_t size) {
    const int32_t got = ReadSource(file, buffer, size);
    Live += got;
    if (Keeping) {
      if (static_cast<int64_t>(Kept.size()) + got <= kMaxKept) {
        Kept.insert(Kept.end(), buffer, buffer + got);
      } else {
        Keeping = false;
        std::vector<uint8_t>().swap(Kept);
      }
    }
    return got;
  }

  int32_t Read(XFileHTTP& file, uint8_t* buffer, int32_t size) {
    int32_t done = 0;
    if (Keeping && Position < Live) {
      const int64_t take = std::min<int64_t>(size, Live - Position);
      std::memcpy(buffer, Kept.data() + Position, static_cast<size_t>(take));
      done = static_cast<int32_t>(take);
      Position += take;
    }
    if (done < size && Position == Live) {
      const int32_t got = ReadLive(file, buffer + done, size - done);
      done += got;
      Position += got;
    }
    return done;
  }

  bool Seek(XFileHTTP& file, int64_t offset) {
    if (offset == Position)
      return true;
    if (offset <= Live) {
      if (!Keeping)
        return false;
      Position = offset;
      return true;
    }
    Position = Live;
    uint8_t scratch[4096];
    while (Live < offset) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(offset - Live, sizeof scratch));
      const int32_t got = ReadLive(file, scratch, want);
      Position = Live;
      if (got < want)
        return false;
    }
    return true;
  }
};

}  // namespace

// What lives only while a stream is open: the library's reader record and demuxer, its
// float samples and the PCM writer into the decode buffer.
struct clDecoder_Musepack::STLibrary {
  mpc_reader Reader{};
  mpc_demux* Demux = nullptr;
  STStreamStart Start;
  std::vector<float> Samples;
  std::vector<double> Values;
  clPCMSamples Writer;
  // The most samples of one channel a frame may bring.
  uint32_t MaxFrameSamples = 0;

  ~STLibrary() {
    if (Demux != nullptr)
      mpc_demux_exit(Demux);
  }
};

const clDecoderBase::STDescription& clDecoder_Musepack::Description() {
  static const STDescription description = [] {
    STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"Musepack Decoder";
    d.PropertyElements =
        L"Audio Quality\rChannel Coupling\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains";
    d.Options = DecoderOptionList(kOptions);
    return d;
  }();
  return description;
}

clDecoder_Musepack::clDecoder_Musepack(const STNStdReport& report) : clDescribedDecoder(report) {}

clDecoder_Musepack::~clDecoder_Musepack() {
  CloseAll();
}

int clDecoder_Musepack::SetOption(const wchar_t* key, STModuleValue* value) {
  if (KeyIs(key, L"Decode As")) {
    if (value != nullptr && value->Text1 != nullptr && XStr::CompareStatic(value->Text1, L"Highest Quality") == 0)
      HighestQuality = true;
    return 0;
  }
  return 0;
}

// --- reader callbacks ---

int32_t clDecoder_Musepack::ReadCallback(mpc_reader_t* reader, void* buffer, int32_t size) {
  if (reader == nullptr || reader->data == nullptr || buffer == nullptr || size <= 0)
    return 0;
  auto* self = static_cast<clDecoder_Musepack*>(reader->data);
  auto* next = static_cast<uint8_t*>(buffer);
  if (self->File.IsURLSource && self->Library != nullptr)
    return self->Library->Start.Read(self->File, next, size);
  return ReadSource(self->File, next, size);
}

uint8_t clDecoder_Musepack::SeekCallback(mpc_reader_t* reader, int32_t offset) {
  if (reader == nullptr || reader->data == nullptr || offset < 0)
    return 0;
  auto* self = static_cast<clDecoder_Musepack*>(reader->data);
  if (self->File.IsURLSource)
    return self->Library != nullptr && self->Library->Start.Seek(self->File, offset) ? 1 : 0;
  return self->File.Seek(static_cast<int64_t>(offset), XFile::kFromStart) ? 1 : 0;
}

int32_t clDecoder_Musepack::TellCallback(mpc_reader_t* reader) {
  if (reader == nullptr || reader->data == nullptr)
    return -1;
  auto* self = static_cast<clDecoder_Musepack*>(reader->data);
  const int64_t position =
      self->File.IsURLSource ? (self->Library != nullptr ? self->Library->Start.Position : -1) : self->File.Tell();
  if (position < 0)
    return -1;
  return position > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                         : static_cast<int32_t>(position);
}

int32_t clDecoder_Musepack::GetSizeCallback(mpc_reader_t* reader) {
  if (reader == nullptr || reader->data == nullptr)
    return 0;
  const int64_t size = static_cast<clDecoder_Musepack*>(reader->data)->FileSize;
  return size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                    : static_cast<int32_t>(std::max<int64_t>(size, 0));
}

uint8_t clDecoder_Musepack::CanSeekCallback(mpc_reader_t* reader) {
  if (reader == nullptr || reader->data == nullptr)
    return 0;
  return static_cast<clDecoder_Musepack*>(reader->data)->File.IsURLSource ? 0 : 1;
}

// --- open and close ---

void clDecoder_Musepack::CloseAll() {
  Library.reset();
  File.Close();
}

int clDecoder_Musepack::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  CloseAll();
  TotalSamples = 0;
  Position = 0;
  EndOfStream = false;
  Stream = STStreamInfo{};
  Tags.Tags.DeleteAll();
  TagKind = L"";
  if (!AcceptRequest(request))
    return 0;
  if (!OpenSource(File, request->FileName))
    return 0;
  bool failed = false;
  FileSize = File.GetSize(&failed);
  if (failed || FileSize < 0)
    FileSize = 0;

  Library = std::make_unique<STLibrary>();
  Library->Reader.read = &ReadCallback;
  Library->Reader.seek = &SeekCallback;
  Library->Reader.tell = &TellCallback;
  Library->Reader.get_size = &GetSizeCallback;
  Library->Reader.canseek = &CanSeekCallback;
  Library->Reader.data = this;

  if ((request->Flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0)
    ReadIDTags();

  std::string missing;
  if (!MpcDecFunctions::Load(&missing)) {
    Error(XStr::FromUTF8(missing.c_str()).p, fn);
    CloseAll();
    return 0;
  }
  Library->Demux = mpc_demux_init(&Library->Reader);
  if (Library->Demux == nullptr) {
    Error(L"Error reading mpc file, is corrupt?", fn);
    CloseAll();
    return 0;
  }
  mpc_streaminfo info{};
  mpc_demux_get_info(Library->Demux, &info);
  Stream.SampleRate = info.sample_freq;
  Stream.Channels = info.channels;
  Stream.StreamVersion = info.stream_version;
  Stream.Bitrate = info.bitrate;
  Stream.AverageBitrate = std::isfinite(info.average_bitrate) ? info.average_bitrate : 0.0;
  Stream.MidSide = info.ms != 0;
  Stream.GainTitle = info.gain_title;
  Stream.GainAlbum = info.gain_album;
  Stream.PeakTitle = info.peak_title;
  Stream.PeakAlbum = info.peak_album;
  Stream.TrueGapless = info.is_true_gapless != 0;
  Stream.Samples = info.samples;
  Stream.BeginSilence = info.beg_silence;
  Stream.Encoder = NarrowText(info.encoder, sizeof info.encoder);
  Stream.Profile = NarrowText(info.profile_name, 64);
  if (!SetUpOutput()) {
    Error(L"Error reading mpc file, is corrupt?", fn);
    CloseAll();
    return 0;
  }

  // The beginning silence is part of the sample count; a header whose silence exceeds
  // its samples has nothing to play.
  const mpc_int64_t length = mpc_streaminfo_get_length_samples(&info);
  TotalSamples = std::clamp<int64_t>(length, 0, kMaxSamples);

  AddReplayGain();

  if ((request->Flags & STDecoderOpen::FillAudioProps) != 0) {
    FillAudioProps();
    HandOverProperties(request);
  }
  if ((request->Flags & STDecoderOpen::ReadIDTags) != 0) {
    TagsBlob.Free();
    HandOverTags(request);
  }
  if ((request->Flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    const double average = std::clamp(Stream.AverageBitrate, 0.0, static_cast<double>(INT32_MAX));
    FillAudioInfo(request->AudioInfo, TotalSamples, static_cast<int32_t>(average), FileSize);
  }
  if ((request->Flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    // At least 0x9000 bytes, so that a whole frame always fits above the headroom.
    if (!CreateDecodeBuffer(0x9000))
      return 0;
    if (RangeStart != 0)
      SetPosition(0);
  }
  return 1;
}

bool clDecoder_Musepack::SetUpOutput() {
  const uint32_t channels = Stream.Channels;
  if (channels < 1 || channels > kMaxChannels || Stream.SampleRate == 0 || Stream.SampleRate > 384000)
    return false;
  uint16_t bits = 16;
  uint16_t tag = kWaveFormatPCM;
  switch (DecoderOptionList::ReadCodecOption(L"MPCDecodeTo")) {
    case 1:
    case 5:
      bits = 24;
      break;
    case 2:
      bits = 32;
      break;
    case 3:
      bits = 32;
      tag = kWaveFormatIEEEFloat;
      break;
    default:
      break;
  }
  // The two dithered choices keep the plain rounding of the others: their width is what
  // the user picks, and a dither of its own would make decodes differ run by run.
  DitherOption = L"";
  if (HighestQuality) {
    bits = 32;
    tag = kWaveFormatIEEEFloat;
  }
  OutputFormat.SetPCM(static_cast<uint16_t>(channels), Stream.SampleRate, bits);
  if (tag == kWaveFormatIEEEFloat)
    OutputFormat.SetFormatTag(kWaveFormatIEEEFloat);
  Library->Writer.Set(nullptr, OutputFormat, DitherOption.p);
  if (!Library->Writer.HasLayout())
    return false;
  if (!DitherOption.IsEmpty())
    Debug(XStr(L"Using Dither: ") + DitherOption, L"Open");
  // The library asks for its decoder buffer length; a frame at the end of a stream can
  // bring the synthesis delay as well, so leave room for two frames of every channel.
  Library->MaxFrameSamples = 2 * MPC_FRAME_LENGTH;
  const size_t values = std::max<size_t>(MPC_DECODER_BUFFER_LENGTH, size_t{Library->MaxFrameSamples} * channels);
  Library->Samples.assign(values, 0.0f);
  Library->Values.assign(values, 0.0);
  return true;
}

void clDecoder_Musepack::ReadIDTags() {
  if (File.IsURLSource)
    return;
  TagAPEv2 ape(File.Fd);
  TagID3v1 id3(File.Fd);
  BaseTag* const readers[] = {&ape, &id3};
  ReadIDTagsFrom(readers, 2);
  File.Seek(0, XFile::kFromStart);
}

void clDecoder_Musepack::AddReplayGain() {
  // Only the stream header's values count: items of the same names in a tag may be
  // stale, so they never reach the tags.
  for (const wchar_t* name : kReplayGainNames) {
    while (Tags.DeleteTag(name)) {
    }
  }
  const auto add = [this](const wchar_t* gainName, const wchar_t* peakName, uint16_t gainWord, uint16_t peakWord) {
    if (peakWord == 0)
      return;
    const double gain = gainWord != 0 ? MPC_OLD_GAIN_REF - gainWord / 256.0 : 0.0;
    Tags.AddTag(gainName, (XStr2Number::Double_Str(gain, 2, false) + L" dB").p);
    const double peak = std::pow(10.0, peakWord / 256.0 / 20.0) / 32767.0;
    Tags.AddTag(peakName, XStr2Number::Double_Str(peak, 6, false).p);
  };
  add(L"replaygain_track_gain", L"replaygain_track_peak", Stream.GainTitle, Stream.PeakTitle);
  add(L"replaygain_album_gain", L"replaygain_album_peak", Stream.GainAlbum, Stream.PeakAlbum);
}

void clDecoder_Musepack::FillAudioProps() {
  BeginProperties();
  const double perChannel = Stream.AverageBitrate / std::max<uint32_t>(1, Stream.Channels);
  const wchar_t* quality = perChannel >= 100000  ? L"Very High  (Lossy)"
                           : perChannel >= 85500 ? L"High  (Lossy)"
                           : perChannel < 63500  ? L"Low  (Lossy)"
                                                 : L"Medium  (Lossy)";
  AddProperty(L"Audio Quality", quality);
  AddProperty(L"Encoder", (XStr(L"Musepack ") + Stream.Encoder).p);
  XStr settings = Stream.Profile;
  if (Stream.StreamVersion != 0) {
    if (!settings.IsEmpty())
      settings += L"  ";
    settings += XStr(L"(SV") + XStr2Number::UInt_Str(Stream.StreamVersion) + L")";
  }
  if (!settings.IsEmpty())
    AddProperty(L"Encoder Settings", settings.p);
  const XStr mapping = ChannelMapping(Stream.Channels);
  if (!mapping.IsEmpty())
    AddProperty(L"Channel Mapping", mapping.p);
  if (Stream.MidSide && Stream.Channels == 2)
    AddProperty(L"Channel Coupling", L"Stereo  (Mid Side)");
  AddProperty(L"Sample Count", XFormat::IntGrouped(TotalSamples).p);
  if (!TagKind.IsEmpty())
    AddProperty(L"ID Tag", TagKind.p);
  const XStr contains = ContainsText(Tags.FindTag(L"_CRC") != nullptr ? L"CRC" : nullptr);
  if (!contains.IsEmpty())
    AddProperty(L"Contains", contains.p);
  AddProperty(L"Gapless", Stream.TrueGapless ? L"Yes" : L"No");
  FinishProperties();
}

int clDecoder_Musepack::Close(STEncoderBegin*) {
  CloseAll();
  return 1;
}

// --- decoding ---

int64_t clDecoder_Musepack::EndSample() const {
  if (RangeEnd != -1 && RangeEnd < TotalSamples)
    return RangeEnd;
  return TotalSamples;
}

int clDecoder_Musepack::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr)
    return 0;
  DecodeBuffer.used = 0;
  const uint32_t frameBytes = OutputFormat.GetBlockAlign();
  const int64_t delivered = Position - RangeStart;
  block->Position = delivered > 0 ? OutputFormat.BytesToMs(delivered * frameBytes) : 0;
  std::memcpy(&block->Info.WFXEx, OutputFormat.Get(),
              OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  if (EndOfStream || Library == nullptr || Library->Demux == nullptr || frameBytes == 0) {
    block->LastBlock = 1;
    return 1;
  }
  const uint64_t channels = Stream.Channels;
  // Room kept free for the next frame: the usual headroom, or two whole frames of a
  // wide output format when that is more.
  const uint64_t headroom = std::max<uint64_t>(kMinFreeBytes, uint64_t{Library->MaxFrameSamples} * frameBytes);
  const uint64_t capacity = DecodeBuffer.size;
  if (capacity > headroom) {
    const int64_t end = EndSample();
    int stalledFrames = 0;
    while (Position < end) {
      mpc_frame_info frame{};
      frame.buffer = Library->Samples.data();
      const mpc_seek_t before = mpc_demux_pos(Library->Demux);
      const mpc_status status = mpc_demux_decode(Library->Demux, &frame);
      if (status != MPC_STATUS_OK) {
        Error(L"Error decoding mpc stream, file is corrupted?", nullptr);
        return 0;
      }
      if (frame.bits < 0) {
        EndOfStream = true;
        break;
      }
      if (frame.samples == 0) {
        stalledFrames = mpc_demux_pos(Library->Demux) == before ? stalledFrames + 1 : 0;
        if (stalledFrames >= kMaxStalledFrames) {
          EndOfStream = true;
          break;
        }
        continue;
      }
      stalledFrames = 0;
      const uint64_t free = capacity - DecodeBuffer.used;
      uint64_t samples = std::min<uint64_t>(frame.samples, Library->MaxFrameSamples);
      samples = std::min<uint64_t>(samples, free / frameBytes);
      const uint64_t values = samples * channels;
      for (uint64_t i = 0; i < values; ++i)
        Library->Values[i] = Library->Samples[i];
      Library->Writer.SetData(DecodeBuffer.data + DecodeBuffer.used);
      Library->Writer.PutSamples(0, values, Library->Values.data());
      DecodeBuffer.used += samples * frameBytes;
      Position += static_cast<int64_t>(frame.samples);
      if (capacity - DecodeBuffer.used <= headroom)
        break;
    }
    if (Position >= end)
      EndOfStream = true;
  }
  block->Data = DecodeBuffer.data;
  block->DataLen = static_cast<uint32_t>(DecodeBuffer.used);
  block->Info.bps = static_cast<int32_t>(std::min<uint32_t>(Stream.Bitrate, INT32_MAX));
  block->Info.Lengthmsec = OutputFormat.BytesToMs(static_cast<int64_t>(DecodeBuffer.used));
  block->LastBlock = EndOfStream ? 1 : 0;
  return 1;
}

int clDecoder_Musepack::SetPosition(int64_t frame) {
  if (File.IsURLSource || Library == nullptr || Library->Demux == nullptr)
    return 0;
  const wchar_t* const fn = L"SetPosition";
  TraceIn(fn);
  const int64_t wanted = frame < 0 ? RangeStart : frame + RangeStart;
  const int64_t target = std::min(TotalSamples, wanted);
  const bool done = mpc_demux_seek_sample(Library->Demux, static_cast<mpc_uint64_t>(target)) == MPC_STATUS_OK;
  if (done) {
    Position = target;
    // Decoding goes on from the new place, also after the end had been reached.
    EndOfStream = false;
  }
  TraceOut(fn);
  return done ? 1 : 0;
}

// --- tags ---

bool clDecoder_Musepack::WriteSV7Header(const wchar_t* fileName, double trackGain, double albumGain,
                                        double trackPeak, double albumPeak) {
  if (fileName == nullptr || *fileName == 0)
    return false;
  // Only an existing file: opening for writing must never leave an empty file behind.
  XFile file;
  if (!file.Open(fileName, XFile::kRead | XFile::kWrite, XFile::kOpenExisting))
    return false;
  uint8_t header[kSV7HeaderBytes] = {};
  bool failed = false;
  const int32_t got = file.Read(header, kSV7HeaderBytes, XFile::kFromStart, &failed);
  if (failed)
    return false;
  if (got != kSV7HeaderBytes || std::memcmp(header, "MP+", 3) != 0 || (header[3] & 0x0F) != 7)
    return true;
  if (!IsNoValue(trackPeak)) {
    PutLE16(header + kSV7EstimatedPeak, PeakWord(trackPeak, 32768.0 / kEstimatedPeakFactor));
    PutLE16(header + kSV7TitlePeak, PeakWord(trackPeak, 32768.0));
  }
  if (!IsNoValue(trackGain))
    PutLE16(header + kSV7TitleGain, GainWord(trackGain));
  if (!IsNoValue(albumPeak))
    PutLE16(header + kSV7AlbumPeak, PeakWord(albumPeak, 32768.0));
  if (!IsNoValue(albumGain))
    PutLE16(header + kSV7AlbumGain, GainWord(albumGain));
  int32_t written = 0;
  return file.Write(header, kSV7HeaderBytes, XFile::kFromStart, &written) && written == kSV7HeaderBytes;
}

int clDecoder_Musepack::WriteIDTags(const STModuleValue* value) {
  // The ReplayGain values belong in the stream header, never in the APE tag.
  auto intoHeader = [value, this](NTag& tags, const wchar_t* fn) {
    double values[4];
    bool anyValue = false;
    for (int i = 0; i < 4; ++i) {
      const XStr text = tags.GetTag(kReplayGainNames[i]);
      values[i] = kNoValue;
      if (!text.IsEmpty()) {
        values[i] = XStr2Number::Str_Double(text);
        anyValue = anyValue || !IsNoValue(values[i]);
      }
      while (tags.DeleteTag(kReplayGainNames[i])) {
      }
    }
    if (anyValue && !WriteSV7Header(value->Text1, values[0], values[2], values[1], values[3])) {
      Error(XPath::OpenErrorText(value->Text1).p, fn);
      return false;
    }
    return true;
  };
  return WriteAPETags(value, NTag::KeepCDTOC | NTag::KeepAlbumArt, true, intoHeader);
}

int clDecoder_Musepack::DeleteATag(const wchar_t* path, const wchar_t* names) {
  // The entry's own trace lines come from the record's shim.
  if (!TagFileExists(path, false))
    return 0;
  XStrList list;
  const bool whole = ReadNameList(names, list);
  bool done = true;
  if (whole) {
    TagAPEv2 ape(path, true);
    done = ape.RemoveTag();
    TagID3v1 id3(path, true);
    done = id3.RemoveTag() && done;
    return done ? 1 : 0;
  }
  // A listed ReplayGain value is cleared in the stream header, where it lives.
  double values[4] = {kNoValue, kNoValue, kNoValue, kNoValue};
  bool anyValue = false;
  for (int i = 0; i < 4; ++i) {
    for (int64_t n = 0; n < list.Count(); ++n) {
      if (XStr::CompareStatic(list.GetText(n), kReplayGainNames[i], 0, true) == 0) {
        values[i] = 0.0;
        anyValue = true;
      }
    }
  }
  if (anyValue && !WriteSV7Header(path, values[0], values[2], values[1], values[3])) {
    Error(XPath::OpenErrorText(path).p, L"DeleteATag");
    done = false;
  }
  {
    TagAPEv2 ape(path, true);
    for (int64_t n = 0; n < list.Count(); ++n)
      done = ape.DeleteATag(list.GetText(n)) && done;
  }
  {
    TagID3v1 id3(path, true);
    for (int64_t n = 0; n < list.Count(); ++n)
      done = id3.DeleteATag(list.GetText(n)) && done;
  }
  return done ? 1 : 0;
}

// The format the module reads.
constexpr STFormatDescription kFormats_Musepack[] = {
    {L"Musepack", STFormatDescription::Lossy, L".mp+;.mpp;.mpc"},
    {nullptr, 0, nullptr},
};

extern const STDecoderModule kDecoderModule_Musepack = MakeDecoderModule<clDecoder_Musepack>(L"Musepack", kFormats_Musepack);
