#include "decoders/clMpegFeedDecoder.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/NStdReport.h"
#include "engine/pcm/clAudioBuffer.h"
#include "foundation/files/XFileImage.h"
#include "foundation/net/XFileHTTP.h"
#include "decoders/Mpg123Functions.h"

namespace {

// A leading ID3v2 tag is kept for the tag reader up to this size; a larger one (a tag
// claiming more than any picture set needs) is stepped over without being kept.
constexpr uint64_t kMaxCapturedTag = 64ull << 20;
// The decoded buffer grows by at least this much at a time.
constexpr uint64_t kDecodedGrowth = 16384;
// Feeds without any output format before the stream is taken for something else.
constexpr int kMaxFormatFeeds = 32;
// The most output one frame can give: 1152 samples of two channels as 32-bit floats. The
// library sizes its own output buffer for the kind of frame it last set itself up for;
// in a stream whose frames change kind (Layer I's 384 samples or Layer III's 576 to
// 1152, mono to stereo) it can decode a larger frame into that smaller buffer, over the
// blocks behind it (libmpg123 mended some of these paths only in 1.32.8). It decodes
// into a buffer of ours instead, twice the largest frame.
constexpr size_t kMaxFrameOutputBytes = 1152 * 2 * 4;
constexpr size_t kFrameOutputBytes = 2 * kMaxFrameOutputBytes;
// Samples converted through doubles per step of the sample writer.
constexpr size_t kConvertChunk = 4096;

// Whether 11 set bits, a frame header's sync, start anywhere in bytes[0, count).
bool HoldsSyncBits(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i + 1 < count; ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] & 0xE0) == 0xE0)
      return true;
  }
  return false;
}

}  // namespace

clMpegFeedDecoder::clMpegFeedDecoder() = default;

clMpegFeedDecoder::~clMpegFeedDecoder() {
  Reset();
}

void clMpegFeedDecoder::Reset() {
  if (Handle != nullptr)
    mpg123_delete(Handle);
  Handle = nullptr;
  OutputFormat = clWaveFormat();
  OutputChoice = kOutput16;
  ScreenFromStart = false;
  EndOfAudio = 0;
  FileEnd = 0;
  BytesRead = 0;
  DataStart = 0;
  EndOfStream = false;
  EndOfInput = false;
  CapturedID3v2.Free();
  AverageBitrate = 0;
  CurrentBitrate = 0;
  LengthMs = 0;
  TotalSamples = 0;
  StatedSamples = 0;
  RangeStart = 0;
  RangeEnd = -1;
  VBR = false;
  FirstFrame = STMpegFrameInfo();
  HaveFirstFrame = false;
  ForeignFormat = nullptr;
  XingPresent = InfoPresent = VBRIPresent = LamePresent = false;
  EncoderText = L"";
  FloatOutput = false;
  ErrorMode = 0;
  Source = nullptr;
  Image = nullptr;
  ImagePosition = 0;
  PacketMode = false;
  Options = L"";
  Input.used = 0;
  Decoded.used = 0;
  DecodedOffset = 0;
  CorruptReported = false;
  WriterReady = false;
  FeedSkipped = 0;
  Screening = false;
  InSync = false;
  StreamKind = 0;
  FrameRemaining = 0;
  HaveHeaderBytes = false;
  FinishFed = false;
  InputFinished = false;
  DeliveredFrames = 0;
  ConvertedFrames = 0;
  BitrateSum = 0;
  BitrateCount = 0;
  FormatHeld = false;
  HeldRate = 0;
  HeldChannels = 0;
}

bool clMpegFeedDecoder::IsLocal() const {
  return Source != nullptr && !Source->IsURLSource;
}

bool clMpegFeedDecoder::Init(XFileHTTP* source, const STNStdReport& report, int outputChoice, int errorMode,
                             const wchar_t* options, bool packetMode, int64_t rangeStart, int64_t rangeEnd) {
  const wchar_t* const fn = L"Init";
  const bool infoOnly = InfoOnly;
  Reset();
  InfoOnly = infoOnly;
  Report = report;
  NStdReport::TraceIn(Report, fn);
  Source = packetMode ? nullptr : source;
  PacketMode = packetMode;
  RangeStart = rangeStart < 0 ? 0 : rangeStart;
  RangeEnd = rangeEnd < 0 ? -1 : rangeEnd;
  Options = options != nullptr ? options : L"";
  ErrorMode = errorMode;

  if (!PacketMode && !MeasureSource(fn))
    return false;

  if (!OpenLibrary(outputChoice, Options.p))
    return false;
  if (PacketMode) {
    NStdReport::TraceOut(Report, fn);
    return true;
  }

  bool inputDone = false;
  for (int feeds = 0; OutputFormat.GetChannels() == 0; ++feeds) {
    // Only a stream whose start the analysis found is handed on: the library's own
    // search would take the first bytes that look like a header in any file for a frame
    // and make seconds of noise of it.
    const bool refused = feeds > 0 && !HaveFirstFrame;
    if (refused || feeds >= kMaxFormatFeeds || inputDone || EndOfStream) {
      NStdReport::Error(NoFrameMessage().p, Report, fn);
      return false;
    }
    // Once all input is read, one more call lets the library go of the last frame (a
    // stream of a single frame has no other).
    inputDone = EndOfInput;
    if (!FeedDataInMPG123(feeds == 0))
      return false;
  }

  if (EncoderText.IsEmpty() && IsLocal())
    FindEncoderInTail();
  if (EncoderText.IsEmpty())
    GuessEncoder();
  NStdReport::Debug((XStr(L"mpeg data stream begins at byte position: ") + XStr(static_cast<long long>(DataStart))).p,
                    Report, fn, true);
  NStdReport::TraceOut(Report, fn);
  return true;
}

int32_t clMpegFeedDecoder::SourceRead(void* buffer, uint32_t count, bool* failed) {
  if (Image == nullptr)
    return Source->Read(buffer, count, XFile::kFromCurrent, failed);
  const uint64_t got = Image->ReadAt(ImagePosition, buffer, count, failed);
  ImagePosition += static_cast<int64_t>(got);
  return static_cast<int32_t>(got);
}

