#include "decoders/clM4AALACDecoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "decoders/LibavCodec.h"
#include "decoders/clDecoderBase.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XFormat.h"
#include "mp4/clM4AFile.h"
#include "mp4/mp4file.h"

namespace {

constexpr const wchar_t* kCorrupt = L"Error m4a audio file is corrupt.";

// The ALAC configuration ("magic cookie"): frame length (32 bits), compatible version,
// bit depth, pb, mb, kb, channel count (8 bits each), max run (16 bits), max frame
// bytes, average bit rate and sample rate (32 bits each), big-endian.
constexpr size_t kCookieBytes = 24;

uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

clM4AALACDecoder::clM4AALACDecoder() : Report(STNStdReport::Silent()), Codec(std::make_unique<LibavCodec>()) {}

clM4AALACDecoder::~clM4AALACDecoder() {
  Close();
}

void clM4AALACDecoder::Close() {
  Codec->Close();
}

bool clM4AALACDecoder::HasALACTrack(const clM4AFile& file) {
  return file.Model != nullptr && file.Model->find_track(lib4qv::kCodecALAC).first;
}

uint32_t clM4AALACDecoder::BytesPerFrame() const {
  return (BitDepth + 7) / 8 * Channels;
}

bool clM4AALACDecoder::Open(clM4AFile* file, const STNStdReport& report, uint32_t& bits, uint32_t& channels,
                            uint32_t& sampleRate, int64_t& length) {
  const wchar_t* const fn = L"Open";
  Report = report;
  File = file;
  if (File == nullptr || File->Model == nullptr)
    return false;
  const auto found = File->Model->find_track(lib4qv::kCodecALAC);
  if (!found.first)
    return false;
  Track = found.second;
  std::vector<uint8_t> config;
  lib4qv::audio_info info;
  try {
    File->Model->track_decoder_config(Track, config);
    info = File->Model->track_audio_info(Track);
  } catch (const std::exception&) {
    return false;
  }
  if (PacketBuffer.size < kPacketBufferBytes && !PacketBuffer.Alloc(kPacketBufferBytes)) {
    NStdReport::Error(L"Error allocating buffer.", Report, fn);
    return false;
  }
  Close();

  // The "alac" box's payload starts with its version and flags; the cookie follows.
  if (config.size() < 4 + kCookieBytes) {
    NStdReport::Information(L"ALAC: ALAC decoder initialization failure.", Report, fn);
    return false;
  }
  const uint8_t* cookie = config.data() + 4;
  FrameLength = BE32(cookie);
  BitDepth = cookie[5];
  Channels = cookie[9];
  SampleRate = BE32(cookie + 20);
  if (Channels >= 9) {
    NStdReport::Information(L"ALAC: Unsupported channel configuration.", Report, fn);
    return false;
  }
  // A cookie that leaves its rate at 0 takes the sample entry's; the byte rate of the
  // output must fit the format record's 32 bits.
  if (SampleRate == 0)
    SampleRate = info.sample_rate;
  if (BytesPerFrame() == 0 || SampleRate == 0 ||
      static_cast<uint64_t>(SampleRate) * BytesPerFrame() > std::numeric_limits<uint32_t>::max()) {
    NStdReport::Information(L"ALAC: Malformed stream specifications.", Report, fn);
    return false;
  }
  if (kMaxPacketOutput / BytesPerFrame() < FrameLength) {
    NStdReport::Information(L"ALAC: Malformed frame length.", Report, fn);
    return false;
  }

  // libavcodec takes the whole "alac" box (size, type, version and flags, cookie) as its
  // configuration.
  std::vector<uint8_t> box(8);
  const size_t boxSize = config.size() + 8;
  bool ready = boxSize <= std::numeric_limits<uint32_t>::max();
  if (ready) {
    const auto size32 = static_cast<uint32_t>(boxSize);
    box = {uint8_t(size32 >> 24), uint8_t(size32 >> 16), uint8_t(size32 >> 8), uint8_t(size32), 'a', 'l', 'a', 'c'};
    box.insert(box.end(), config.begin(), config.end());
    ready = Codec->Open("alac", box.data(), box.size()) &&
            Codec->CodecChannels() == static_cast<int>(Channels) &&
            (BitDepth == 16 || BitDepth == 20 || BitDepth == 24 || BitDepth == 32);
  }
  if (!ready) {
    Close();
    NStdReport::Information(L"ALAC: ALAC decoder initialization failure.", Report, fn);
    return false;
  }

  PacketCount = info.sample_count;
  // The duration counts frames (the media time scale is the sample rate); a track that
  // does not state one is as long as its samples' durations.
  if (info.media_duration != lib4qv::mp4file::kUnset &&
      info.media_duration <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    Length = static_cast<int64_t>(info.media_duration);
  else
    Length = static_cast<int64_t>(File->Model->stts_duration(Track));
  FramesDelivered = 0;
  PacketIndex = 0;
  Skip = 0;
  bits = BitDepth;
  channels = Channels;
  sampleRate = SampleRate;
  length = Length;
  return true;
}

int64_t clM4AALACDecoder::DecodePacket(uint8_t* out) {
  // 16-bit streams come as 16-bit samples; 20 and 24-bit ones in the top bits of 32 and
  // leave in three bytes (20-bit samples left-aligned, as WAVE keeps them).
  const LibavCodec::SampleType type = BitDepth == 16   ? LibavCodec::SampleType::Int16
                                      : BitDepth == 32 ? LibavCodec::SampleType::Int32
                                                       : LibavCodec::SampleType::Int24;
  const int containerBits = BitDepth == 16 ? 16 : 32;
  int64_t frames = 0;
  bool damaged = !Codec->SendPacket(PacketBuffer.data, PacketBuffer.used);
  while (!damaged) {
    const LibavCodec::Result result = Codec->ReceiveFrame();
    if (result == LibavCodec::Result::NeedsInput || result == LibavCodec::Result::End)
      break;
    if (result != LibavCodec::Result::Frame) {
      damaged = true;
      break;
    }
    const int64_t n = Codec->FrameSamples();
    // One packet holds one frame of at most the frame length, in the layout the cookie
    // describes: anything else would not fit the room kept for it or the output format.
    if (n < 0 || frames + n > FrameLength || Codec->FrameChannels() != static_cast<int>(Channels) ||
        Codec->FrameIsFloat() || Codec->FrameContainerBits() != containerBits) {
      damaged = true;
      break;
    }
    const size_t capacity = static_cast<size_t>(FrameLength - frames) * BytesPerFrame();
    if (n > 0 && Codec->Interleave(type, out + frames * BytesPerFrame(), capacity) == 0) {
      damaged = true;
      break;
    }
    frames += n;
  }
  // libavcodec passes over a packet whose elements it cannot read without a frame or an
  // error; a packet that stands for audio but gives none has lost that audio.
  if (!damaged && frames == 0) {
    try {
      damaged = File->Model->sample_duration(Track, PacketIndex) != 0;
    } catch (const std::exception&) {
      damaged = true;
    }
  }
  if (damaged) {
    // Packets are independent: forgetting what the damaged one left behind is enough.
    Codec->Flush();
    return -1;
  }
  return frames;
}

void clM4AALACDecoder::Corrupt(bool ignoreErrors, XStrList& collectedErrors) const {
  if (!ignoreErrors) {
    NStdReport::Error(kCorrupt, Report, L"DecodeBlock");
  } else if (!collectedErrors.Find(kCorrupt)) {
    collectedErrors.Add(kCorrupt);
  }
}

bool clM4AALACDecoder::DecodeBlock(STAudioBlock* block, XMemBuffer& buffer, const clWaveFormat& format,
                                   bool ignoreErrors, XStrList& collectedErrors) {
  const uint32_t frameBytes = BytesPerFrame();
  if (frameBytes == 0 || !Codec->IsOpen() || block == nullptr)
    return false;
  buffer.used = 0;
  block->Position = format.BytesToMs(static_cast<int64_t>(frameBytes) * FramesDelivered);
  if (buffer.size <= 0x1FFFF) {
    NStdReport::Error(L"Error passed audio buffer is too small.", Report, L"DecodeBlock");
    return false;
  }
  while (PacketIndex < PacketCount && buffer.size - buffer.used > kMaxPacketOutput) {
    // A packet never holds more than the packet buffer: a larger size in the table is
    // damage, and reading it would allocate whatever the table claims.
    uint32_t packetBytes = 0;
    try {
      packetBytes = File->Model->sample_size(Track, PacketIndex);
    } catch (const std::exception&) {
      packetBytes = kPacketBufferBytes + 1;
    }
    if (packetBytes > kPacketBufferBytes || !File->ReadFrame(Track, PacketIndex, PacketBuffer)) {
      ++PacketIndex;
      Corrupt(ignoreErrors, collectedErrors);
      if (!ignoreErrors)
        return false;
      continue;
    }
    uint8_t* out = buffer.data + buffer.used;
    int64_t n = DecodePacket(out);
    if (n < 0) {
      // A packet the decoder refuses is lost audio: reported like an unreadable one.
      ++PacketIndex;
      Corrupt(ignoreErrors, collectedErrors);
      if (!ignoreErrors)
        return false;
      continue;
    }
    if (Skip > 0) {
      if (Skip < static_cast<uint64_t>(n)) {
        std::memmove(out, out + Skip * frameBytes, (static_cast<uint64_t>(n) - Skip) * frameBytes);
        n -= static_cast<int64_t>(Skip);
        Skip = 0;
      } else {
        Skip -= static_cast<uint64_t>(n);
        n = 0;
      }
    }
    FramesDelivered += n;
    buffer.used = std::min<uint64_t>(buffer.size, buffer.used + static_cast<uint64_t>(n) * frameBytes);
    ++PacketIndex;
  }
  block->Data = buffer.data;
  block->DataLen = static_cast<uint32_t>(buffer.used);
  std::memcpy(&block->Info.WFXEx, format.Get(),
              format.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  const uint64_t pcmRate = static_cast<uint64_t>(format.GetAvgBytesPerSec()) * 8;
  block->Info.bps = static_cast<int32_t>(std::min<uint64_t>(pcmRate, std::numeric_limits<int32_t>::max()));
  block->Info.Lengthmsec = format.BytesToMs(block->DataLen);
  block->LastBlock = PacketIndex >= PacketCount ? 1 : 0;
  return true;
}

void clM4AALACDecoder::SetPosition(uint64_t frame) {
  if (File == nullptr || File->Model == nullptr)
    return;
  const uint64_t p = std::min<uint64_t>(frame, Length < 0 ? 0 : static_cast<uint64_t>(Length));
  FramesDelivered = static_cast<int64_t>(p);
  try {
    const auto at = File->Model->sample_at_time(Track, p);
    PacketIndex = at.sample;
    Skip = at.remainder;
  } catch (const std::exception&) {
    // Past the last sample: nothing is left to decode.
    PacketIndex = PacketCount;
    Skip = 0;
  }
  Codec->Flush();
}

void clM4AALACDecoder::FillAudioProps(clDecoderBase& module) const {
  module.AddProperty(L"Encoder", L"Apple Lossless (ALAC)");
  module.AddProperty(L"Audio Quality", L"Perfect (Lossless)");
  module.AddProperty(L"Sample Count", XFormat::IntGrouped(Length).p);
  if (!module.TagKind.IsEmpty())
    module.AddProperty(L"ID Tag", module.TagKind.p);
  const XStr contains = module.ContainsText(nullptr);
  if (!contains.IsEmpty())
    module.AddProperty(L"Contains", contains.p);
  module.AddProperty(L"Gapless", L"Yes");
}
