#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoders/STMpegFrameInfo.h"
#include "engine/STNStdReport.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XStr.h"

class XFileHTTP;
class XFileImage;
class clAudioBuffer;
struct mpg123_handle_struct;

// The decoding core of the MP3 module: MPEG-1, 2 and 2.5 audio, Layers I to III, pushed
// into libmpg123 through its feed interface and converted into the PCM the module
// announces. Around the library it reads the start of the stream itself: a leading
// ID3v2 tag is dropped (and kept for the tag reader), trailing ID3v1 and APE tags are
// left out of the audio range, and the first frames' headers (Xing/Info, VBRI, LAME)
// give the length, the average bit rate and the encoder.
//
// The library trims the encoder delay and padding itself (its gapless mode, which reads
// the same LAME fields): the samples it delivers are the stream's real samples, and the
// decode range counts from the first of them. The range is never shifted a second time.
//
// Sources: a local file or an http stream through XFileHTTP, or packets a caller hands
// over one by one (packet mode: MPEG audio inside a WAV file).
class clMpegFeedDecoder {
 public:
  // Output choices of Init.
  static constexpr int kOutput16 = 0;
  static constexpr int kOutput24 = 1;
  static constexpr int kOutput32 = 2;
  static constexpr int kOutputFloat = 3;

  // The end of audio of an http stream that states no length.
  static constexpr int64_t kUnknownStreamEnd = 4294967295000LL;
  static constexpr uint32_t kInputBufferBytes = 65536;
  // The frame search tests at most this many positions.
  static constexpr int kMaxSearchPositions = 30000;
  // The decoder's own delay after the encoder's (LAME and VBRI headers count from it).
  static constexpr uint32_t kDecoderDelay = 529;

  clMpegFeedDecoder();
  ~clMpegFeedDecoder();
  clMpegFeedDecoder(const clMpegFeedDecoder&) = delete;
  clMpegFeedDecoder& operator=(const clMpegFeedDecoder&) = delete;

  // Resets everything and opens the library. Outside packet mode it also reads the
  // stream's start until the output format is known. False after an error line.
  bool Init(XFileHTTP* source, const STNStdReport& report, int outputChoice, int errorMode, const wchar_t* options,
            bool packetMode, int64_t rangeStart, int64_t rangeEnd);
  // What Init with InfoOnly finds of a local file (the output format, the stream's
  // figures, its first frame and encoder), taken from the headers alone: the library is
  // neither opened nor fed, and nothing can be decoded afterwards. False after the error
  // line Init would give when the stream's start is not found. With an image of the
  // source's file (taken at its present position, the start), the bytes come from the
  // image and the source itself is neither read nor moved.
  bool InitFromHeaders(XFileHTTP* source, const STNStdReport& report, int outputChoice,
                       const XFileImage* image = nullptr);
  // Reads one input buffer, analyses it when asked, feeds and decodes it.
  bool FeedDataInMPG123(bool analyse);
  // Converts decoded samples into destination (capacity bytes), feeding more as needed;
  // produced = bytes written, bitrate = the mean bit rate of the chunks met (bit/s).
  // In packet mode the samples go into packetOut, sized to hold all of them.
  bool FillMp3Buffer(uint8_t* destination, uint64_t capacity, uint64_t& produced, int32_t& bitrate,
                     clAudioBuffer* packetOut = nullptr);
  // Decodes one packet and converts all its samples into out; last = no packet follows.
  // Samples of one format fill a block: after a format change inside the last packet
  // EndOfStream stays false, and further calls with no bytes (last again) deliver the
  // samples of the new format.
  bool DecodePacket(const void* bytes, uint32_t length, bool last, clAudioBuffer& out, int32_t& bitrate);
  // Moves to a sample frame counted from the range start, exactly: forward by decoding
  // and dropping the samples before it, back by decoding once more from the start.
  bool SeekToSample(int64_t frame);
  // Output bytes delivered, counted from the range start.
  int64_t GetPositionBytes() const;

