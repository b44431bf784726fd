// The frame-header side of clMpegFeedDecoder: pure functions over bytes that find and
// parse MPEG audio frame headers and the Xing/Info, VBRI and LAME fields of a stream's
// first frame, and the figures those headers give.
#include <algorithm>
#include <cstring>

#include "decoders/clMpegFeedDecoder.h"

namespace {

// By version (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5) and rate index.
uint32_t SampleRateOf(uint32_t version, uint32_t rateIndex) {
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  if (rateIndex > 2)
    return 0;
  switch (version) {
    case 3:
      return kRates[rateIndex];
    case 2:
      return kRates[rateIndex] / 2;
    case 0:
      return kRates[rateIndex] / 4;
    default:
      return 0;
  }
}

// kbit/s by version, layer and bit-rate index (0 = free format).
uint32_t BitrateOf(uint32_t version, uint32_t layer, uint32_t index) {
  static const uint16_t kV1[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
  };
  static const uint16_t kV2[2][15] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layers II and III
  };
  if (index > 14 || layer < 1 || layer > 3)
    return 0;
  if (version == 3)
    return kV1[3 - layer][index];
  return kV2[layer == 3 ? 0 : 1][index];
}

uint32_t CoefficientOf(uint32_t version, uint32_t layer) {
  if (layer == 3)
    return 48;
  if (layer == 2 || version == 3)
    return 144;
  return 72;
}

// Frame length in bytes, header included. Layer I frames count in 4-byte slots, so its
// length is rounded per slot, not per byte.
uint32_t FrameLengthOf(uint32_t layer, uint32_t coefficient, uint32_t bitrate, uint32_t sampleRate,
                       uint32_t padding) {
  const uint64_t rate = sampleRate == 0 ? 1 : sampleRate;
  if (layer == 3)
    return static_cast<uint32_t>((12ull * bitrate * 1000 / rate + padding) * 4);
  return static_cast<uint32_t>(static_cast<uint64_t>(coefficient) * bitrate * 1000 / rate + padding);
}

uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t BE16(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// The four header bytes pass the checks that need no table.
bool HeaderBitsValid(const uint8_t* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0)
    return false;
  const uint32_t version = (b[1] >> 3) & 3;
  const uint32_t layer = (b[1] >> 1) & 3;
  return version != 1 && layer != 0 && (b[2] >> 4) != 15 && ((b[2] >> 2) & 3) != 3;
}

// Reads the Xing/Info fields and the LAME extension behind them, never past end (the
// frame's end or the bytes at hand, whichever comes first).
void ReadXing(const uint8_t* frame, size_t end, size_t at, STMpegFrameInfo& info) {
  if (at + 8 > end)
    return;
  const bool xing = std::memcmp(frame + at, "Xing", 4) == 0;
  const bool infoTag = std::memcmp(frame + at, "Info", 4) == 0;
  if (!xing && !infoTag)
    return;
  info.XingPresent = xing ? 1 : 0;
  info.InfoPresent = infoTag ? 1 : 0;
  info.XingFlags = BE32(frame + at + 4);
  size_t next = at + 8;
  if ((info.XingFlags & 1) != 0) {
    if (next + 4 > end)
      return;
    info.XingFrames = BE32(frame + next);
    next += 4;
  }
  if ((info.XingFlags & 2) != 0) {
    if (next + 4 > end)
      return;
    next += 4;
  }
  if ((info.XingFlags & 4) != 0) {
    if (next + 100 > end)
      return;
    next += 100;
  }
  if ((info.XingFlags & 8) != 0) {
    if (next + 4 > end)
      return;
    info.XingQuality = BE32(frame + next);
    next += 4;
  }
  if (next > 35 && next + STMpegFrameInfo::kLameBytes <= end && frame[next] >= 0x30 && frame[next] <= 0x7A) {
    std::memcpy(info.Lame, frame + next, STMpegFrameInfo::kLameBytes);
    info.LamePresent = 1;
  }
}

void ReadVBRI(const uint8_t* frame, size_t end, STMpegFrameInfo& info) {
  if (54 > end || std::memcmp(frame + 36, "VBRI", 4) != 0)
    return;
  info.VBRIPresent = 1;
  info.VBRIVersion = BE16(frame + 40);
  info.VBRIDelay = BE16(frame + 42);
  info.VBRIQuality = BE16(frame + 44);
  info.VBRIBytes = BE32(frame + 46);
  info.VBRIFrames = BE32(frame + 50);
}

}  // namespace