bool clMpegFeedDecoder::SourceSeek(int64_t offset) {
  if (Image == nullptr)
    return Source->Seek(offset, XFile::kFromStart);
  if (offset < 0)
    return false;
  ImagePosition = offset;
  return true;
}

int64_t clMpegFeedDecoder::SourceTell() {
  return Image == nullptr ? Source->Tell() : ImagePosition;
}

bool clMpegFeedDecoder::MeasureSource(const wchar_t* fn) {
  if (Source == nullptr)
    return false;
  bool failed = false;
  const int64_t size = Image != nullptr ? Image->Size() : Source->GetSize(&failed);
  if (size < 0) {
    NStdReport::Error(L"Error reading File Size.", Report, fn);
    return false;
  }
  if (size == 0 && !Source->IsURLSource) {
    // An empty file holds no frame; saying so beats a failure without a reason.
    NStdReport::Error(L"Error valid mp3 frame not found.", Report, fn);
    return false;
  }
  EndOfAudio = size == 0 ? kUnknownStreamEnd : size;
  FileEnd = EndOfAudio;
  BytesRead = Source->IsURLSource ? 0 : SourceTell();
  if (BytesRead < 0)
    BytesRead = 0;
  TrimTrailingTags();
  return true;
}

XStr clMpegFeedDecoder::NoFrameMessage() const {
  if (ForeignFormat != nullptr)
    return XStr(L"Error valid mp3 frame not found: the file holds ") + ForeignFormat + L" data.";
  return XStr(L"Error valid mp3 frame not found.");
}

bool clMpegFeedDecoder::InitFromHeaders(XFileHTTP* source, const STNStdReport& report, int outputChoice,
                                        const XFileImage* image) {
  const wchar_t* const fn = L"Init";
  Reset();
  InfoOnly = true;
  Report = report;
  NStdReport::TraceIn(Report, fn);
  if (source == nullptr || source->IsURLSource)
    return false;
  Source = source;
  Image = image != nullptr && image->IsTaken() ? image : nullptr;
  if (!MeasureSource(fn))
    return false;
  // Room for what the first read can bring in: the audio of a small file needs less than
  // a whole input buffer (FillInputBuffer grows it when a read could bring in more).
  const uint64_t room = static_cast<uint64_t>(std::clamp<int64_t>(EndOfAudio - BytesRead, 1, kInputBufferBytes));
  if (Input.size < room && !Input.Alloc(room)) {
    NStdReport::Error(L"Error allocating memory.", Report, fn);
    return false;
  }
  // The stream's start as Init analyses it before the library sees a byte: what the
  // library would report then (the first frame's rate and channels) follows from it.
  Input.used = 0;
  const bool readOk = FillInputBuffer();
  if (Input.used == 0) {
    NStdReport::Error(readOk ? L"Error valid mp3 frame not found." : L"Error reading from file.", Report, fn);
    return false;
  }
  AnalyseStreamStart();
  if (!HaveFirstFrame || FirstFrame.SampleRate == 0 || FirstFrame.Channels == 0) {
    NStdReport::Error(NoFrameMessage().p, Report, fn);
    return false;
  }
  const uint16_t bits = outputChoice == kOutput32 || outputChoice == kOutputFloat ? 32
                        : outputChoice == kOutput24                             ? 24
                                                                                : 16;
  OutputFormat.SetPCM(static_cast<uint16_t>(FirstFrame.Channels), FirstFrame.SampleRate, bits);
  if (outputChoice == kOutputFloat)
    OutputFormat.SetFormatTag(kWaveFormatIEEEFloat);
  if (EncoderText.IsEmpty())
    FindEncoderInTail();
  if (EncoderText.IsEmpty())
    GuessEncoder();
  NStdReport::TraceOut(Report, fn);
  return true;
}

bool clMpegFeedDecoder::OpenLibrary(int outputChoice, const wchar_t* options) {
  const wchar_t* const fn = L"Init";
  std::string missing;
  if (!Mpg123Functions::Load(&missing)) {
    NStdReport::Error(XStr::FromUTF8(missing.c_str()).p, Report, fn);
    return false;
  }
  mpg123_init();
  OutputChoice = outputChoice;
  if (FrameOutput == nullptr)
    FrameOutput.reset(new (std::nothrow) uint8_t[kFrameOutputBytes]);
  if (FrameOutput == nullptr) {
    NStdReport::Error(L"Error allocating memory.", Report, fn);
    return false;
  }
  int error = 0;
  Handle = mpg123_new(nullptr, &error);
  if (Handle == nullptr) {
    NStdReport::Error(L"Error Initializing mpg123.", Report, fn);
    return false;
  }
  mpg123_param(Handle, MPG123_VERBOSE, 0, 0);
  // ID3v2 tags are read by the program's own tag reader: the library only steps over
  // them. Parsing them itself, it would first allocate whatever size a tag header states
  // (up to 256 MB from ten bytes of input).
  mpg123_param(Handle, MPG123_FLAGS,
               MPG123_QUIET | MPG123_GAPLESS | MPG123_SEEKBUFFER | MPG123_FUZZY | MPG123_SKIP_ID3V2, 0);
  // Garbage between frames is stepped over however long it is: the library's own limit
  // (1 KB) would end the stream at the first larger run of junk. The search only ever
  // covers bytes that were fed, so it ends with the input.
  mpg123_param(Handle, MPG123_RESYNC_LIMIT, -1, 0);
  const int* encodings = nullptr;
  size_t encodingCount = 0;
  mpg123_encodings(&encodings, &encodingCount);
  for (size_t i = 0; i < encodingCount; ++i) {
    if ((encodings[i] & 0xE00) != 0)
      FloatOutput = true;
  }
  // Plain 16-bit output comes straight from the library's own 16-bit synthesis (rounded
  // and clipped as mpg123 writes it, and several times faster than converting floats);
  // the other depths and the dithered ones start from its float samples.
  if (outputChoice == kOutput16 && (options == nullptr || *options == 0))
    FloatOutput = false;
  const int encoding = FloatOutput ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
  mpg123_format_none(Handle);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i)
    mpg123_format(Handle, rates[i], MPG123_MONO | MPG123_STEREO, encoding);
  if (mpg123_open_feed(Handle) != MPG123_OK) {
    NStdReport::Error(L"Error Initializing mpg123.", Report, fn);
    return false;
  }
  const uint16_t bits = outputChoice == kOutput32 || outputChoice == kOutputFloat ? 32
                        : outputChoice == kOutput24                             ? 24
                                                                                : 16;
  NStdReport::Debug((XStr(L"mpg123 output: ") + XStr(static_cast<int>(bits)) + L"-bit").p, Report, fn, true);
  OutputFormat.SetPCM(0, 0, bits);
  if (outputChoice == kOutputFloat)
    OutputFormat.SetFormatTag(kWaveFormatIEEEFloat);
  return true;
}