  // --- the frame headers (pure functions over bytes) ---
  // A position holds a frame header: at least 4 bytes, the sync bits, no reserved
  // version, layer, bit rate or rate index. With info, the header is parsed into it and
  // its frame must fit in remain.
  static bool IsFrameHeader(const uint8_t* bytes, size_t remain, STMpegFrameInfo* info);
  // Parses the header and, for the first frame of a stream, its Xing/Info, VBRI and
  // LAME fields. No field is read past the frame's own length or past remain.
  static bool ParseFrameHeader(const uint8_t* bytes, size_t remain, STMpegFrameInfo& info);
  // The first position from start that passes IsFrameHeader with parsing while 64 bytes
  // remain behind it, within kMaxSearchPositions; -1 when none.
  static int64_t FindFrameHeader(const uint8_t* bytes, size_t size, size_t start, STMpegFrameInfo& info);
  // The bit rate (kbit/s, 320 to 640) at which a free-format frame is followed by
  // another header; 0 when none fits.
  static uint32_t FindFreeFormatBitrate(const uint8_t* bytes, size_t remain, const STMpegFrameInfo& info);
  // Where the audio starts in bytes[0..size): the first header that kSyncHeaders - 1
  // headers of its kind (version, layer, rate, mono or not) follow, each where the frame
  // before it ends. When atEnd (the file ends with these bytes) a chain of whole frames
  // that ends exactly there counts too (a stream of one frame), as do two or more that
  // agree with only a frame the end cuts off, or bytes that are no frame of theirs,
  // behind them up to the end. -1 when no such chain is found; first
  // receives the first header. Bytes of another kind of file pass for a header now and
  // then, but hardly ever for a chain of them.
  static int64_t FindFrameChain(const uint8_t* bytes, size_t size, bool atEnd, STMpegFrameInfo& first);
  // Headers in a row that make a stream's start.
  static constexpr int kSyncHeaders = 4;
  // Whether bytes[0] starts a run of at least kLeadingRunHeaders frames of one kind that
  // ends, at or before chainAt, where no header of its kind follows: the stream's first
  // frames (often the Xing/Info frame among them) cut off by junk from the chain that
  // FindFrameChain found at chainAt, which must be of the run's kind. mpg123 takes a
  // frame whose next header it sees for the stream's start, so such a run is audio.
  // first receives the run's first header.
  static bool FindLeadingRun(const uint8_t* bytes, size_t size, size_t chainAt, STMpegFrameInfo& first);
  static constexpr int kLeadingRunHeaders = 2;
  // The stream-start figures the headers of the first frame give (no VBR estimate):
  // total samples after delay and padding, the playing time and the average bit rate.
  struct STStreamFigures {
    int64_t TotalSamples = 0;
    int64_t LengthMs = 0;
    int32_t AverageBitrate = 0;
    uint32_t Delay = 0;
    uint32_t PaddingSamples = 0;
    bool FromHeader = false;
  };
  static STStreamFigures FiguresFromHeaders(const STMpegFrameInfo& first, int64_t audioBytes);
  // The length of the frame whose header starts at bytes, for headers whose bit rate the
  // tables give (0 for no header and for a free-format one); -1 while fewer than 4 bytes
  // are at hand.
  static int64_t TableFrameLength(const uint8_t* bytes, size_t remain);
  // The kind of audio file whose signature begins bytes (MP4, FLAC, Ogg, ...), or null.
  static const wchar_t* ForeignFormatAt(const uint8_t* bytes, size_t size);
  // What stays the same from frame to frame of one stream: version, layer, sample rate
  // and whether it is mono.
  static uint32_t StreamKindOf(const uint8_t* header);
  // After sync was lost, whether the header at bytes[at] starts the stream again: it
  // must be followed by another header of its kind one frame later, and a kind other
  // than streamKind (files joined into one stream) by a third. Undecided while the
  // bytes at hand end before that is known, unless last (no bytes follow): then a frame
  // that ends exactly at the end counts in place of the next header. kind receives the
  // candidate's kind.
  enum class ResyncVerdict { Reject, Accept, Undecided };
  static ResyncVerdict CheckResyncCandidate(const uint8_t* bytes, size_t size, size_t at, uint32_t streamKind,
                                            bool last, uint32_t& kind);
  // Whether a header of another kind right where the frame before it ended (in sync,
  // files joined into one stream) starts the next part: its frame must be followed by
  // another header of any kind, or, when last, run into the end of the bytes (the
  // stream's last frame, whole or cut). A part of one or two frames, or one at the very
  // end, is kept that way; junk is what no header follows. Undecided while the bytes at
  // hand end before that is known. kind receives the header's kind.
  static ResyncVerdict CheckKindChange(const uint8_t* bytes, size_t size, size_t at, bool last, uint32_t& kind);