void STMpegFrameInfo::LameEncoderText(wchar_t* text) const {
  int n = 0;
  for (int i = 0; i < 9; ++i) {
    if (i == 4 && std::memcmp(Lame, "LAME", 4) == 0)
      text[n++] = L' ';
    text[n++] = static_cast<wchar_t>(Lame[i]);
  }
  text[n] = 0;
  // A short version is padded with zeros or blanks, which end the text.
  for (int i = 0; i < n; ++i) {
    if (text[i] == 0) {
      n = i;
      break;
    }
  }
  while (n > 0 && text[n - 1] == L' ')
    --n;
  text[n] = 0;
}

bool clMpegFeedDecoder::ParseFrameHeader(const uint8_t* bytes, size_t remain, STMpegFrameInfo& info) {
  info = STMpegFrameInfo();
  if (bytes == nullptr || remain < 4 || !HeaderBitsValid(bytes))
    return false;
  const uint8_t b1 = bytes[1];
  const uint8_t b2 = bytes[2];
  const uint8_t b3 = bytes[3];
  info.Version = (b1 >> 3) & 3;
  info.Layer = (b1 >> 1) & 3;
  info.CRC = (b1 & 1) == 0 ? 1 : 0;
  info.BitrateIndex = b2 >> 4;
  info.RateIndex = (b2 >> 2) & 3;
  info.Padding = (b2 >> 1) & 1;
  info.Private = b2 & 1;
  info.ChannelMode = b3 >> 6;
  info.ModeExtension = (b3 >> 4) & 3;
  info.Copyright = (b3 >> 3) & 1;
  info.Original = (b3 >> 2) & 1;
  info.Emphasis = b3 & 3;
  info.SampleRate = SampleRateOf(info.Version, info.RateIndex);
  info.Channels = info.ChannelMode == 3 ? 1 : 2;
  info.Coefficient = CoefficientOf(info.Version, info.Layer);
  info.PaddingSize = info.Padding == 0 ? 0 : 1;
  info.Bitrate = BitrateOf(info.Version, info.Layer, info.BitrateIndex);
  if (info.BitrateIndex == 0) {
    info.Bitrate = FindFreeFormatBitrate(bytes, remain, info);
    info.FreeFormat = info.Bitrate != 0 ? 1 : 0;
  }
  info.FrameLength = FrameLengthOf(info.Layer, info.Coefficient, info.Bitrate, info.SampleRate, info.PaddingSize);
  if (info.Layer == 3 && info.Padding != 0)
    info.PaddingSize = 4;

  // The side information of the first frame of a LAME, Xing or Fraunhofer stream holds
  // a header of the encoder instead of audio. Its fields are read only inside the frame.
  const size_t end = std::min<size_t>(remain, info.FrameLength);
  size_t xingAt = 36;
  if (info.Version == 3)
    xingAt = info.ChannelMode == 3 ? 21 : 36;
  else
    xingAt = info.ChannelMode == 3 ? 13 : 21;
  ReadXing(bytes, end, xingAt, info);
  ReadVBRI(bytes, end, info);
  return true;
}

bool clMpegFeedDecoder::IsFrameHeader(const uint8_t* bytes, size_t remain, STMpegFrameInfo* info) {
  if (bytes == nullptr || remain < 4 || !HeaderBitsValid(bytes))
    return false;
  if (info == nullptr)
    return true;
  if (!ParseFrameHeader(bytes, remain, *info))
    return false;
  // A frame of no bytes (free format whose rate was not found) cannot be stepped over.
  return info->FrameLength >= 4 && info->FrameLength <= remain;
}

uint32_t clMpegFeedDecoder::FindFreeFormatBitrate(const uint8_t* bytes, size_t remain, const STMpegFrameInfo& info) {
  for (uint32_t bitrate = 320; bitrate <= 640; ++bitrate) {
    const uint32_t length = FrameLengthOf(info.Layer, info.Coefficient, bitrate, info.SampleRate, info.Padding);
    if (length < 4 || static_cast<size_t>(length) + 4 > remain)
      break;
    const uint8_t* next = bytes + length;
    // The next frame of the stream: same version, layer and rate, free format too.
    if (HeaderBitsValid(next) && (next[1] & 0x1E) == (bytes[1] & 0x1E) && (next[2] & 0xFC) == (bytes[2] & 0xFC))
      return bitrate;
  }
  return 0;
}