void clMpegFeedDecoder::TrimTrailingTags() {
  if (!IsLocal())
    return;
  const int64_t restore = SourceTell();
  uint8_t tail[131];
  if (EndOfAudio > 130 && SourceSeek(EndOfAudio - 131) && SourceRead(tail, 131) == 131) {
    // An ID3v1 tag is the last 128 bytes; "APE" before "TAG" is an APE footer's end
    // whose "TAGEX" only looks like one.
    if (std::memcmp(tail + 3, "TAG", 3) == 0 && std::memcmp(tail, "APE", 3) != 0)
      EndOfAudio -= 128;
  }
  uint8_t footer[32];
  if (EndOfAudio > 31 && SourceSeek(EndOfAudio - 32) && SourceRead(footer, 32) == 32 &&
      std::memcmp(footer, "APETAGEX", 8) == 0) {
    const uint32_t version = footer[8] | footer[9] << 8 | footer[10] << 16 | static_cast<uint32_t>(footer[11]) << 24;
    const uint32_t size = footer[12] | footer[13] << 8 | footer[14] << 16 | static_cast<uint32_t>(footer[15]) << 24;
    if ((version == 2000 || version == 1000) && size >= 32 && static_cast<int64_t>(size) <= EndOfAudio) {
      EndOfAudio -= size;
      // The 32-byte header that an APEv2 tag puts before its items belongs to the tag too.
      uint8_t header[8];
      if (version == 2000 && EndOfAudio >= 32 && SourceSeek(EndOfAudio - 32) &&
          SourceRead(header, 8) == 8 && std::memcmp(header, "APETAGEX", 8) == 0)
        EndOfAudio -= 32;
    }
  }
  SourceSeek(restore);
}

int64_t clMpegFeedDecoder::ReadLimit() const {
  if (!Screening || !IsLocal() || BytesRead < EndOfAudio || FileEnd <= EndOfAudio)
    return EndOfAudio;
  if (FrameRemaining > 0)
    return std::min<int64_t>(FileEnd, BytesRead + static_cast<int64_t>(FrameRemaining));
  return BytesRead + static_cast<int64_t>(HeaderBytesToCome(Input.data, Input.used));
}

uint64_t clMpegFeedDecoder::HeaderBytesToCome(const uint8_t* held, uint64_t count) const {
  // The tags may begin inside a frame's header: its first bytes, held unjudged, are all
  // that lies before them. The rest of the four is read to judge it (as mpg123, which
  // reads frames on into the tag, judges it); a frame it starts then reads on.
  if (!Screening || !InSync || !IsLocal() || BytesRead < EndOfAudio || FileEnd <= BytesRead || held == nullptr ||
      count == 0 || count >= 4 || held[0] != 0xFF || (count >= 2 && (held[1] & 0xE0) != 0xE0))
    return 0;
  return std::min<uint64_t>(4 - count, static_cast<uint64_t>(FileEnd - BytesRead));
}

bool clMpegFeedDecoder::FillInputBuffer() {
  // Up to a whole input buffer's worth; a smaller buffer (the header analysis of a small
  // file) grows to a whole one only when it cannot hold what is to be read.
  uint64_t want = kInputBufferBytes - std::min<uint64_t>(Input.used, kInputBufferBytes);
  const int64_t limit = ReadLimit();
  if (limit > BytesRead)
    want = std::min<uint64_t>(want, static_cast<uint64_t>(limit - BytesRead));
  else
    want = 0;
  if (Input.size - Input.used < want && !Input.Alloc(kInputBufferBytes, true))
    return false;
  if (want == 0) {
    EndOfInput = true;
    return true;
  }
  bool failed = false;
  const int32_t got = SourceRead(Input.data + Input.used, static_cast<uint32_t>(want), &failed);
  if (got <= 0) {
    EndOfInput = true;
    return !failed;
  }
  Input.used += static_cast<uint64_t>(got);
  BytesRead += got;
  return true;
}

bool clMpegFeedDecoder::FeedDataInMPG123(bool analyse) {
  const wchar_t* const fn = L"FeedDataInMPG123";
  if (Source == nullptr)
    return true;
  // The end of the audio may have been read before the screening began (the capture of
  // a leading tag reads on behind it): the rest of a last frame that runs into the tags
  // after the audio is still to come.
  if (EndOfInput && !InputFinished && IsLocal() && ReadLimit() > BytesRead)
    EndOfInput = false;
  if (EndOfInput) {
    // All input was read (the read that found the end may have been the tag capture's):
    // what the screening held goes to the library, and the end lets its last frame go.
    if (Screening && Input.used != 0 && !ScreenAndFeed(true))
      return false;
    FinishInput();
    InputFinished = true;
    return true;
  }
  if (Input.size < kInputBufferBytes && !Input.Alloc(kInputBufferBytes, true)) {
    NStdReport::Error(L"Error allocating memory.", Report, fn);
    return false;
  }
  // Bytes held back by the screening stay in front of the new ones.
  if (!Screening)
    Input.used = 0;
  const uint64_t held = Input.used;
  const bool readOk = FillInputBuffer();
  if (Input.used == held) {
    EndOfInput = true;
    InputFinished = true;
    if (held != 0 && !ScreenAndFeed(true))
      return false;
    FinishInput();
    if (!readOk || (BytesRead < EndOfAudio && EndOfAudio != kUnknownStreamEnd && !Source->IsEOF())) {
      NStdReport::Error(L"Error reading from file.", Report, fn);
      return false;
    }
    return true;
  }
  if (analyse) {
    AnalyseStreamStart();
    // No stream start found: nothing of these bytes goes to the library.
    if (!HaveFirstFrame)
      return true;
  }
  if (Input.used == 0)
    return true;
  return ScreenAndFeed(EndOfInput);
}