  // --- state the module reads ---
  clWaveFormat OutputFormat;
  STNStdReport Report{};
  int64_t EndOfAudio = 0;
  // The end of the file, tags included (EndOfAudio without a size when a stream).
  int64_t FileEnd = 0;
  int64_t BytesRead = 0;
  int64_t DataStart = 0;
  bool EndOfStream = false;
  bool EndOfInput = false;
  XMemBuffer CapturedID3v2;
  int32_t AverageBitrate = 0;
  int32_t CurrentBitrate = 0;
  int64_t LengthMs = 0;
  int64_t TotalSamples = 0;
  // The samples a Xing/Info or VBRI header states (0 without one): a stream that ends
  // well before them is reported as cut short.
  int64_t StatedSamples = 0;
  int64_t RangeStart = 0;
  int64_t RangeEnd = -1;
  bool VBR = false;
  STMpegFrameInfo FirstFrame;
  bool HaveFirstFrame = false;
  // What the first bytes after a leading tag say the file is, when not MPEG audio.
  const wchar_t* ForeignFormat = nullptr;
  bool XingPresent = false;
  bool InfoPresent = false;
  bool VBRIPresent = false;
  bool LamePresent = false;
  XStr EncoderText;
  bool FloatOutput = false;
  bool InfoOnly = false;
  int ErrorMode = 0;

 private:
  void Reset();
  bool FillInputBuffer();
  // Where reading stops: EndOfAudio, or behind it the rest of a frame (or of its header)
  // that the tags at the file's end cut short. mpg123 knows of no tags there but ID3v1
  // and decodes every frame the file holds whole, the tag bytes making up the end of the
  // last one; so does this decoder, to give the same samples.
  int64_t ReadLimit() const;
  // Bytes to read past the end of the audio to complete a frame header, of which `held`
  // (count bytes, the last of the input) is the start, cut by the tags at the file's
  // end; 0 when they are no such start.
  uint64_t HeaderBytesToCome(const uint8_t* held, uint64_t count) const;
  void TrimTrailingTags();
  // Init's start for a file: the source's size (into EndOfAudio and FileEnd), the read
  // position, the end tags trimmed. False after an error line.
  bool MeasureSource(const wchar_t* fn);
  // The text of the error when the stream's start is not found.
  XStr NoFrameMessage() const;
  void AnalyseStreamStart();
  void CaptureLeadingID3v2();
  void FinishInput();
  void NoteHeaderBytes(const uint8_t* bytes, size_t count);
  void SyncToFrames(int64_t& position);
  bool EstimateVbrBitrate();
  void FindEncoderInTail();
  void GuessEncoder();
  bool DecodeFed(const uint8_t* bytes, size_t count);
  // Feeds the input buffer to the library frame by frame and leaves out what lies
  // between frames; keeps the bytes it cannot judge yet at the buffer's front.
  bool ScreenAndFeed(bool last);
  bool FeedAccepted(const uint8_t* bytes, size_t count);
  void StartScreening();
  bool Fatal();
  void CheckStatedLength();
  // Takes the library's output format as the one the samples now come in.
  void ApplyFormat(long rate, int channels);
  // Once the samples of the old format have all left, the held format becomes the
  // output format and the library decodes on; false after a decoding error.
  bool TakeHeldFormat();
  bool OpenLibrary(int outputChoice, const wchar_t* options);
  void RememberFirstFrame(const STMpegFrameInfo& info);
  // Converts up to room samples from the decoded buffer into out; answers how many.
  uint64_t ConvertSamples(uint8_t* out, uint64_t room);
  // Drops decoded samples until target sample frames have been passed, as far as
  // decoded samples reach.
  void DropDecodedUpTo(int64_t target);
  // Decodes and drops samples until target, feeding as needed; true at target or at the
  // end of the stream, false after a decoding error.
  bool DecodeUpTo(int64_t target);
  // Starts the decode once more from the audio's first frame with a new library handle,
  // as Init left it: the only way back in the stream.
  bool Restart();
  bool IsLocal() const;
  // The source's read, seek (from the start) and position, through Image when there is one.
  int32_t SourceRead(void* buffer, uint32_t count, bool* failed = nullptr);
  bool SourceSeek(int64_t offset);
  int64_t SourceTell();