int64_t clMpegFeedDecoder::FindFrameHeader(const uint8_t* bytes, size_t size, size_t start, STMpegFrameInfo& info) {
  if (bytes == nullptr)
    return -1;
  int tested = 0;
  for (size_t at = start; at < size && size - at >= 64 && tested < kMaxSearchPositions; ++at, ++tested) {
    if (IsFrameHeader(bytes + at, size - at, &info))
      return static_cast<int64_t>(at);
  }
  return -1;
}

int64_t clMpegFeedDecoder::FindFrameChain(const uint8_t* bytes, size_t size, bool atEnd, STMpegFrameInfo& first) {
  if (bytes == nullptr)
    return -1;
  STMpegFrameInfo found;
  int tested = 0;
  for (size_t at = 0; at < size && tested < kMaxSearchPositions; ++at, ++tested) {
    if (!IsFrameHeader(bytes + at, size - at, &found))
      continue;
    const uint32_t kind = StreamKindOf(bytes + at);
    const bool freeFormat = (bytes[at + 2] >> 4) == 0;
    STMpegFrameInfo info = found;
    size_t here = at;
    int headers = 1;
    bool accepted = false;
    for (;;) {
      const size_t next = here + info.FrameLength;
      if (next == size) {
        // Whole frames up to the end of the file (a stream of one frame among them).
        accepted = atEnd;
        break;
      }
      const bool sameKind = size - next >= 4 && IsFrameHeader(bytes + next, size - next, nullptr) &&
                            StreamKindOf(bytes + next) == kind && ((bytes[next + 2] >> 4) == 0) == freeFormat;
      if (sameKind && IsFrameHeader(bytes + next, size - next, &info)) {
        if (++headers >= kSyncHeaders) {
          accepted = true;
          break;
        }
        here = next;
        continue;
      }
      // The file's last frames: two or more that agree, and behind them a last frame that
      // the end cuts off, or bytes that are no audio (a tag the end trimming does not
      // know, such as Lyrics3, zeros, a few bytes of a cut header). mpg123 takes a frame
      // whose next header it sees for the start of a stream, so such a short stream is
      // audio, not junk.
      accepted = atEnd && headers >= 2;
      break;
    }
    if (accepted) {
      first = found;
      return static_cast<int64_t>(at);
    }
  }
  return -1;
}

bool clMpegFeedDecoder::FindLeadingRun(const uint8_t* bytes, size_t size, size_t chainAt, STMpegFrameInfo& first) {
  if (bytes == nullptr || chainAt == 0 || chainAt >= size || size - chainAt < 4)
    return false;
  STMpegFrameInfo info;
  if (!IsFrameHeader(bytes, size, &info))
    return false;
  const uint32_t kind = StreamKindOf(bytes);
  const bool freeFormat = (bytes[2] >> 4) == 0;
  if (kind != StreamKindOf(bytes + chainAt) || freeFormat != ((bytes[chainAt + 2] >> 4) == 0))
    return false;
  const STMpegFrameInfo found = info;
  size_t end = info.FrameLength;
  int headers = 1;
  STMpegFrameInfo next;
  while (end < chainAt && IsFrameHeader(bytes + end, size - end, &next) && StreamKindOf(bytes + end) == kind &&
         ((bytes[end + 2] >> 4) == 0) == freeFormat) {
    ++headers;
    end += next.FrameLength;
  }
  // A run that reaches the chain is part of it, and FindFrameChain would have taken it.
  if (headers < kLeadingRunHeaders || end >= chainAt)
    return false;
  first = found;
  return true;
}

int64_t clMpegFeedDecoder::TableFrameLength(const uint8_t* bytes, size_t remain) {
  if (bytes == nullptr || remain < 4)
    return -1;
  if (!HeaderBitsValid(bytes) || (bytes[2] >> 4) == 0)
    return 0;
  const uint32_t version = (bytes[1] >> 3) & 3;
  const uint32_t layer = (bytes[1] >> 1) & 3;
  const uint32_t length = FrameLengthOf(layer, CoefficientOf(version, layer), BitrateOf(version, layer, bytes[2] >> 4),
                                        SampleRateOf(version, (bytes[2] >> 2) & 3), (bytes[2] >> 1) & 1);
  return length >= 4 ? length : 0;
}

uint32_t clMpegFeedDecoder::StreamKindOf(const uint8_t* header) {
  return static_cast<uint32_t>(header[1] & 0x1E) << 16 | static_cast<uint32_t>(header[2] & 0x0C) << 8 |
         ((header[3] >> 6) == 3 ? 1u : 0u);
}