bool clMpegFeedDecoder::FeedAccepted(const uint8_t* bytes, size_t count) {
  if (count == 0)
    return true;
  NoteHeaderBytes(bytes, count);
  return DecodeFed(bytes, count);
}

void clMpegFeedDecoder::StartScreening() {
  // The frame the stream analysis found starts the audio; what lies before it (after a
  // leading tag) is junk. A free-format stream states no frame lengths: the library
  // finds its frames itself.
  if (!HaveFirstFrame || !HaveHeaderBytes || FirstFrame.BitrateIndex == 0)
    return;
  const int64_t junk = DataStart - FeedSkipped;
  if (junk < 0 || static_cast<uint64_t>(junk) > Input.used)
    return;
  std::memmove(Input.data, Input.data + junk, Input.used - static_cast<uint64_t>(junk));
  Input.used -= static_cast<uint64_t>(junk);
  Screening = true;
  ScreenFromStart = true;
  InSync = true;
  StreamKind = StreamKindOf(HeaderBytes);
}

bool clMpegFeedDecoder::ScreenAndFeed(bool last) {
  if (!Screening) {
    const uint64_t count = Input.used;
    Input.used = 0;
    return FeedAccepted(Input.data, count);
  }
  const uint8_t* const bytes = Input.data;
  const size_t size = Input.used;
  // The rest of the frame let through last time.
  size_t pos = static_cast<size_t>(std::min<uint64_t>(FrameRemaining, size));
  FrameRemaining -= pos;
  size_t accepted = 0;  // bytes[accepted, pos) are frames not fed yet
  while (pos < size) {
    if (InSync) {
      const int64_t length = TableFrameLength(bytes + pos, size - pos);
      if (length < 0) {
        // A few bytes after the last frame: held until more come, fed as they are at the
        // end, unless they start a header that the tags at the file's end cut.
        if (last && HeaderBytesToCome(bytes + pos, size - pos) == 0)
          pos = size;
        break;
      }
      if (length > 0 && StreamKindOf(bytes + pos) == StreamKind) {
        const uint64_t end = pos + static_cast<uint64_t>(length);
        if (end > size)
          FrameRemaining = end - size;
        pos = static_cast<size_t>(std::min<uint64_t>(end, size));
        continue;
      }
      if (length > 0) {
        uint32_t kind = 0;
        const ResyncVerdict change = CheckKindChange(bytes, size, pos, last, kind);
        if (change == ResyncVerdict::Accept) {
          StreamKind = kind;
          continue;
        }
        if (change == ResyncVerdict::Undecided)
          break;
      }
      InSync = false;
    }
    size_t at = pos;
    ResyncVerdict verdict = ResyncVerdict::Reject;
    uint32_t kind = 0;
    for (; at < size; ++at) {
      verdict = CheckResyncCandidate(bytes, size, at, StreamKind, last, kind);
      if (verdict != ResyncVerdict::Reject)
        break;
    }
    // Junk between frames in which not even a header's sync bits stand goes to the
    // library with the frames around it: nothing in it can pass for a frame, and the
    // library steps over it as mpg123 does (the frames behind it then lack what they
    // take from the bit reservoir before it, in mpg123 too).
    if (verdict == ResyncVerdict::Accept && !HoldsSyncBits(bytes + pos, at - pos + 1)) {
      pos = at;
      StreamKind = kind;
      InSync = true;
      continue;
    }
    if (!FeedAccepted(bytes + accepted, pos - accepted)) {
      Input.used = 0;
      return false;
    }
    accepted = pos = at;
    if (at == size || verdict == ResyncVerdict::Undecided)
      break;
    StreamKind = kind;
    InSync = true;
  }
  const bool ok = FeedAccepted(bytes + accepted, pos - accepted);
  // What could not be judged yet waits for the next bytes.
  std::memmove(Input.data, Input.data + pos, size - pos);
  Input.used = size - pos;
  return ok;
}

void clMpegFeedDecoder::FinishInput() {
  // The library holds a stream's first frame back until it sees the next header, which
  // a stream of one frame never has: the first header once more lets it go. The four
  // bytes start a frame that never completes, so nothing else comes of them.
  if (FinishFed || !HaveHeaderBytes || Handle == nullptr)
    return;
  // A stream that is only a Xing/Info or VBRI frame holds no audio to let go.
  if (HaveFirstFrame && (XingPresent || InfoPresent || VBRIPresent))
    return;
  FinishFed = true;
  DecodeFed(HeaderBytes, sizeof HeaderBytes);
}

void clMpegFeedDecoder::NoteHeaderBytes(const uint8_t* bytes, size_t count) {
  if (HaveHeaderBytes)
    return;
  for (size_t at = 0; at + 4 <= count; ++at) {
    if (IsFrameHeader(bytes + at, count - at, nullptr)) {
      std::memcpy(HeaderBytes, bytes + at, sizeof HeaderBytes);
      HaveHeaderBytes = true;
      return;
    }
  }
}