  XFileHTTP* Source = nullptr;
  // The image of a local source InitFromHeaders reads through, and its read position.
  const XFileImage* Image = nullptr;
  int64_t ImagePosition = 0;
  bool PacketMode = false;
  XStr Options;
  XMemBuffer Input;
  // Decoded samples in the library's format: Decoded.data[DecodedOffset, Decoded.used).
  XMemBuffer Decoded;
  uint64_t DecodedOffset = 0;
  clPCMSamples Writer;
  bool WriterReady = false;
  mpg123_handle_struct* Handle = nullptr;
  int OutputChoice = kOutput16;
  // Where the library writes each decoded frame (see kFrameOutputBytes).
  std::unique_ptr<uint8_t[]> FrameOutput;
  bool CorruptReported = false;
  // Bytes of the source that were not fed to the library before the first fed byte (a
  // leading ID3v2 tag): the library's input offsets count from behind them.
  int64_t FeedSkipped = 0;
  // Junk between frames that holds a header's sync bits never reaches the library: on
  // its own resync it takes a chance header in the junk for a frame (even one of another
  // layer or rate), which adds or loses frames depending on the bytes. Junk without them
  // is fed as it is, for the library to step over as mpg123 does. Screening runs once
  // the first frame is known and has a bit rate from the tables (the library finds
  // free-format frames itself).
  bool Screening = false;
  bool InSync = false;
  uint32_t StreamKind = 0;
  // Bytes of the frame last let through that were not in the buffer yet.
  uint64_t FrameRemaining = 0;
  // Screening started with the stream's first frame (Restart starts it the same way).
  bool ScreenFromStart = false;
  // The first frame header of the stream, fed once more at the end of input.
  uint8_t HeaderBytes[4] = {};
  bool HaveHeaderBytes = false;
  bool FinishFed = false;
  // The end of input was handled: held bytes fed, the last frame let go.
  bool InputFinished = false;
  // Output sample frames the library delivered since the stream's start, and
  // how many of them have left through the converter.
  int64_t DeliveredFrames = 0;
  int64_t ConvertedFrames = 0;
  int BitrateSum = 0;
  int BitrateCount = 0;
  // A stream may change its channel count or rate between frames (files joined into
  // one). The decoded buffer holds one format only: at a change the library stops
  // decoding (it keeps what it was fed) until the samples of the old format have left,
  // so that no output block mixes two formats.
  bool FormatHeld = false;
  long HeldRate = 0;
  int HeldChannels = 0;
};
