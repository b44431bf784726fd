/*
 * Decodes the AAC track of an MP4 file into PCM blocks, cutting off encoder delay and padding.
 * Init, SelectTrack and ReadAACAttributes must run in that order before DecodeBlock or
 * SetPosition, as each relies on state the one before it set. Delay and GaplessCount hold the trim
 * for the whole stream, while Skip and Remaining are the running counters that DecodeBlock uses up
 * and SetPosition works out afresh. Positions live in two units, the track's time scale and the
 * decoder's output rate, and Rescale converts between them.
 */
#include "decoders/clM4AAACDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "decoders/clDecoderBase.h"
#include "decoders/clFDKAACDecoder.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XFormat.h"
#include "mp4/clM4AFile.h"
#include "mp4/clM4AGapless.h"
#include "mp4/mp4file.h"
#include "mp4/mp4track.h"
#include "tags/NTag.h"

namespace {

// Also the key by which Corrupt finds an entry already in the collected list, so a file with many
// damaged samples adds this text once.
constexpr const wchar_t* kCorrupt = L"Error m4a audio file is corrupt.";

// The SBR decoder's own delay, in core-rate samples: HE-AAC encoders leave it out of the
// delay they record.
constexpr uint64_t kSBRDelay = 481;

// A character that is no hex digit counts as 0 but still takes up a digit place in ParseGapless:
// "8x0" reads as 0x800.
uint32_t HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<uint32_t>(c - L'0');
  if (c >= L'a' && c <= L'f') return static_cast<uint32_t>(c - L'a' + 10);
  if (c >= L'A' && c <= L'F') return static_cast<uint32_t>(c - L'A' + 10);
  return 0;
}

// Rounds to the nearest unit: 1024 units at 44100 become 1114.56 at 48000, so 1115. from must not
// be 0; the callers test both rates before they get here. Going through double avoids overflow in
// the product, at the cost of exactness above 2^53.
uint64_t Rescale(uint64_t value, uint32_t to, uint32_t from) {
  return static_cast<uint64_t>(std::floor(static_cast<double>(to) * static_cast<double>(value) /
                                              static_cast<double>(from) +
                                          0.5));
}

}  // namespace

clM4AAACDecoder::clM4AAACDecoder()
    : Decoder(std::make_unique<clFDKAACDecoder>()), Report(STNStdReport::Silent()) {}

// Defined here because the header only forward-declares clFDKAACDecoder, and unique_ptr needs the
// complete type to delete it.
clM4AAACDecoder::~clM4AAACDecoder() = default;

void clM4AAACDecoder::Close() { Decoder->Close(); }