void clMpegFeedDecoder::CaptureLeadingID3v2() {
  const uint8_t* b = Input.data;
  if (Input.used <= 10 || std::memcmp(b, "ID3", 3) != 0 || (b[5] & 0x0F) != 0 || (b[6] | b[7] | b[8] | b[9]) >= 0x80)
    return;
  uint64_t length = 10 + ((b[5] & 0x10) != 0 ? 10 : 0);
  length += static_cast<uint64_t>(b[6]) << 21 | static_cast<uint64_t>(b[7]) << 14 | static_cast<uint64_t>(b[8]) << 7 | b[9];
  if (static_cast<int64_t>(length) > EndOfAudio)
    length = static_cast<uint64_t>(EndOfAudio);
  // The copy grows only with the bytes really read: a tag that claims more than the
  // file holds never makes a buffer of the size it claims.
  const bool keep = length <= kMaxCapturedTag;
  uint64_t taken = 0;
  if (length <= Input.used) {
    if (keep)
      CapturedID3v2.Set(Input.data, length);
    taken = length;
    std::memmove(Input.data, Input.data + length, Input.used - length);
    Input.used -= length;
  } else {
    if (keep)
      CapturedID3v2.Set(Input.data, Input.used);
    taken = Input.used;
    Input.used = 0;
    while (taken < length && !EndOfInput) {
      FillInputBuffer();
      if (Input.used == 0)
        break;
      const uint64_t part = std::min<uint64_t>(length - taken, Input.used);
      if (keep && !CapturedID3v2.WriteAt(-1, Input.data, part))
        CapturedID3v2.Free();
      taken += part;
      std::memmove(Input.data, Input.data + part, Input.used - part);
      Input.used -= part;
    }
  }
  DataStart = static_cast<int64_t>(taken);
  FeedSkipped = DataStart;
  FillInputBuffer();
}

void clMpegFeedDecoder::AnalyseStreamStart() {
  // Only the stream's very first bytes are analysed.
  if (BytesRead != static_cast<int64_t>(Input.used) || Input.used <= 10)
    return;
  CaptureLeadingID3v2();
  ForeignFormat = ForeignFormatAt(Input.data, Input.used);
  int64_t position = DataStart;
  SyncToFrames(position);
  DataStart = position;
  StartScreening();
  if (EstimateVbrBitrate())
    return;
  if (!HaveFirstFrame)
    return;
  const STStreamFigures figures = FiguresFromHeaders(FirstFrame, EndOfAudio - DataStart);
  TotalSamples = figures.TotalSamples;
  StatedSamples = figures.FromHeader ? figures.TotalSamples : 0;
  LengthMs = figures.LengthMs;
  AverageBitrate = figures.AverageBitrate;
  if (RangeEnd != -1 && TotalSamples != 0 && figures.FromHeader)
    RangeEnd = std::min(RangeEnd, TotalSamples);
}

void clMpegFeedDecoder::RememberFirstFrame(const STMpegFrameInfo& info) {
  FirstFrame = info;
  HaveFirstFrame = true;
  XingPresent = info.XingPresent != 0;
  InfoPresent = info.InfoPresent != 0;
  VBRIPresent = info.VBRIPresent != 0;
  LamePresent = info.LamePresent != 0;
  if (info.XingPresent != 0 || info.VBRIPresent != 0)
    VBR = true;
  if (info.LamePresent != 0) {
    wchar_t text[16];
    info.LameEncoderText(text);
    EncoderText = text;
  } else if (info.VBRIPresent != 0) {
    EncoderText = L"FhG";
  }
}

void clMpegFeedDecoder::SyncToFrames(int64_t& position) {
  // The input buffer holds the bytes from position on. The audio starts where a chain of
  // frames that agree starts (FindFrameChain); a header on its own is taken for nothing,
  // since the bytes of any other kind of file hold such a header every few kilobytes.
  const bool wholeAudio = EndOfAudio != kUnknownStreamEnd && BytesRead >= EndOfAudio;
  STMpegFrameInfo first;
  int64_t at = FindFrameChain(Input.data, Input.used, wholeAudio, first);
  STMpegFrameInfo lead;
  if (at > 0 && FindLeadingRun(Input.data, Input.used, static_cast<size_t>(at), lead)) {
    // The first frames, cut off from the rest by junk, start the stream.
    at = 0;
    first = lead;
  }
  if (at < 0 && !wholeAudio && Input.used == Input.size && Input.used > 0) {
    // Nothing in the first buffer: it is junk (never fed), and the next one is searched
    // once more.
    const int64_t junk = static_cast<int64_t>(Input.used);
    Input.used = 0;
    FillInputBuffer();
    if (Input.used == 0)
      return;
    FeedSkipped += junk;
    position = std::min<int64_t>(position + junk, EndOfAudio);
    at = FindFrameChain(Input.data, Input.used, EndOfAudio != kUnknownStreamEnd && BytesRead >= EndOfAudio, first);
  }
  if (at < 0)
    return;
  RememberFirstFrame(first);
  std::memcpy(HeaderBytes, Input.data + at, sizeof HeaderBytes);
  HaveHeaderBytes = true;
  position = std::min<int64_t>(position + at, EndOfAudio);
}

const wchar_t* clMpegFeedDecoder::ForeignFormatAt(const uint8_t* bytes, size_t size) {
  // What other audio files begin with: a file of one of these under an MPEG name is
  // refused instead of being searched for something that looks like a frame.
  struct Signature {
    size_t Offset;
    const char* Bytes;
    const wchar_t* Kind;
  };
  static const Signature kSignatures[] = {
      {4, "ftyp", L"MP4 (M4A, AAC or Apple Lossless)"},
      {0, "MPCK", L"Musepack"},
      {0, "MP+", L"Musepack"},
      {0, "fLaC", L"FLAC"},
      {0, "OggS", L"Ogg (Vorbis, Opus or FLAC)"},
      {0, "MAC ", L"Monkey's Audio"},
      {0, "wvpk", L"WavPack"},
      {0, "DSD ", L"DSF"},
      {0, "FRM8", L"DSDIFF"},
      {0, "FORM", L"AIFF"},
      {0, "caff", L"CAF"},
      // A RIFF file holding MPEG frames (format 0x55) finds them; one of PCM does not.
      {8, "WAVE", L"WAV"},
      {0, "riff", L"Wave64"},
  };
  if (bytes == nullptr)
    return nullptr;
  for (const Signature& s : kSignatures) {
    const size_t length = std::strlen(s.Bytes);
    if (size >= s.Offset + length && std::memcmp(bytes + s.Offset, s.Bytes, length) == 0)
      return s.Kind;
  }
  return nullptr;
}