clMpegFeedDecoder::ResyncVerdict clMpegFeedDecoder::CheckResyncCandidate(const uint8_t* bytes, size_t size,
                                                                         size_t at, uint32_t streamKind, bool last,
                                                                         uint32_t& kind) {
  if (bytes == nullptr || at >= size)
    return ResyncVerdict::Reject;
  const int64_t first = TableFrameLength(bytes + at, size - at);
  if (first < 0)
    return last ? ResyncVerdict::Reject : ResyncVerdict::Undecided;
  if (first == 0)
    return ResyncVerdict::Reject;
  kind = StreamKindOf(bytes + at);
  // The frames that must follow, each where the one before ends.
  const int needed = kind == streamKind ? 1 : 2;
  size_t next = at + static_cast<size_t>(first);
  for (int i = 0; i < needed; ++i) {
    const int64_t length = next <= size ? TableFrameLength(bytes + next, size - next) : -1;
    if (length < 0) {
      if (!last)
        return ResyncVerdict::Undecided;
      return next == size ? ResyncVerdict::Accept : ResyncVerdict::Reject;
    }
    if (length == 0 || StreamKindOf(bytes + next) != kind)
      return ResyncVerdict::Reject;
    next += static_cast<size_t>(length);
  }
  return ResyncVerdict::Accept;
}

clMpegFeedDecoder::ResyncVerdict clMpegFeedDecoder::CheckKindChange(const uint8_t* bytes, size_t size, size_t at,
                                                                    bool last, uint32_t& kind) {
  if (bytes == nullptr || at >= size)
    return ResyncVerdict::Reject;
  const int64_t first = TableFrameLength(bytes + at, size - at);
  if (first < 0)
    return last ? ResyncVerdict::Reject : ResyncVerdict::Undecided;
  if (first == 0)
    return ResyncVerdict::Reject;
  kind = StreamKindOf(bytes + at);
  const size_t next = at + static_cast<size_t>(first);
  const int64_t length = next <= size ? TableFrameLength(bytes + next, size - next) : -1;
  if (length < 0)
    return last ? ResyncVerdict::Accept : ResyncVerdict::Undecided;
  return length > 0 ? ResyncVerdict::Accept : ResyncVerdict::Reject;
}

clMpegFeedDecoder::STStreamFigures clMpegFeedDecoder::FiguresFromHeaders(const STMpegFrameInfo& first,
                                                                         int64_t audioBytes) {
  STStreamFigures figures;
  const int64_t spf = first.SamplesPerFrame();
  const int64_t bytes = audioBytes < 0 ? 0 : audioBytes;
  const int64_t rate = first.SampleRate == 0 ? 1 : first.SampleRate;
  int64_t frames = -1;
  if (first.XingPresent != 0 || first.InfoPresent != 0) {
    frames = first.XingFrames;
    if (first.LamePresent != 0) {
      figures.Delay = first.LameEncoderDelay();
      figures.PaddingSamples = first.LamePadding();
    }
  } else if (first.VBRIPresent != 0 && first.SampleRate != 0) {
    frames = first.VBRIFrames;
    int64_t delay = first.VBRIDelay < kDecoderDelay ? 0 : static_cast<int64_t>(first.VBRIDelay) - kDecoderDelay;
    delay = std::max<int64_t>(0, delay - spf);
    figures.Delay = static_cast<uint32_t>(delay);
  }
  if (frames >= 0) {
    int64_t total = frames * spf;
    total = std::max<int64_t>(0, total - figures.Delay);
    total = std::max<int64_t>(0, total - figures.PaddingSamples);
    figures.TotalSamples = total;
    figures.FromHeader = true;
  } else if (first.Bitrate != 0) {
    // Constant bit rate: the bytes give the time. The division by the bit rate comes
    // first so that the product stays small for any file size.
    figures.TotalSamples = (bytes * 8 / first.Bitrate) * rate / 1000;
  }
  figures.LengthMs = static_cast<int64_t>(static_cast<__int128>(figures.TotalSamples) * 1000 / rate);
  if (figures.LengthMs != 0) {
    const __int128 average = static_cast<__int128>(bytes) * 8000 / figures.LengthMs;
    figures.AverageBitrate = average > INT32_MAX ? INT32_MAX : static_cast<int32_t>(average);
  }
  return figures;
}