// Needs no Init, as it looks only at the file's model. A track table that throws while being read
// counts as having no AAC track.
bool clM4AAACDecoder::HasAACTrack(const clM4AFile& file) {
  if (file.Model == nullptr) return false;
  try {
    for (uint64_t t = 0; t < file.Model->track_count(); ++t) {
      if (file.Model->track_codec(t) != lib4qv::kCodecMP4A) continue;
      const uint32_t type = file.Model->track_object_type(t);
      if (type == 0x40 || type == 0x66 || type == 0x67 || type == 0x68) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Splits the text at spaces into at most four hex fields. With "00000000 00000840 000001C0
// 00001000" the delay is 0x840 = 2112 and the count 0x1000 = 4096. A text with fewer than four
// fields leaves fields[3] at 0 and so ends as "no gapless value", just like an empty or null one.
bool clM4AAACDecoder::ParseGapless(const XStr& value, uint64_t& delay, uint64_t& count) {
  uint64_t fields[4] = {};
  const wchar_t* p = value.p != nullptr ? value.p : L"";
  int field = 0;
  while (*p != 0 && field < 4) {
    while (*p == L' ') ++p;
    if (*p == 0) break;
    uint64_t v = 0;
    while (*p != 0 && *p != L' ') {
      // Each digit shifts the value by four bits, so in a field longer than 16 digits the leading
      // ones fall out at the top.
      v = (v << 4) | HexDigit(*p);
      ++p;
    }
    fields[field++] = v;
  }
  if (fields[3] == 0) {
    delay = 0;
    count = kNone;
    return false;
  }
  delay = fields[1];
  count = fields[3];
  return true;
}

bool clM4AAACDecoder::Init(clM4AFile* file, NTag& tags, const STNStdReport& report) {
  Report = report;
  // File and tags are borrowed, not owned: both pointers are kept for later calls, so both objects
  // must outlive this decoder's use of them.
  File = file;
  TagList = &tags;
  Decoder->Close();
  DecoderReady = false;
  TimeScale = SampleRate = 0;
  LastBlockFlag = false;
  SampleIndex = SampleCount = 0;
  LengthMs = BitRate = 0;
  FramesDelivered = Length = 0;
  Track = -1;
  SBR = PS = false;
  ObjectType = Channels = 0;
  Pending = false;
  PendingFirst = PendingCount = 0;
  // The result can be ignored: on failure ParseGapless has already set the delay to 0 and the
  // count to kNone. Both values are still in the track's time scale here; ReadAACAttributes
  // converts them once the output rate is known.
  ParseGapless(tags.GetTag(L"ITUNSMPB"), Delay, GaplessCount);
  Skip = Delay;
  Remaining = GaplessCount;
  return true;
}

bool clM4AAACDecoder::SelectTrack() {
  Track = -1;
  if (File == nullptr || File->Model == nullptr) return false;
  try {
    for (uint64_t t = 0; t < File->Model->track_count(); ++t) {
      if (File->Model->track_codec(t) == lib4qv::kCodecMP4A) {
        Track = static_cast<int64_t>(t);
        return true;
      }
    }
  } catch (const std::exception&) {
  }
  return false;
}

// Opens the raw decoder, then hands it the track's configuration bytes. Track must already be
// valid, since it is cast to unsigned. A false result does not stop ReadAACAttributes, which then
// describes the stream from the container.
bool clM4AAACDecoder::CreateDecoder() {
  const wchar_t* const fn = L"CreateDecoder";
  NStdReport::Debug(L"Creating AAC decoder: ", Report, fn, false);
  if (!Decoder->OpenRaw()) {
    NStdReport::Error(L"Error creating AAC decoder.", Report, fn);
    return false;
  }
  NStdReport::Debug(L"Created", Report, fn, true);
  std::vector<uint8_t> config;
  try {
    File->Model->track_decoder_config(static_cast<uint64_t>(Track), config);
  } catch (const std::exception&) {
    NStdReport::Error(L"Error reading AAC attributes, file corrupt?", Report, fn);
    return false;
  }
  if (config.empty()) return false;
  if (!Decoder->ConfigRaw(config.data(), static_cast<uint32_t>(config.size()))) {
    NStdReport::Error(L"Error reading AAC attributes, file corrupt?", Report, fn);
    return false;
  }
  return true;
}

// Works on the index it is given and leaves SampleIndex alone, so ReadAACAttributes can probe
// samples without moving the play position. BeyondEnd is filled by the read, which lets
// DecodeBlock tell a file cut short from a damaged sample when the result is 0.
uint32_t clM4AAACDecoder::DecodeSample(int64_t index, bool* noFrame) {
  if (noFrame != nullptr) *noFrame = false;
  if (File == nullptr || Track < 0 || index < 0) return 0;
  SampleBuffer.used = 0;
  if (!File->ReadFrame(static_cast<uint64_t>(Track), static_cast<uint64_t>(index), SampleBuffer, &BeyondEnd))
    return 0;
  // The decoder takes a 32-bit size, so a larger sample is refused instead of being truncated by
  // the cast.
  if (SampleBuffer.used == 0 || SampleBuffer.used > std::numeric_limits<uint32_t>::max()) return 0;
  const uint32_t taken = Decoder->Fill(SampleBuffer.data, static_cast<uint32_t>(SampleBuffer.used));
  if (taken == 0) return 0;
  const int r = Decoder->DecodeFrame();
  if (r == clFDKAACDecoder::kNotEnoughBits && noFrame != nullptr) *noFrame = true;
  return r == clFDKAACDecoder::kDecoded ? taken : 0;
}

bool clM4AAACDecoder::ReadAACAttributes(uint32_t& channels, uint32_t& sampleRate, int64_t& length,
                                        int64_t fileSize) {
  const wchar_t* const fn = L"ReadAACAttributes";
  if (File == nullptr || File->Model == nullptr || Track < 0) return false;
  DecoderReady = CreateDecoder();
  lib4qv::audio_info info;
  try {
    info = File->Model->track_audio_info(static_cast<uint64_t>(Track));
  } catch (const std::exception&) {
    NStdReport::Error(L"Invalid MP4 timescale", Report, fn);
    return false;
  }
  TimeScale = info.media_timescale;
  if (TimeScale == 0) {
    NStdReport::Error(L"Invalid MP4 timescale", Report, fn);
    return false;
  }
  SampleCount = info.sample_count;
  SampleIndex = 0;
  FramesDelivered = 0;
  LengthMs = 0;
  BitRate = info.bitrate;
  // All bits set marks a duration the container does not state; LengthMs then stays 0.
  if (info.media_duration != ~uint64_t{0}) {
    const double ms = static_cast<double>(info.media_duration) / static_cast<double>(TimeScale) * 1000.0;
    LengthMs = ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    // Without a stated bit rate the average comes from the file size: 4,000,000 bytes over 250,000
    // ms give 4,000,000 * 8000 / 250,000 = 128,000 bits per second.
    if (BitRate == 0 && fileSize > 0 && LengthMs != 0)
      BitRate = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(fileSize) * 8000 / LengthMs,
                                                         std::numeric_limits<uint32_t>::max()));
  }
  bool fromEdit = false;
  if (GaplessCount == kNone) {
    // No "iTunSMPB": the edit list says where the encoder's priming ends and how long the
    // audio is (ffmpeg's AAC files, for one).
    try {
      const lib4qv::mp4track& track = File->Model->track_at(static_cast<uint64_t>(Track));
      fromEdit = clM4AGapless::FromEdit(track.edit_media_time, track.edit_duration, File->Model->timescale, TimeScale,
                                        track.stts_duration(), Delay, GaplessCount);
    } catch (const std::exception&) {
      fromEdit = false;
    }
  }
  if (DecoderReady) {
    // The channels come from the first sample that gives a frame: a stream may open with
    // packets that hold no audio.
    for (int64_t i = 0; i < SampleCount && i < kProbeSamples && Decoder->Channels == 0; ++i) DecodeSample(i);
    // The decoder's rate is the output rate, which with SBR can be twice the track's time scale.
    SampleRate = Decoder->SampleRate;
    // An edit list counts the whole decoder delay already.
    if (Decoder->HasSBR() && !fromEdit) Delay += kSBRDelay;
    // This follows the SBR addition because that delay is in core-rate samples. At a time scale of
    // 22050 and an output of 44100, 2112 + 481 = 2593 becomes 5186 output frames.
    if (TimeScale != SampleRate && SampleRate != 0) {
      if (GaplessCount != kNone) GaplessCount = Rescale(GaplessCount, SampleRate, TimeScale);
      if (Delay != 0) Delay = Rescale(Delay, SampleRate, TimeScale);
    }
    Channels = Decoder->Channels;
    if (Channels == 0) return false;
    // Length is in output frames. The gapless count is exact, while the fallback from LengthMs is
    // only as fine as a millisecond.
    Length = GaplessCount != kNone ? static_cast<int64_t>(std::min<uint64_t>(GaplessCount, INT64_MAX))
                                   : static_cast<int64_t>(SampleRate) * LengthMs / 1000;
    Skip = Delay;
    Remaining = GaplessCount;
    // The probe has run samples through the decoder; flushing drops their state so that decoding
    // starts clean at sample 0.
    Decoder->Flush();
  } else {
    std::vector<uint8_t> config;
    try {
      File->Model->track_decoder_config(static_cast<uint64_t>(Track), config);
    } catch (const std::exception&) {
      config.clear();
    }
    SampleRate = clFDKAACDecoder::RateFromConfig(config.data(), static_cast<uint32_t>(config.size()));
    if (SampleRate == 0) SampleRate = info.sample_rate;
    Channels = info.channels;
    Length = static_cast<int64_t>(SampleRate) * LengthMs / 1000;
    // With no decoder there is nothing to trim. The description still succeeds, and the first
    // DecodeBlock reports the failure.
    Skip = 0;
    Remaining = kNone;
  }
  channels = Channels;
  sampleRate = SampleRate;
  length = Length;
  return true;
}

void clM4AAACDecoder::Corrupt(bool ignoreErrors, XStrList& collectedErrors) {
  if (!ignoreErrors) {
    NStdReport::Error(kCorrupt, Report, L"DecodeBlock");
  } else if (!collectedErrors.Find(kCorrupt)) {
    collectedErrors.Add(kCorrupt);
  }
}

bool clM4AAACDecoder::DecodeBlock(STAudioBlock* block, XMemBuffer& buffer, const clWaveFormat& format,
                                  bool ignoreErrors, XStrList& collectedErrors) {
  if (block == nullptr) return false;
  const uint32_t channels = format.GetChannels();
  const uint32_t bits = format.GetBitsPerSample();
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * (bits / 8);
  buffer.used = 0;
  SBR = PS = false;
  ObjectType = 0;
  // Taken before anything is appended, so it is the start time of this block, including a frame
  // held over from the last one.
  block->Position = format.BytesToMs(static_cast<int64_t>(frameBytes) * FramesDelivered);
  uint64_t compressed = 0;
  uint64_t lastBytes = 0;
  const bool floatOutput = format.GetFormatTag() == 3;
  // Callers check the room first, as the copy itself is not bounded by the buffer size.
  // FramesDelivered grows here and nowhere else in decoding, so a held-over frame counts only once
  // it is really output.
  auto append = [&](uint32_t first, uint32_t count) {
    if (floatOutput)
      Decoder->CopyOutFloat(buffer.data + buffer.used, first, count, channels);
    else
      Decoder->CopyOut(buffer.data + buffer.used, first, count, bits, channels);
    const uint64_t bytes = static_cast<uint64_t>(count) * frameBytes;
    buffer.used = std::min<uint64_t>(buffer.size, buffer.used + bytes);
    FramesDelivered += count;
    lastBytes = bytes;
  };
  // Must come before any DecodeSample: the held-over frame still lies in the decoder's own output,
  // and the next decode would overwrite it. Its share of Skip and Remaining was already taken when
  // it was decoded.
  if (Pending) {
    if (static_cast<uint64_t>(PendingCount) * frameBytes > buffer.size) {
      NStdReport::Error(L"Error passed audio buffer is too small.", Report, L"DecodeBlock");
      return false;
    }
    append(PendingFirst, PendingCount);
    Pending = false;
  }
  bool delivered = true;
  // Asks for room for two frames like the last one appended: after 1024 stereo 16-bit frames (4096
  // bytes), at least 8192 bytes must be free. lastBytes starts at 0, so the first pass is never
  // held back by this test.
  while (!LastBlockFlag && DecoderReady && frameBytes != 0 && buffer.size - buffer.used >= 2 * lastBytes) {
    const int64_t index = SampleIndex++;
    bool noFrame = false;
    const uint32_t consumed = DecodeSample(index, &noFrame);
    // Set before the frame is used, yet the last sample's audio still goes out, because the flag
    // is only looked at again at the top of the loop.
    if (SampleIndex >= SampleCount) LastBlockFlag = true;
    if (consumed == 0 && BeyondEnd) {
      // The file ends before the data its index names: what was there is the audio.
      LastBlockFlag = true;
      const int64_t deliveredMs = SampleRate == 0 ? 0 : FramesDelivered * 1000 / SampleRate;
      File->ReportCutShort(static_cast<int64_t>(LengthMs) - deliveredMs, LengthMs);
      break;
    }
    // A sample without audio uses up neither Skip nor Remaining.
    if (consumed == 0 && noFrame) continue;
    if (consumed == 0) {
      if (!ignoreErrors) {
        LastBlockFlag = true;
        Corrupt(false, collectedErrors);
        return false;
      }
      Corrupt(true, collectedErrors);
      // The sample after a damaged one goes too: it may depend on it.
      ++SampleIndex;
      if (SampleIndex >= SampleCount) LastBlockFlag = true;
      continue;
    }
    SBR = Decoder->HasSBR();
    PS = Decoder->HasPS();
    ObjectType = Decoder->ObjectType;
    compressed += consumed;
    // Trims the frame at both ends. With Skip 2112 and frames of 1024, the first two give nothing
    // (Skip falls to 1088, then 64) and the third gives 960 frames starting at 64. If Remaining
    // was 1000, it is now 40, so the fourth frame gives 40 and later ones none. A Remaining of
    // kNone is so large that it never limits anything in practice.
    const uint64_t e = Decoder->FrameSize;
    const uint64_t g = Skip;
    const uint64_t f = Remaining;
    const uint64_t h = g <= e ? e - g : 0;
    Skip = g >= e ? g - e : 0;
    Remaining = f >= h ? f - h : 0;
    const auto n = static_cast<uint32_t>(std::min(h, f));
    const auto first = static_cast<uint32_t>(g < e ? g : 0);
    if (n == 0) continue;
    if (static_cast<uint64_t>(n) * frameBytes > buffer.size - buffer.used) {
      // No room for the whole frame: it opens the next block.
      Pending = true;
      PendingFirst = first;
      PendingCount = n;
      delivered = false;
      break;
    }
    append(first, n);
  }
  if (!DecoderReady && !LastBlockFlag) {
    // The decoder could not be made: nothing of this track decodes.
    LastBlockFlag = true;
    Corrupt(ignoreErrors, collectedErrors);
    if (!ignoreErrors) return false;
  }
  (void)delivered;
  block->Data = buffer.data;
  block->DataLen = static_cast<uint32_t>(buffer.used);
  std::memcpy(&block->Info.WFXEx, format.Get(),
              format.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  const int64_t ms = format.BytesToMs(block->DataLen);
  if (ms > 0 && compressed > 0)
    block->Info.bps = static_cast<int32_t>(
        std::min<uint64_t>(compressed * 8000 / static_cast<uint64_t>(ms), std::numeric_limits<int32_t>::max()));
  block->Info.Lengthmsec = static_cast<int32_t>(ms);
  // A held-over frame keeps the block from being marked last, even when no samples are left; one
  // more call delivers it.
  block->LastBlock = LastBlockFlag && !Pending ? 1 : 0;
  return true;
}

// Relies on the rates, Delay and Length that ReadAACAttributes set. frame counts trimmed output
// frames, so 0 is the first frame after the encoder delay.
void clM4AAACDecoder::SetPosition(uint64_t frame) {
  if (File == nullptr || File->Model == nullptr || Track < 0) return;
  uint64_t p = std::min<uint64_t>(frame, Length < 0 ? 0 : static_cast<uint64_t>(Length));
  FramesDelivered = static_cast<int64_t>(p);
  // The track's time table counts in its own time scale, so the position goes there for the lookup
  // and the remainder comes back to output frames below.
  if (TimeScale != SampleRate && SampleRate != 0) p = Rescale(p, TimeScale, SampleRate);
  uint64_t offset = 0;
  try {
    const auto at = File->Model->sample_at_time(static_cast<uint64_t>(Track), p);
    SampleIndex = at.sample;
    offset = at.remainder;
    LastBlockFlag = SampleIndex >= SampleCount;
  } catch (const std::exception&) {
    // Past the last sample: nothing is left to decode.
    SampleIndex = SampleCount;
    LastBlockFlag = true;
  }
  if (TimeScale != SampleRate && TimeScale != 0) offset = static_cast<uint64_t>(SampleRate) * offset / TimeScale;
  // Cannot wrap below 0: with a gapless count, Length is at most that count and the position was
  // clamped to Length. With kNone the result stays practically unlimited.
  Remaining = GaplessCount - static_cast<uint64_t>(FramesDelivered);
  // The lookup ignores the encoder delay, so it is skipped on top of the remainder. For frame 5000
  // with 1024-frame samples and a delay of 2112, decoding starts at sample 4 (frame 4096) and
  // skips 904 + 2112 = 3016, landing on decoded frame 7112 = 5000 + 2112.
  Skip = Delay + offset;
  // A frame held over from the old position must not open the block at the new one.
  Pending = false;
  Decoder->Flush();
}

// The weights multiply: 96,000 bits per second in stereo is 48,000 per channel, which alone is
// "Low"; object type 5 raises it to 57,600 and SBR to 69,120, which is "Medium". A channel count
// of 0 is treated as 1 to avoid dividing by zero.
const wchar_t* clM4AAACDecoder::QualityText(uint32_t bitRate, bool sbr, bool ps, uint32_t channels,
                                            bool objectType5) {
  uint64_t v = bitRate / (channels == 0 ? 1 : channels);
  if (objectType5) v = v * 12 / 10;
  if (sbr) v = v * 12 / 10;
  if (ps) v = v * 11 / 10;
  if (v >= 117500) return L"Very High  (Lossy)";
  if (v >= 95500) return L"High  (Lossy)";
  if (v < 50000) return L"Low  (Lossy)";
  return L"Medium  (Lossy)";
}

XStr clM4AAACDecoder::ProfileText(uint32_t objectType, bool sbr, bool ps) {
  static const wchar_t* const kNames[] = {L"AAC (Main)", L"AAC (LC)", L"AAC (SSR)", L"AAC (LTP)", L"AAC (HE)"};
  XStr text = objectType >= 1 && objectType <= 5 ? kNames[objectType - 1] : L"";
  if (sbr) text += L" SBR";
  if (ps) text += L" PS";
  return text;
}

// Uses a decoder of its own so that this one's position, counters and held-over frame stay as they
// are. One block has to be decoded because SBR, PS and the object type are only known from a
// decoded frame; if that fails, the quality and encoder lines are left out.
void clM4AAACDecoder::FillAudioProps(clDecoderBase& module) {
  clM4AAACDecoder probe;
  probe.Init(File, TagList != nullptr ? *TagList : module.Tags, STNStdReport::Silent());
  uint32_t channels = 0;
  uint32_t rate = 0;
  int64_t length = 0;
  // A file size of 0 turns off the size-based estimate, so the quality text rests on the
  // container's bit rate.
  const bool described = probe.SelectTrack() && probe.ReadAACAttributes(channels, rate, length, 0);
  if (described && channels > 0 && channels < 256) {
    clWaveFormat format(static_cast<uint16_t>(channels), rate, 16);
    XMemBuffer buffer;
    const uint64_t align = format.GetBlockAlign();
    // Rounds 32768 down to whole frames: six 16-bit channels take 12 bytes a frame, giving 32760.
    if (align > 0 && buffer.Alloc(0x8000 / align * align)) {
      buffer.used = 0;
      STAudioBlock block{};
      XStrList errors;
      if (probe.DecodeBlock(&block, buffer, format, false, errors)) {
        module.AddProperty(L"Audio Quality",
                           QualityText(probe.BitRate, probe.SBR, probe.PS, channels, probe.ObjectType == 5));
        const XStr profile = ProfileText(probe.ObjectType, probe.SBR, probe.PS);
        if (!profile.IsEmpty()) module.AddProperty(L"Encoder", profile.p);
      }
    }
  }
  module.AddProperty(L"Sample Count", XFormat::IntGrouped(described ? probe.Length : 0).p);
  if (!module.TagKind.IsEmpty()) module.AddProperty(L"ID Tag", module.TagKind.p);
  const XStr contains = module.ContainsText(nullptr);
  if (!contains.IsEmpty()) module.AddProperty(L"Contains", contains.p);
  module.AddProperty(L"Gapless", L"Yes");
  // The probe shares the file: its reads moved the file's sample cursor, which the next
  // read of this path finds again by lookup.
}