bool clMpegFeedDecoder::EstimateVbrBitrate() {
  if (!IsLocal() || XingPresent || InfoPresent || VBRIPresent)
    return false;
  const int64_t bytes = EndOfAudio - DataStart;
  if (bytes < 20000)
    return false;
  const int64_t restore = SourceTell();
  const int64_t count = std::min<int64_t>(100000, bytes / 2 - 1);
  XMemBuffer middle;
  bool vbr = false;
  if (middle.Alloc(static_cast<uint64_t>(count)) && SourceSeek(DataStart + bytes / 2)) {
    const int32_t got = SourceRead(middle.data, static_cast<uint32_t>(count));
    const size_t size = got > 0 ? static_cast<size_t>(got) : 0;
    uint64_t sum = 0;
    uint64_t n = 0;
    uint32_t firstRate = 0;
    bool differ = false;
    STMpegFrameInfo info;
    size_t from = 0;
    while (from < size) {
      const int64_t start = FindFrameHeader(middle.data, size, from, info);
      if (start < 0)
        break;
      // Follow the chain of frames that begin where the one before ends.
      size_t at = static_cast<size_t>(start);
      size_t chain = 0;
      while (at < size && IsFrameHeader(middle.data + at, size - at, &info) && info.Bitrate != 0) {
        if (chain > 0) {
          sum += info.Bitrate;
          ++n;
          if (firstRate == 0)
            firstRate = info.Bitrate;
          else if (info.Bitrate != firstRate)
            differ = true;
        }
        ++chain;
        at += info.FrameLength;
      }
      from = chain > 1 ? at : static_cast<size_t>(start) + 1;
    }
    if (n >= 2 && differ) {
      AverageBitrate = static_cast<int32_t>(sum * 1000 / n);
      LengthMs = AverageBitrate == 0 ? 0 : static_cast<int64_t>(static_cast<__int128>(bytes) * 8000 / AverageBitrate);
      VBR = true;
      vbr = true;
    }
  }
  SourceSeek(restore);
  return vbr;
}

void clMpegFeedDecoder::FindEncoderInTail() {
  const int64_t restore = SourceTell();
  const int64_t from = EndOfAudio < 2048 ? 0 : EndOfAudio - 2048;
  const int64_t count = EndOfAudio - from;
  uint8_t tail[2048];
  if (count > 0 && SourceSeek(from)) {
    const int32_t got = SourceRead(tail, static_cast<uint32_t>(count));
    for (int32_t i = 0; i + 4 <= got; ++i) {
      if (std::memcmp(tail + i, "LAME", 4) == 0) {
        const int32_t n = std::min<int32_t>(9, got - i);
        for (int32_t k = 0; k < n; ++k)
          if (tail[i + k] == 0)
            tail[i + k] = ' ';
        EncoderText = XStr::FromAnsiN(reinterpret_cast<const char*>(tail + i), static_cast<size_t>(n));
        break;
      }
    }
  }
  SourceSeek(restore);
}

void clMpegFeedDecoder::GuessEncoder() {
  const STMpegFrameInfo& f = FirstFrame;
  if (!HaveFirstFrame)
    return;
  if ((f.Original != 0 && f.CRC != 0) || AverageBitrate >= 384000)
    EncoderText = L"Lame (Guess)";
  else if (f.Bitrate <= 160 && f.ChannelMode == 0)
    EncoderText = L"Blade (Guess)";
  else if (f.Copyright == 0 && f.XingFlags != 0 && f.Original != 0)
    EncoderText = L"Xing (Guess)";
  else if (f.Copyright != 0 && f.Original != 0)
    EncoderText = L"Xing (Guess)";
  else if (f.Layer == 2)
    EncoderText = L"QDesign (Guess)";
  else if (f.ChannelMode == 2 && f.CRC != 0)
    EncoderText = L"Shine (Guess)";
  else
    EncoderText = L"FHG (Guess)";
  if (f.Layer == 3)
    EncoderText = L"";
}

bool clMpegFeedDecoder::Fatal() {
  NStdReport::Error(L"Error decoding mp3 data stream, is corrupt?", Report, nullptr);
  EndOfStream = true;
  EndOfInput = true;
  InputFinished = true;
  return false;
}

bool clMpegFeedDecoder::DecodeFed(const uint8_t* bytes, size_t count) {
  if (Handle == nullptr)
    return false;
  if (count != 0 && mpg123_feed(Handle, bytes, count) == MPG123_ERR)
    return Fatal();
  // The library keeps what it is fed until the old format's samples have left.
  if (FormatHeld)
    return true;
  for (;;) {
    if (InfoOnly && OutputFormat.GetChannels() != 0)
      return true;
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    size_t audioBytes = 0;
    // Before every call: the library goes back to a buffer of its own whenever it sets
    // itself up for a new kind of frame.
    if (mpg123_replace_buffer(Handle, FrameOutput.get(), kFrameOutputBytes) != MPG123_OK)
      return Fatal();
    const int r = mpg123_decode_frame(Handle, &frameNumber, &audio, &audioBytes);
    if (r == MPG123_NEED_MORE || (r == MPG123_DONE && audioBytes == 0))
      return true;
    if (r == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0;
      int encoding = 0;
      mpg123_getformat(Handle, &rate, &channels, &encoding);
      if (OutputFormat.GetChannels() != 0 && (static_cast<long>(OutputFormat.GetSampleRate()) != rate ||
                                              OutputFormat.GetChannels() != channels)) {
        // Samples of the old format may still wait, or be in the block being filled:
        // the new format starts behind them, in a block of its own.
        FormatHeld = true;
        HeldRate = rate;
        HeldChannels = channels;
        return true;
      }
      ApplyFormat(rate, channels);
      continue;
    }
    if (r == MPG123_ERR) {
      if (mpg123_errcode(Handle) == MPG123_RESYNC_FAIL && ErrorMode == 0) {
        if (!CorruptReported)
          NStdReport::Information(L"Error decoding mp3 data stream, is corrupt?", Report, nullptr);
        CorruptReported = true;
        // The library looks for the next frame in the bytes fed after these.
        return true;
      }
      return Fatal();
    }
    if (audioBytes != 0 && audio != nullptr) {
      if (Decoded.used + audioBytes > Decoded.size &&
          !Decoded.Alloc(Decoded.used + std::max<uint64_t>(audioBytes, kDecodedGrowth), true)) {
        NStdReport::Error(L"Error allocating memory.", Report, L"FeedDataInMPG123");
        return Fatal();
      }
      std::memcpy(Decoded.data + Decoded.used, audio, audioBytes);
      Decoded.used += audioBytes;
      const uint32_t sampleBytes = FloatOutput ? 4 : 2;
      const uint32_t channels = std::max<uint32_t>(1, OutputFormat.GetChannels());
      DeliveredFrames += static_cast<int64_t>(audioBytes / sampleBytes / channels);
      mpg123_frameinfo2 info{};
      if (mpg123_info(Handle, &info) == MPG123_OK && info.bitrate > 0) {
        CurrentBitrate = info.bitrate * 1000;
        BitrateSum += info.bitrate;
        ++BitrateCount;
        if (AverageBitrate == 0)
          AverageBitrate = CurrentBitrate;
        if (LengthMs == 0 && EndOfAudio != kUnknownStreamEnd)
          LengthMs = (EndOfAudio - DataStart) * 8000 / CurrentBitrate;
        if (TotalSamples == 0 && info.rate > 0)
          TotalSamples = LengthMs * info.rate / 1000;
      }
    }
  }
  return true;
}

