#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVCodecParameters;
class XFileHTTP;

// One of libavformat's demuxers, chosen by name, reading through the project's file
// layer instead of libavformat's own protocols: a local file or an http stream opened by
// XFileHTTP. The source stays the caller's and must outlive the input. A stream that
// cannot seek is handed to libavformat as such, so the demuxer reads it forward only.
class LibavFormatInput {
 public:
  LibavFormatInput() = default;
  ~LibavFormatInput();
  LibavFormatInput(const LibavFormatInput&) = delete;
  LibavFormatInput& operator=(const LibavFormatInput&) = delete;

  // Opens demuxer (libavformat's short name, "ape") over source at its current position
  // and picks the first audio stream. False with a reason in error when the demuxer
  // refuses the data or finds no audio stream.
  bool Open(XFileHTTP* source, const char* demuxer, std::string& error);
  void Close();
  bool IsOpen() const { return Format != nullptr; }

  // The chosen stream's codec parameters, or null.
  const AVCodecParameters* Parameters() const;
  // The stream's duration in its time base (for audio demuxers that count in samples,
  // sample frames); -1 when the demuxer does not know it.
  int64_t Duration() const;
  // The stream's time base as a fraction.
  int TimeBaseNum() const;
  int TimeBaseDen() const;

  // The next packet of the chosen stream into packet (unreferenced first); 0, or a
  // libav error code (AVERROR_EOF at the end).
  int ReadPacket(AVPacket* packet);
  // Goes to the last seek point at or before timestamp (in the stream's time base); the
  // next packet starts there. 0 or a libav error code.
  int SeekBackwardTo(int64_t timestamp);

  // The text of a libav error code, as "Invalid data found when processing input".
  static std::string ErrorText(int code);

  // How many times the demuxer has read from the source, for tests that check that a
  // damaged file does not make it spin.
  uint64_t Reads = 0;

 private:
  static int ReadCallback(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

  XFileHTTP* Source = nullptr;
  AVFormatContext* Format = nullptr;
  AVIOContext* IO = nullptr;
  int StreamIndex = -1;
};
