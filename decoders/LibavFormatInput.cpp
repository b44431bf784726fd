/*
 * Feeds a libavformat demuxer from an XFileHTTP and hands out the packets of one audio stream.
 * Open builds an I/O context whose callbacks get this object as their opaque pointer, and
 * libavformat calls them while it probes, reads and seeks. ReadPacket and SeekBackwardTo then work
 * on the stream index Open chose. Close releases the demuxer before the I/O context it reads
 * through.
 */
#include "decoders/LibavFormatInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "decoders/LibavFunctions.h"

#include <cstdio>
#include <limits>

#include "foundation/net/XFileHTTP.h"

namespace {

// The buffer through which libavformat reads the source.
constexpr int kIOBufferSize = 64 * 1024;

}  // namespace

LibavFormatInput::~LibavFormatInput() {
  Close();
}

std::string LibavFormatInput::ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, text, sizeof text) < 0)
    std::snprintf(text, sizeof text, "libav error %d", code);
  return text;
}

int LibavFormatInput::ReadCallback(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<LibavFormatInput*>(opaque);
  if (size <= 0)
    return 0;
  ++self->Reads;
  bool failed = false;
  const int32_t got = self->Source->Read(buffer, static_cast<uint32_t>(size), XFile::kFromCurrent, &failed);
  if (got > 0)
    return got;
  // Zero bytes must become an error code: libavformat does not take 0 from a read callback as the
  // end of the data.
  return failed ? AVERROR(EIO) : AVERROR_EOF;
}

int64_t LibavFormatInput::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<LibavFormatInput*>(opaque);
  XFileHTTP* source = self->Source;
  // A size query moves nothing, so it is answered before the Seekable test and can work for a
  // forward-only source too.
  if ((whence & AVSEEK_SIZE) != 0) {
    bool failed = false;
    const int64_t size = source->GetSize(&failed);
    return failed ? AVERROR(ENOSYS) : size;
  }
  // AVSEEK_FORCE is a flag that may be combined with the origin; left in, it would match none of
  // the three origins below and give EINVAL.
  whence &= ~AVSEEK_FORCE;
  int origin = XFile::kFromStart;
  if (whence == SEEK_CUR)
    origin = XFile::kFromCurrent;
  else if (whence == SEEK_END)
    origin = XFile::kFromEnd;
  else if (whence != SEEK_SET)
    return AVERROR(EINVAL);
  // A stream goes nowhere; libavformat then reads forward through its buffer instead.
  if (!source->Seekable)
    return AVERROR(ESPIPE);
  if (!source->Seek(offset, origin))
    return AVERROR(EIO);
  return source->Tell();
}

bool LibavFormatInput::Open(XFileHTTP* source, const char* demuxer, std::string& error) {
  // Lets one object be opened again. On a fresh object Format and IO are null, so this makes no
  // libav call before Load has filled the table.
  Close();
  Reads = 0;
  if (source == nullptr || !source->IsOpen()) {
    error = "the source is not open";
    return false;
  }
  if (!LibavFunctions::Load(&error))
    return false;
  const AVInputFormat* format = av_find_input_format(demuxer);
  if (format == nullptr) {
    error = std::string("libavformat has no demuxer \"") + demuxer + "\"";
    return false;
  }
  Source = source;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIOBufferSize));
  if (buffer == nullptr) {
    error = "out of memory";
    return false;
  }
  IO = avio_alloc_context(buffer, kIOBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback);
  if (IO == nullptr) {
    av_free(buffer);
    error = "out of memory";
    return false;
  }
  // Given a seek callback, avio_alloc_context marks the context seekable, so for a forward-only
  // source that is cleared here, before the demuxer looks.
  IO->seekable = source->Seekable ? AVIO_SEEKABLE_NORMAL : 0;
  Format = avformat_alloc_context();
  if (Format == nullptr) {
    Close();
    error = "out of memory";
    return false;
  }
  Format->pb = IO;
  // With this flag avformat_close_input leaves pb alone, which is why Close frees IO itself.
  Format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees the context and clears the pointer.
  const int opened = avformat_open_input(&Format, nullptr, format, nullptr);
  if (opened < 0) {
    Format = nullptr;
    Close();
    error = ErrorText(opened);
    return false;
  }
  StreamIndex = -1;
  for (unsigned i = 0; i < Format->nb_streams; ++i) {
    if (Format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      StreamIndex = static_cast<int>(i);
      break;
    }
  }
  if (StreamIndex < 0) {
    Close();
    error = "no audio stream";
    return false;
  }
  return true;
}

void LibavFormatInput::Close() {
  if (Format != nullptr)
    avformat_close_input(&Format);
  Format = nullptr;
  if (IO != nullptr) {
    // libavformat may have replaced the buffer Open allocated, so the context's current pointer is
    // the one to free; avio_context_free does not free it.
    av_freep(&IO->buffer);
    avio_context_free(&IO);
  }
  IO = nullptr;
  StreamIndex = -1;
  Source = nullptr;
}

const AVCodecParameters* LibavFormatInput::Parameters() const {
  return Format != nullptr && StreamIndex >= 0 ? Format->streams[StreamIndex]->codecpar : nullptr;
}

int64_t LibavFormatInput::Duration() const {
  if (Format == nullptr || StreamIndex < 0)
    return -1;
  const int64_t duration = Format->streams[StreamIndex]->duration;
  return duration == AV_NOPTS_VALUE || duration < 0 ? -1 : duration;
}

int LibavFormatInput::TimeBaseNum() const {
  return Format != nullptr && StreamIndex >= 0 ? Format->streams[StreamIndex]->time_base.num : 0;
}

int LibavFormatInput::TimeBaseDen() const {
  return Format != nullptr && StreamIndex >= 0 ? Format->streams[StreamIndex]->time_base.den : 0;
}

int LibavFormatInput::ReadPacket(AVPacket* packet) {
  if (Format == nullptr)
    return AVERROR(EINVAL);
  for (;;) {
    // Releases the caller's old packet on the first pass and a packet of another stream on later
    // ones; av_read_frame would overwrite either without freeing its data.
    av_packet_unref(packet);
    const int result = av_read_frame(Format, packet);
    if (result < 0)
      return result;
    if (packet->stream_index == StreamIndex)
      return 0;
  }
}

int LibavFormatInput::SeekBackwardTo(int64_t timestamp) {
  if (Format == nullptr)
    return AVERROR(EINVAL);
  return av_seek_frame(Format, StreamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
}