void clMpegFeedDecoder::CheckStatedLength() {
  if (StatedSamples <= 0 || (RangeEnd != -1 && RangeEnd < StatedSamples) || !HaveFirstFrame)
    return;
  // Less than a frame short is the decoder's own rounding, not a missing part.
  const int64_t missing = StatedSamples - ConvertedFrames;
  if (missing <= static_cast<int64_t>(FirstFrame.SamplesPerFrame()))
    return;
  const int64_t rate = OutputFormat.GetSampleRate() == 0 ? 1 : OutputFormat.GetSampleRate();
  NStdReport::StreamCutShort(Report, missing * 1000 / rate, StatedSamples * 1000 / rate, nullptr);
}

void clMpegFeedDecoder::ApplyFormat(long rate, int channels) {
  const uint16_t tag = OutputFormat.GetFormatTag();
  OutputFormat.SetPCM(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), OutputFormat.GetBitsPerSample());
  if (tag == kWaveFormatIEEEFloat)
    OutputFormat.SetFormatTag(kWaveFormatIEEEFloat);
  WriterReady = false;
}

bool clMpegFeedDecoder::TakeHeldFormat() {
  FormatHeld = false;
  // Less than one sample frame of the old format cannot be played in the new one.
  Decoded.used = 0;
  DecodedOffset = 0;
  ApplyFormat(HeldRate, HeldChannels);
  return DecodeFed(nullptr, 0);
}

void clMpegFeedDecoder::DropDecodedUpTo(int64_t target) {
  const uint32_t sampleBytes = FloatOutput ? 4 : 2;
  const uint64_t frameBytes = static_cast<uint64_t>(sampleBytes) * std::max<uint16_t>(1, OutputFormat.GetChannels());
  if (ConvertedFrames >= target)
    return;
  const uint64_t available = (Decoded.used - DecodedOffset) / frameBytes;
  const uint64_t drop = std::min<uint64_t>(available, static_cast<uint64_t>(target - ConvertedFrames));
  DecodedOffset += drop * frameBytes;
  ConvertedFrames += static_cast<int64_t>(drop);
}

uint64_t clMpegFeedDecoder::ConvertSamples(uint8_t* out, uint64_t roomFrames) {
  const uint32_t channels = std::max<uint16_t>(1, OutputFormat.GetChannels());
  const uint32_t sampleBytes = FloatOutput ? 4 : 2;
  const uint64_t frameBytes = static_cast<uint64_t>(sampleBytes) * channels;
  uint64_t frames = std::min<uint64_t>((Decoded.used - DecodedOffset) / frameBytes, roomFrames);
  if (RangeEnd != -1)
    frames = std::min<uint64_t>(frames, RangeEnd > ConvertedFrames ? static_cast<uint64_t>(RangeEnd - ConvertedFrames) : 0);
  if (frames == 0)
    return 0;
  const uint8_t* in = Decoded.data + DecodedOffset;
  const uint64_t samples = frames * channels;
  if (FloatOutput && OutputFormat.GetFormatTag() == kWaveFormatIEEEFloat && OutputFormat.GetBitsPerSample() == 32) {
    // The library's own float samples, bit for bit.
    std::memcpy(out, in, samples * 4);
  } else if (!FloatOutput && OutputFormat.GetFormatTag() == kWaveFormatPCM && OutputFormat.GetBitsPerSample() == 16 &&
             Options.IsEmpty()) {
    std::memcpy(out, in, samples * 2);
  } else {
    // Set up once per format, so that the dither runs on across blocks.
    if (!WriterReady)
      Writer.Setup(OutputFormat.GetFormatTag(), OutputFormat.GetBitsPerSample(), static_cast<int>(channels), out,
                   Options.IsEmpty() ? nullptr : Options.p);
    else
      Writer.SetData(out);
    WriterReady = true;
    double values[kConvertChunk];
    for (uint64_t done = 0; done < samples;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kConvertChunk, samples - done));
      if (FloatOutput) {
        const float* f = reinterpret_cast<const float*>(in) + done;
        for (size_t i = 0; i < n; ++i)
          values[i] = f[i];
      } else {
        const int16_t* s = reinterpret_cast<const int16_t*>(in) + done;
        for (size_t i = 0; i < n; ++i)
          values[i] = s[i] / 32768.0;
      }
      Writer.PutSamples(static_cast<size_t>(done), n, values);
      done += n;
    }
  }
  DecodedOffset += frames * frameBytes;
  ConvertedFrames += static_cast<int64_t>(frames);
  if (DecodedOffset == Decoded.used) {
    Decoded.used = 0;
    DecodedOffset = 0;
  } else if (DecodedOffset > Decoded.used / 2) {
    std::memmove(Decoded.data, Decoded.data + DecodedOffset, Decoded.used - DecodedOffset);
    Decoded.used -= DecodedOffset;
    DecodedOffset = 0;
  }
  return frames;
}

