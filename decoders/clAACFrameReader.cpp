/*
 * Turns a raw AAC file or stream into blocks of PCM. Open finds the framing, decodes one frame to
 * learn the format, estimates bit rate and length, and leaves a fresh decoder fed with the first
 * bytes; DecodeBlock is then called until it marks the last block. Bytes go from Source through
 * ReadSource into Buffer, where Offset to Valid is the part not yet taken, and Feed passes them on
 * when the decoder runs short. A local ADTS file is scanned to its end for the estimate, an ADTS
 * stream no further than its first header.
 */
#include "decoders/clAACFrameReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "decoders/clFDKAACDecoder.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"

namespace {

constexpr const wchar_t* kCreate = L"Create";
// A stream that shows no framing is opened again this many times in all.
constexpr int kTries = 10;

uint32_t LE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

clAACFrameReader::clAACFrameReader() : Decoder(std::make_unique<clFDKAACDecoder>()), Report(STNStdReport::Silent()) {}

clAACFrameReader::~clAACFrameReader() { Close(); }

// Also the first step of Open, so one object can go from file to file; the decoder object is kept
// and just closed. An End of -1 means that no limit is known.
void clAACFrameReader::Close() {
  Decoder->Close();
  if (Source.IsOpen()) Source.Close();
  HeaderKind = 0;
  EndFlag = false;
  Duration = 0;
  BitRate = 0;
  Length = 0;
  Channels = SampleRate = ChannelMask = 0;
  FramesDelivered = 0;
  SBR = PS = false;
  ObjectType = 0;
  Valid = Offset = 0;
  FirstCount = 0;
  Local = false;
  End = -1;
  ReadPosition = 0;
  Pending = false;
}

bool clAACFrameReader::ReadADTSHeader(const uint8_t* p, uint32_t size, STADTSHeader& header) {
  if (p == nullptr || size < 7 || !IsSync(p)) return false;
  // The length is 13 bits over three bytes, 2 + 8 + 3: low bits 0 in p[3], 0x2E in p[4] and 0x80
  // in p[5] give 46 * 8 + 4 = 372 bytes.
  header.FrameLength = (static_cast<uint32_t>(p[3] & 3) << 11) | (static_cast<uint32_t>(p[4]) << 3) | (p[5] >> 5);
  header.HeaderBytes = (p[1] & 1) != 0 ? 7 : 9;
  header.Profile = p[2] >> 6;
  header.RateIndex = (p[2] >> 2) & 0x0F;
  header.ChannelConfig = ((p[2] & 1) << 2) | (p[3] >> 6);
  // A length below the header's own would make a walk over the frames stand still.
  return header.FrameLength >= header.HeaderBytes;
}

void clAACFrameReader::ScanFrames(const uint8_t* data, uint32_t size, uint64_t& frames, uint64_t& bytes,
                                  uint32_t& rate) {
  uint32_t at = 0;
  STADTSHeader header;
  // A frame longer than the rest returns before at moves, so the unsigned difference cannot wrap.
  // The caller must start frames and bytes at zero, or rate is not set.
  while (size - at >= 7 && ReadADTSHeader(data + at, size - at, header)) {
    if (frames == 0 && bytes == 0) rate = clFDKAACDecoder::RateFromIndex(header.RateIndex);
    bytes += header.FrameLength;
    if (header.FrameLength > size - at) return;
    at += header.FrameLength;
    ++frames;
  }
}

uint32_t clAACFrameReader::ADIFBitRate(const uint8_t* data, uint32_t size) {
  // After "ADIF" and the copyright-identifier flag (with its 72 bits when set), three
  // flag bits, then 23 bits of rate.
  if (size < 8) return 0;
  const uint32_t shift = (data[4] & 0x80) != 0 ? 9 : 0;
  if (size < 8 + shift) return 0;
  const uint8_t* p = data + shift;
  // The field is 4 + 8 + 8 + 3 bits: 0x3E in p[5] and 0x80 in p[6], with zeros around them, give
  // 62 * 2048 + 128 * 8 = 128000 bits per second.
  return (static_cast<uint32_t>(p[4] & 0x0F) << 19) | (static_cast<uint32_t>(p[5]) << 11) |
         (static_cast<uint32_t>(p[6]) << 3) | (p[7] >> 5);
}

int32_t clAACFrameReader::ReadSource(uint8_t* to, uint32_t size) {
  // Cutting the request at End keeps the bytes of a trailing tag from reaching the decoder.
  if (End >= 0) {
    if (ReadPosition >= End) return 0;
    size = static_cast<uint32_t>(std::min<int64_t>(size, End - ReadPosition));
  }
  if (size == 0) return 0;
  bool failed = false;
  const int32_t got = Source.Read(to, size, XFile::kFromCurrent, &failed);
  if (got <= 0) return 0;
  ReadPosition += got;
  return got;
}

// Peels tags off from the back: each test looks just before the end the earlier one left, so their
// order matters. In 1000000 bytes an ID3v1 tag moves the end to 999872, and an APEv2 footer of
// size 1000 with a header then moves it to 998840. The source is left wherever the last test read,
// so the caller must seek afterwards.
int64_t clAACFrameReader::AudioEnd() {
  int64_t end = Source.GetSize();
  if (end <= 0) return end;
  uint8_t tail[32];
  auto readAt = [this, &tail](int64_t at, uint32_t count) {
    return at >= 0 && Source.Seek(at, XFile::kFromStart) && Source.Read(tail, count) == static_cast<int32_t>(count);
  };
  if (end >= 128 && readAt(end - 128, 3) && std::memcmp(tail, "TAG", 3) == 0) end -= 128;
  if (end >= 32 && readAt(end - 32, 32) && std::memcmp(tail, "APETAGEX", 8) == 0) {
    // The footer's size counts the items and the footer; a header before them adds 32.
    const int64_t size = LE32(tail + 12) + ((LE32(tail + 20) & 0x80000000u) != 0 ? 32 : 0);
    if (size <= end) end -= size;
  }
  if (end >= 15 && readAt(end - 15, 15) && std::memcmp(tail + 6, "LYRICS200", 9) == 0) {
    // Lyrics3 v2: six decimal digits of size before the end mark.
    int64_t size = 0;
    bool digits = true;
    for (int i = 0; i < 6; ++i) {
      if (tail[i] < '0' || tail[i] > '9') digits = false;
      size = size * 10 + (tail[i] - '0');
    }
    // The stored size leaves out its own six digits and the nine-byte mark, hence the 15: digits
    // 000120 take 135 bytes off. A size larger than the file is ignored.
    if (digits && size + 15 <= end) end -= size + 15;
  }
  return end;
}

void clAACFrameReader::FillBuffer() {
  // The unread rest moves to the front, so a frame cut at the buffer's end becomes whole once more
  // bytes are read behind it.
  if (Offset > 0) {
    std::memmove(Buffer, Buffer + Offset, Valid - Offset);
    Valid -= Offset;
    Offset = 0;
  }
  while (!EndFlag && Valid < kBufferBytes) {
    const int32_t got = ReadSource(Buffer + Valid, kBufferBytes - Valid);
    if (got <= 0) {
      EndFlag = true;
      break;
    }
    Valid += static_cast<uint32_t>(got);
  }
  if (Valid >= 4) {
    const bool tag = std::memcmp(Buffer, "TAG", 3) == 0 ||
                     (Valid >= 12 && std::memcmp(Buffer, "LYRICSBEGIN", 11) == 0) ||
                     (Valid >= 9 && std::memcmp(Buffer, "APETAGEX", 8) == 0);
    // A tag is recognised at the front of the buffer, where the next frame would start. This is
    // what ends a stream at its tag, since End is not set for one.
    if (tag) {
      Valid = 0;
      EndFlag = true;
    }
  }
}

// True means the decoder took at least one byte; DecodeFrame needs that to tell progress from a
// dead end.
bool clAACFrameReader::Feed() {
  if (HeaderKind == kADIF) {
    // ADIF is decoded from the whole stream at once (its blocks carry no lengths).
    bool any = false;
    for (;;) {
      FillBuffer();
      if (Valid == 0) break;
      const uint32_t taken = Decoder->Fill(Buffer, Valid);
      if (taken == 0) break;
      Offset += taken;
      any = true;
    }
    if (EndFlag && Valid == 0) Decoder->EndOfInput();
    return any;
  }
  FillBuffer();
  if (Valid == 0) return false;
  const uint32_t taken = Decoder->Fill(Buffer + Offset, Valid - Offset);
  Offset += taken;
  return taken > 0;
}

bool clAACFrameReader::DecodeFrame() {
  for (;;) {
    const int r = Decoder->DecodeFrame();
    if (r == clFDKAACDecoder::kDecoded) return true;
    if (r != clFDKAACDecoder::kNotEnoughBits) return false;
    // A frame can be longer than one buffer's worth: feed until it is whole or the
    // bytes run out.
    if (!Feed()) {
      // The ADIF decoder may hold a last frame after the bytes have run out, so it is told of the
      // end and asked once more.
      if (HeaderKind == kADIF && EndFlag) {
        Decoder->EndOfInput();
        return Decoder->DecodeFrame() == clFDKAACDecoder::kDecoded;
      }
      return false;
    }
  }
}

bool clAACFrameReader::CreateDecoder() {
  NStdReport::Debug(L"Creating AAC decoder: ", Report, kCreate, false);
  const bool made = HeaderKind == kADIF ? Decoder->OpenADIF() : Decoder->OpenADTS();
  if (!made) {
    NStdReport::Error(L"Error creating AAC decoder.", Report, kCreate);
    return false;
  }
  NStdReport::Debug(L"Created", Report, kCreate, true);
  return true;
}

// The source is not moved here: it must stand right behind these bytes before the next read, or
// the decoder gets a gap.
void clAACFrameReader::LoadFirstBytes() {
  std::memcpy(Buffer, First, FirstCount);
  Valid = FirstCount;
  Offset = 0;
}

void clAACFrameReader::ScanADTS(uint32_t& kbps, double& seconds) {
  FillBuffer();
  if (Valid - Offset < 8) {
    kbps = 0;
    seconds = 1;
    return;
  }
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint32_t rate = 0;
  STADTSHeader header;
  while (Valid - Offset >= 7 && ReadADTSHeader(Buffer + Offset, Valid - Offset, header)) {
    if (frames == 0 && bytes == 0) rate = clFDKAACDecoder::RateFromIndex(header.RateIndex);
    bytes += header.FrameLength;
    if (header.FrameLength > Valid - Offset) break;
    // One header is all that is taken from a stream, since bytes walked over could not be read
    // again. frames stays 0, so bit rate and duration come out as 0 when the rate is known.
    if (!Local) break;
    Offset += header.FrameLength;
    ++frames;
    FillBuffer();
    if (Valid - Offset <= 7) break;
  }
  const double r = rate / 1024.0;
  if (frames == 0) {
    kbps = 0;
    seconds = r == 0 ? 1 : 0;
    return;
  }
  // With 1024 samples to a frame, 44100 Hz makes 43.07 frames per second. 100 frames of 372 bytes
  // then give 43.07 * 372 * 8 / 1000, or 128 kbps, and 100 / 43.07 = 2.32 seconds.
  kbps = static_cast<uint32_t>(static_cast<double>(bytes) / (static_cast<double>(frames) * 1000.0) * 8.0 * r + 0.5);
  seconds = r == 0 ? 1 : static_cast<double>(frames) / r;
}

bool clAACFrameReader::Open(const wchar_t* name, const STNStdReport& report, uint32_t& channels,
                            uint32_t& sampleRate, int64_t& length) {
  Close();
  Report = report;
  if (!Source.Open(name)) {
    NStdReport::Error((XStr(L"Unable to open file '") + name + L"'").p, Report, nullptr);
    return false;
  }
  Local = !Source.IsURLSource;
  uint64_t tagBytes = 0;
  uint32_t syncAt = 0;
  for (int attempt = 1;; ++attempt) {
    tagBytes = 0;
    ReadPosition = 0;
    End = -1;
    if (Local) {
      End = AudioEnd();
      uint8_t head[10] = {};
      Source.Seek(0, XFile::kFromStart);
      if (Source.Read(head, 10) == 10 && std::memcmp(head, "ID3", 3) == 0) {
        // The tag's size has seven bits to a byte and leaves out its own ten-byte header: 00 00 02
        // 01 is 2 * 128 + 1 = 257, so the audio starts at 267.
        tagBytes = (static_cast<uint64_t>(head[6] & 0x7F) << 21) | (static_cast<uint64_t>(head[7] & 0x7F) << 14) |
                   (static_cast<uint64_t>(head[8] & 0x7F) << 7) | (head[9] & 0x7F);
        tagBytes += 10;
      }
      Source.Seek(static_cast<int64_t>(tagBytes), XFile::kFromStart);
      ReadPosition = static_cast<int64_t>(tagBytes);
    }
    NStdReport::Debug(L"Reading first AAC frame: ", Report, kCreate, false);
    std::memset(First, 0, sizeof First);
    FirstCount = 0;
    while (FirstCount < kBufferBytes) {
      const int32_t got = ReadSource(First + FirstCount, kBufferBytes - FirstCount);
      if (got <= 0) break;
      FirstCount += static_cast<uint32_t>(got);
    }
    if (FirstCount < 8) {
      NStdReport::Error(L"Error reading first AAC frame.", Report, kCreate);
      return false;
    }
    NStdReport::Debug(L"read", Report, kCreate, true);
    if (std::memcmp(First, "ADIF", 4) == 0) {
      HeaderKind = kADIF;
      syncAt = 0;
      NStdReport::Debug(L"Got ADIF header", Report, kCreate, true);
      break;
    }
    bool found = false;
    // Searching just the first half leaves at least half of the bytes read behind a sync word that
    // is found.
    for (syncAt = 0; syncAt < FirstCount / 2; ++syncAt) {
      if (IsSync(First + syncAt)) {
        found = true;
        break;
      }
    }
    if (found) {
      HeaderKind = kADTS;
      if (syncAt > 0) {
        std::memmove(First, First + syncAt, FirstCount - syncAt);
        FirstCount -= syncAt;
        while (FirstCount < kBufferBytes) {
          const int32_t got = ReadSource(First + FirstCount, kBufferBytes - FirstCount);
          if (got <= 0) break;
          FirstCount += static_cast<uint32_t>(got);
        }
      }
      NStdReport::Debug(L"Got ADTS header", Report, kCreate, true);
      break;
    }
    if (Local || attempt >= kTries) {
      NStdReport::Error(L"Unsupported AAC file type.", Report, kCreate);
      return false;
    }
    // A stream may have been caught in the middle of something else: start it again.
    Decoder->Close();
    Source.Close();
    if (!Source.Open(name)) {
      NStdReport::Error((XStr(L"Unable to open file '") + name + L"'").p, Report, nullptr);
      return false;
    }
  }
  const int64_t audioStart = static_cast<int64_t>(tagBytes) + syncAt;
  const int64_t afterFirst = ReadPosition;

  // First pass: one frame tells the stream's channels, rate and profile.
  if (!CreateDecoder()) return false;
  LoadFirstBytes();
  EndFlag = HeaderKind == kADIF ? false : EndFlag;
  if (!Feed() || !DecodeFrame()) {
    NStdReport::Error(L"Error decoding AAC, file is AAC?", Report, kCreate);
    return false;
  }
  ObjectType = Decoder->ObjectType;
  Channels = Decoder->Channels;
  ChannelMask = Decoder->ChannelMask;
  SampleRate = Decoder->SampleRate;
  Decoder->Close();

  // Second pass: bit rate and duration, then the decoder again from the first frame.
  if (!CreateDecoder()) return false;
  // The first pass may have reached the end; left set, EndFlag would keep FillBuffer from reading.
  EndFlag = false;
  const int64_t size = Local ? (End >= 0 ? End : Source.GetSize()) : Source.GetSize();
  if (HeaderKind == kADIF) {
    BitRate = ADIFBitRate(First, FirstCount);
    if (BitRate == 0) BitRate = 1;
    // The added half second makes the later cut to whole seconds round to the nearest: 170000
    // bytes at 128000 bits per second are 10.6 seconds, and Length is worked out from 11.
    Duration = static_cast<double>(size > 0 ? size : 0) * 8.0 / BitRate + 0.5;
  } else {
    if (Local) {
      Source.Seek(afterFirst, XFile::kFromStart);
      ReadPosition = afterFirst;
    }
    LoadFirstBytes();
    uint32_t kbps = 0;
    ScanADTS(kbps, Duration);
    BitRate = kbps * 1000;
  }
  EndFlag = false;
  if (Local) {
    Source.Seek(audioStart + FirstCount, XFile::kFromStart);
    ReadPosition = audioStart + FirstCount;
  } else if (HeaderKind == kADTS) {
    // A stream cannot go back: what the scan took stays in the buffer.
    std::memcpy(First, Buffer + Offset, Valid - Offset);
    FirstCount = Valid - Offset;
  }
  LoadFirstBytes();
  // Whole seconds count here: 2.32 seconds at 44100 Hz give 88200 frames. Length is an estimate,
  // and DecodeBlock does not stop by it.
  Length = static_cast<int64_t>(static_cast<uint64_t>(Duration)) * SampleRate;
  Feed();
  channels = Channels;
  sampleRate = SampleRate;
  length = Length;
  return true;
}

bool clAACFrameReader::DecodeBlock(STAudioBlock* block, XMemBuffer& buffer, const clWaveFormat& format) {
  const uint32_t channels = format.GetChannels();
  const uint32_t bits = format.GetBitsPerSample();
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * (bits / 8);
  buffer.used = 0;
  SBR = PS = false;
  ObjectType = 0;
  // Taken before anything is appended, so it is the time of the block's first sample; a pending
  // frame has not been counted in FramesDelivered yet.
  block->Position = format.BytesToMs(static_cast<int64_t>(frameBytes) * FramesDelivered);
  uint64_t compressed = 0;
  uint64_t lastBytes = 0;
  bool ended = false;
  auto append = [&]() {
    const uint32_t frames = Decoder->FrameSize;
    if (format.GetFormatTag() == 3)
      Decoder->CopyOutFloat(buffer.data + buffer.used, 0, frames, channels);
    else
      Decoder->CopyOut(buffer.data + buffer.used, 0, frames, bits, channels);
    lastBytes = static_cast<uint64_t>(frames) * frameBytes;
    buffer.used = std::min<uint64_t>(buffer.size, buffer.used + lastBytes);
    FramesDelivered += frames;
    compressed += Decoder->FrameBytes;
  };
  if (Pending) {
    if (static_cast<uint64_t>(Decoder->FrameSize) * frameBytes > buffer.size) {
      NStdReport::Error(L"Error passed audio buffer is too small.", Report, L"DecodeBlock");
      return false;
    }
    // The samples still sit in the decoder from the last call and must be copied out before
    // DecodeFrame runs again.
    Pending = false;
    append();
  }
  // Without a pending frame lastBytes starts at 0, so a decode is tried at once. After that there
  // must be room for two frames of the last size: in 88200 bytes, 20 frames of 4096 fill 81920,
  // and the 6280 left end the block.
  while (frameBytes != 0 && buffer.size - buffer.used >= 2 * lastBytes) {
    if (DecodeFrame()) {
      SBR = Decoder->HasSBR();
      PS = Decoder->HasPS();
      ObjectType = Decoder->ObjectType;
      if (static_cast<uint64_t>(Decoder->FrameSize) * frameBytes > buffer.size - buffer.used) {
        // No room for the whole frame: it opens the next block.
        Pending = true;
        break;
      }
      append();
      continue;
    }
    // A local file ends well only when the decoder has used up its input; otherwise the failure is
    // reported as corruption below. A stream ends with its bytes, whatever the decoder still
    // holds.
    if (EndFlag && (Decoder->AllConsumed() || !Local)) {
      ended = true;
      break;
    }
    if (Local) {
      NStdReport::Error(L"Error aac audio file is corrupt.", Report, L"DecodeBlock");
      return false;
    }
    // A live stream may only be late: try again.
  }
  block->Data = buffer.data;
  block->DataLen = static_cast<uint32_t>(buffer.used);
  std::memcpy(&block->Info.WFXEx, format.Get(),
              format.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  const int64_t ms = format.BytesToMs(block->DataLen);
  // Bytes * 8 bits * 1000 over milliseconds: 7440 compressed bytes in 464 ms give 128275 bits per
  // second. A block without audio leaves bps as it was.
  if (ms > 0 && compressed > 0)
    block->Info.bps = static_cast<int32_t>(
        std::min<uint64_t>(compressed * 8000 / static_cast<uint64_t>(ms), std::numeric_limits<int32_t>::max()));
  block->Info.Lengthmsec = static_cast<int32_t>(ms);
  block->LastBlock = ended ? 1 : 0;
  return true;
}
