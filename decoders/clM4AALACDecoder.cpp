#include "decoders/clM4AALACDecoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "decoders/LibavCodec.h"
#include "decoders/clDecoderBase.h"
#include "dsp/ssrc/clSSRCWorkers.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XSys.h"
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

clM4AALACDecoder::clM4AALACDecoder() : Report(STNStdReport::Silent()), Packets(1) {
  Codecs.push_back(std::make_unique<LibavCodec>());
}

clM4AALACDecoder::~clM4AALACDecoder() {
  Close();
}

void clM4AALACDecoder::Close() {
  // The helpers go first: none may still be decoding with a codec closed here.
  Workers.reset();
  Codecs.resize(1);
  Codecs[0]->Close();
  Packets.resize(1);
}

uint64_t clM4AALACDecoder::PacketBufferSize() const {
  uint64_t largest = 0;
  for (const XMemBuffer& packet : Packets)
    largest = std::max<uint64_t>(largest, packet.size);
  return largest;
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
  Close();
  if (Packets[0].size < kPacketBufferBytes && !Packets[0].Alloc(kPacketBufferBytes)) {
    NStdReport::Error(L"Error allocating buffer.", Report, fn);
    return false;
  }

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
    ready = Codecs[0]->Open("alac", box.data(), box.size()) &&
            Codecs[0]->CodecChannels() == static_cast<int>(Channels) &&
            (BitDepth == 16 || BitDepth == 20 || BitDepth == 24 || BitDepth == 32);
  }
  if (!ready) {
    Close();
    NStdReport::Information(L"ALAC: ALAC decoder initialization failure.", Report, fn);
    return false;
  }
  // More decoders, each with its thread, where the conversion may have them; whatever
  // cannot be had (a thread, memory, a decoder) is done without.
  const int parts = std::min(kMaxParts, XSys::ConversionThreads());
  if (parts > 1) {
    try {
      auto workers = std::make_unique<clSSRCWorkers>();
      for (int i = 1; i < parts; ++i) {
        auto codec = std::make_unique<LibavCodec>();
        if (!codec->Open("alac", box.data(), box.size()) || codec->CodecChannels() != static_cast<int>(Channels))
          break;
        Codecs.push_back(std::move(codec));
      }
      if (Codecs.size() > 1 && workers->Start(static_cast<int>(Codecs.size())) > 1) {
        Codecs.resize(static_cast<size_t>(workers->Parts()));
        Workers = std::move(workers);
      } else {
        Codecs.resize(1);
      }
    } catch (const std::exception&) {
      Workers.reset();
      Codecs.resize(1);
    }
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

int64_t clM4AALACDecoder::DecodePacket(LibavCodec& codec, const XMemBuffer& packet, uint8_t* out) const {
  // 16-bit streams come as 16-bit samples; 20 and 24-bit ones in the top bits of 32 and
  // leave in three bytes (20-bit samples left-aligned, as WAVE keeps them).
  const LibavCodec::SampleType type = BitDepth == 16   ? LibavCodec::SampleType::Int16
                                      : BitDepth == 32 ? LibavCodec::SampleType::Int32
                                                       : LibavCodec::SampleType::Int24;
  const int containerBits = BitDepth == 16 ? 16 : 32;
  int64_t frames = 0;
  bool damaged = !codec.SendPacket(packet.data, packet.used);
  while (!damaged) {
    const LibavCodec::Result result = codec.ReceiveFrame();
    if (result == LibavCodec::Result::NeedsInput || result == LibavCodec::Result::End)
      break;
    if (result != LibavCodec::Result::Frame) {
      damaged = true;
      break;
    }
    const int64_t n = codec.FrameSamples();
    // One packet holds one frame of at most the frame length, in the layout the cookie
    // describes: anything else would not fit the room kept for it or the output format.
    if (n < 0 || frames + n > FrameLength || codec.FrameChannels() != static_cast<int>(Channels) ||
        codec.FrameIsFloat() || codec.FrameContainerBits() != containerBits) {
      damaged = true;
      break;
    }
    const size_t capacity = static_cast<size_t>(FrameLength - frames) * BytesPerFrame();
    if (n > 0 && codec.Interleave(type, out + frames * BytesPerFrame(), capacity) == 0) {
      damaged = true;
      break;
    }
    frames += n;
  }
  if (damaged) {
    // Packets are independent: forgetting what the damaged one left behind is enough.
    codec.Flush();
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
  if (frameBytes == 0 || !Codecs[0]->IsOpen() || block == nullptr)
    return false;
  buffer.used = 0;
  block->Position = format.BytesToMs(static_cast<int64_t>(frameBytes) * FramesDelivered);
  if (buffer.size <= 0x1FFFF) {
    NStdReport::Error(L"Error passed audio buffer is too small.", Report, L"DecodeBlock");
    return false;
  }
  const uint64_t slotBytes = static_cast<uint64_t>(FrameLength) * frameBytes;
  while (PacketIndex < PacketCount && buffer.size - buffer.used > kMaxPacketOutput) {
    // A round: the packets this block still takes when each decodes to a whole frame
    // length (a packet is decoded while more than kMaxPacketOutput bytes are free), each
    // read here in order and decoded into a slot of its own at the buffer's free end.
    const uint64_t room = buffer.size - buffer.used;
    const uint64_t fit = std::max<uint64_t>(1, (room - kMaxPacketOutput + slotBytes - 1) / std::max<uint64_t>(1, slotBytes));
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>({fit, room / std::max<uint64_t>(1, slotBytes), PacketCount - PacketIndex, kMaxBatch}));
    if (Packets.size() < count)
      Packets.resize(count);
    uint8_t* const slots = buffer.data + buffer.used;
    int64_t frames[kMaxBatch];
    // The first packet whose bytes lie past the end of the file: the file is cut short
    // there, and the packets before it are all the audio there is.
    size_t cutAt = count;
    for (size_t i = 0; i < count; ++i) {
      // A packet never holds more than the packet buffer: a larger size in the table is
      // damage, and reading it would allocate whatever the table claims.
      uint32_t packetBytes = 0;
      try {
        packetBytes = File->Model->sample_size(Track, PacketIndex + i);
      } catch (const std::exception&) {
        packetBytes = kPacketBufferBytes + 1;
      }
      bool beyondEnd = false;
      const bool read =
          packetBytes <= kPacketBufferBytes && File->ReadFrame(Track, PacketIndex + i, Packets[i], &beyondEnd);
      if (beyondEnd) {
        cutAt = i;
        break;
      }
      frames[i] = read ? 0 : -2;
    }
    const auto decode = [&](int unit, int part) {
      const size_t i = static_cast<size_t>(unit);
      if (frames[i] == 0)
        frames[i] = DecodePacket(*Codecs[static_cast<size_t>(part)], Packets[i], slots + i * slotBytes);
    };
    if (Workers && cutAt > 1) {
      Workers->Run(static_cast<int>(cutAt), decode);
    } else {
      for (size_t i = 0; i < cutAt; ++i)
        decode(static_cast<int>(i), 0);
    }
    for (size_t i = 0; i < cutAt; ++i) {
      int64_t n = frames[i];
      // libavcodec passes over a packet whose elements it cannot read without a frame or
      // an error; a packet that stands for audio but gives none has lost that audio.
      if (n == 0) {
        try {
          n = File->Model->sample_duration(Track, PacketIndex) != 0 ? -1 : 0;
        } catch (const std::exception&) {
          n = -1;
        }
      }
      if (n < 0) {
        // An unreadable packet, or one the decoder refuses: lost audio either way.
        ++PacketIndex;
        Corrupt(ignoreErrors, collectedErrors);
        if (!ignoreErrors)
          return false;
        continue;
      }
      // The slot moves down to the end of what the round has kept so far (never past its
      // own place, so no later slot is touched).
      uint64_t from = 0;
      if (Skip > 0) {
        from = std::min<uint64_t>(Skip, static_cast<uint64_t>(n));
        Skip -= from;
        n -= static_cast<int64_t>(from);
      }
      if (n > 0)
        std::memmove(buffer.data + buffer.used, slots + i * slotBytes + from * frameBytes,
                     static_cast<uint64_t>(n) * frameBytes);
      FramesDelivered += n;
      buffer.used = std::min<uint64_t>(buffer.size, buffer.used + static_cast<uint64_t>(n) * frameBytes);
      ++PacketIndex;
    }
    if (cutAt < count) {
      PacketIndex = PacketCount;
      // The stated length may be any 64-bit count in a damaged file.
      const auto ms = [this](int64_t frames) {
        return static_cast<int64_t>(static_cast<__int128>(frames) * 1000 / (SampleRate == 0 ? 1 : SampleRate));
      };
      File->ReportCutShort(ms(Length - FramesDelivered), ms(Length));
      break;
    }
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
  for (auto& codec : Codecs)
    codec->Flush();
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