bool clMpegFeedDecoder::FillMp3Buffer(uint8_t* destination, uint64_t capacity, uint64_t& produced, int32_t& bitrate,
                                      clAudioBuffer* packetOut) {
  const wchar_t* const fn = L"FillMp3Buffer";
  produced = 0;
  bitrate = 0;
  BitrateSum = 0;
  BitrateCount = 0;
  for (;;) {
    DropDecodedUpTo(RangeStart);
    if (RangeEnd != -1 && ConvertedFrames >= RangeEnd) {
      EndOfStream = true;
      break;
    }
    const uint64_t frameBytes =
        static_cast<uint64_t>(FloatOutput ? 4 : 2) * std::max<uint16_t>(1, OutputFormat.GetChannels());
    const uint64_t available = (Decoded.used - DecodedOffset) / frameBytes;
    if (available == 0) {
      if (FormatHeld) {
        // A block holds samples of one format: the new one starts the next block.
        if (produced != 0)
          break;
        if (!TakeHeldFormat()) {
          EndOfStream = true;
          return false;
        }
        continue;
      }
      if (PacketMode || EndOfStream)
        break;
      if (EndOfInput && InputFinished) {
        EndOfStream = true;
        CheckStatedLength();
        break;
      }
      if (!FeedDataInMPG123(false)) {
        EndOfStream = true;
        return false;
      }
      continue;
    }
    if (PacketMode && packetOut != nullptr) {
      const uint64_t bytes = available * OutputFormat.GetBlockAlign();
      if (!packetOut->Reserve(bytes, false, false) || packetOut->data == nullptr) {
        NStdReport::Error(L"Error allocating memory.", Report, fn);
        return false;
      }
      destination = packetOut->data;
      capacity = bytes;
    }
    const uint64_t room = (capacity - produced) / std::max<uint32_t>(1, OutputFormat.GetBlockAlign());
    if (room == 0)
      break;
    const uint64_t frames = ConvertSamples(destination + produced, room);
    produced += frames * OutputFormat.GetBlockAlign();
    if (PacketMode || frames == 0)
      break;
  }
  if (PacketMode && packetOut != nullptr) {
    packetOut->used = static_cast<uint32_t>(produced);
    packetOut->format = OutputFormat;
  }
  bitrate = BitrateCount == 0 ? 0 : BitrateSum * 1000 / BitrateCount;
  return true;
}

bool clMpegFeedDecoder::DecodePacket(const void* bytes, uint32_t length, bool last, clAudioBuffer& out,
                                     int32_t& bitrate) {
  bitrate = 0;
  if (!PacketMode || Handle == nullptr)
    return false;
  if (length != 0) {
    NoteHeaderBytes(static_cast<const uint8_t*>(bytes), length);
    if (!DecodeFed(static_cast<const uint8_t*>(bytes), length))
      return false;
  }
  if (last)
    FinishInput();
  uint64_t produced = 0;
  if (!FillMp3Buffer(nullptr, 0, produced, bitrate, &out))
    return false;
  // A format change inside the last packet leaves the samples behind it for a block of
  // their own: the stream has ended only once they have left too.
  if (last && !FormatHeld)
    EndOfStream = true;
  return true;
}

int64_t clMpegFeedDecoder::GetPositionBytes() const {
  const int64_t frames = ConvertedFrames - RangeStart;
  return frames < 0 ? 0 : frames * OutputFormat.GetBlockAlign();
}

bool clMpegFeedDecoder::SeekToSample(int64_t frame) {
  if (PacketMode || Handle == nullptr || Source == nullptr)
    return false;
  // Nothing has left the converter yet: the decoded samples already start at the range.
  if (frame <= 0 && ConvertedFrames <= RangeStart)
    return true;
  int64_t target = RangeStart + std::max<int64_t>(0, frame);
  if (RangeEnd != -1)
    target = std::min(target, RangeEnd);
  if (TotalSamples > 0)
    target = std::min(target, TotalSamples);
  // A stream reads forward only and cannot go back to a frame it has passed.
  if (!IsLocal())
    return target == ConvertedFrames;
  // The library's own seek (mpg123_feedseek) is not used: in a stream whose frames
  // change kind it lands on other samples than a decode from the start gives, and may
  // decode frames into an output buffer set up for another kind, over the memory behind
  // it. A seek decodes instead, from where it is when the target lies ahead, else from
  // the start, and drops the samples before the target: the position is exact, and the
  // samples are those a decode from the start gives.
  if (target < ConvertedFrames && !Restart()) {
    EndOfStream = true;
    return false;
  }
  if (!DecodeUpTo(target)) {
    EndOfStream = true;
    return false;
  }
  return true;
}

bool clMpegFeedDecoder::DecodeUpTo(int64_t target) {
  for (;;) {
    DropDecodedUpTo(target);
    if (ConvertedFrames >= target)
      return true;
    // The decoded samples are all gone: samples of a held format come next, then more
    // input; the end of the stream may come first.
    if (FormatHeld) {
      if (!TakeHeldFormat())
        return false;
      continue;
    }
    if (EndOfStream || (EndOfInput && InputFinished))
      return true;
    if (!FeedDataInMPG123(false))
      return false;
  }
}

bool clMpegFeedDecoder::Restart() {
  if (Handle != nullptr)
    mpg123_delete(Handle);
  Handle = nullptr;
  // The output format stays the one announced; a stream whose first part has another
  // changes it at a block's start, as when it changed while decoding.
  const clWaveFormat announced = OutputFormat;
  const bool opened = OpenLibrary(OutputChoice, Options.p);
  OutputFormat = announced;
  if (!opened || !Source->Seek(DataStart, XFile::kFromStart))
    return false;
  BytesRead = DataStart;
  FeedSkipped = DataStart;
  Input.used = 0;
  Decoded.used = 0;
  DecodedOffset = 0;
  WriterReady = false;
  EndOfInput = false;
  EndOfStream = false;
  FinishFed = false;
  InputFinished = false;
  DeliveredFrames = 0;
  ConvertedFrames = 0;
  FormatHeld = false;
  // The screening starts at the first frame, as it did when the stream was opened.
  Screening = ScreenFromStart;
  InSync = true;
  StreamKind = HaveHeaderBytes ? StreamKindOf(HeaderBytes) : 0;
  FrameRemaining = 0;
  return true;
}
