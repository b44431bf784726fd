#include "decoders/OpusFileReader.h"

#include <opusfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "foundation/files/XFile.h"
#include "decoders/OpusFileFunctions.h"

namespace {

int ReadCallback(void* stream, unsigned char* buffer, int count) {
  auto* file = static_cast<XFile*>(stream);
  if (count <= 0)
    return 0;
  bool failed = false;
  const int32_t got = file->Read(buffer, static_cast<uint32_t>(count), XFile::kFromCurrent, &failed);
  return failed || got < 0 ? 0 : got;
}

int SeekCallback(void* stream, opus_int64 offset, int whence) {
  auto* file = static_cast<XFile*>(stream);
  switch (whence) {
    case SEEK_SET:
      return file->Seek(offset, XFile::kFromStart) ? 0 : -1;
    case SEEK_CUR:
      return file->Seek(offset, XFile::kFromCurrent) ? 0 : -1;
    case SEEK_END:
      return file->Seek(offset, XFile::kFromEnd) ? 0 : -1;
    default:
      return -1;
  }
}

opus_int64 TellCallback(void* stream) {
  auto* file = static_cast<XFile*>(stream);
  return file->Fd < 0 ? -1 : file->Tell();
}

int CloseCallback(void*) {
  return 0;
}

int DecodeCallback(void* reader, OpusMSDecoder* decoder, void* pcm, const ogg_packet* packet, int frames,
                   int channels, int format, int link) {
  if (packet->bytes < 0 || packet->bytes > INT32_MAX)
    return OP_DEC_USE_DEFAULT;
  return static_cast<OpusFileReader*>(reader)->DecodePacket(decoder, pcm, packet->packet,
                                                            static_cast<int32_t>(packet->bytes), frames,
                                                            channels, format, link);
}

}  // namespace

OpusFileReader::OpusFileReader(XFile& file) : File(file) {}

OpusFileReader::~OpusFileReader() {
  Free();
}

bool OpusFileReader::Open() {
  Free();
  static const OpusFileCallbacks kCallbacks = {&ReadCallback, &SeekCallback, &TellCallback, &CloseCallback};
  if (!OpusFileFunctions::Load(nullptr))
    return false;
  int error = 0;
  Handle = op_open_callbacks(&File, &kCallbacks, nullptr, 0, &error);
  if (Handle == nullptr)
    return false;
  Link = op_current_link(Handle);
  if (Link < 0)
    Link = 0;
  Multistream = nullptr;
  MultistreamLink = -1;
  FirstStream = nullptr;
  if (DecodeStreamsDirectly)
    op_set_decode_callback(Handle, &DecodeCallback, this);
  return true;
}

int OpusFileReader::DecodePacket(OpusMSDecoder* decoder, void* pcm, const unsigned char* packet, int32_t bytes,
                                 int frames, int channels, int format, int link) {
  // One stream holding every channel in order: the multistream decoder decodes the packet
  // on that stream's decoder with the same arguments (no self-delimited framing for its last
  // stream, no soft clipping for floats) and copies the samples out unchanged. Its header
  // checks are the stream decoder's own for one stream.
  if (format != OP_DEC_FORMAT_FLOAT || decoder == nullptr || channels < 1 || channels > 2 || frames <= 0)
    return OP_DEC_USE_DEFAULT;
  const OpusHead* head = op_head(Handle, link);
  if (head == nullptr || head->channel_count != channels || head->stream_count != 1 ||
      head->coupled_count != channels - 1)
    return OP_DEC_USE_DEFAULT;
  for (int c = 0; c < channels; ++c) {
    if (head->mapping[c] != c)
      return OP_DEC_USE_DEFAULT;
  }
  if (decoder != Multistream || link != MultistreamLink) {
    // Asked for once per decoder and link (the request itself sizes the decoders): opusfile
    // may make a new decoder for a new link, and it may lie where the old one was.
    OpusDecoder* first = nullptr;
    if (opus_multistream_decoder_ctl(decoder, OPUS_MULTISTREAM_GET_DECODER_STATE(0, &first)) != OPUS_OK ||
        first == nullptr)
      return OP_DEC_USE_DEFAULT;
    Multistream = decoder;
    MultistreamLink = link;
    FirstStream = first;
  }
  const int decoded = opus_decode_float(FirstStream, packet, bytes, static_cast<float*>(pcm), frames, 0);
  if (decoded < 0)
    return decoded;
  ++DirectPackets;
  return decoded == frames ? 0 : OPUS_INTERNAL_ERROR;
}

void OpusFileReader::Free() {
  if (Handle != nullptr)
    op_free(Handle);
  Handle = nullptr;
}

int OpusFileReader::Read16(int16_t* buffer, int samples, bool& error) {
  if (Handle == nullptr)
    return 0;
  int link = -1;
  const int frames = op_read(Handle, buffer, samples, &link);
  if (frames < 0) {
    error = true;
    return 0;
  }
  if (link != Link)
    return 0;
  return frames * op_channel_count(Handle, link);
}

int OpusFileReader::ReadFloat(float* buffer, int samples, bool& error) {
  if (Handle == nullptr)
    return 0;
  int link = -1;
  const int frames = op_read_float(Handle, buffer, samples, &link);
  if (frames < 0) {
    error = true;
    return 0;
  }
  if (link != Link)
    return 0;
  return frames * op_channel_count(Handle, link);
}

int64_t OpusFileReader::Total() const {
  if (Handle == nullptr)
    return -1;
  const ogg_int64_t total = op_pcm_total(Handle, Link);
  return total < 0 ? -1 : total;
}

bool OpusFileReader::Seek(int64_t frame) {
  return Handle != nullptr && op_pcm_seek(Handle, frame) == 0;
}

int32_t OpusFileReader::Bitrate() const {
  if (Handle == nullptr)
    return 0;
  const opus_int32 rate = op_bitrate(Handle, Link);
  return rate < 0 ? 0 : rate;
}

int32_t OpusFileReader::BitrateInstant() {
  if (Handle == nullptr)
    return 0;
  const opus_int32 rate = op_bitrate_instant(Handle);
  return rate < 0 ? 0 : rate;
}

const OpusHead* OpusFileReader::Head() const {
  return Handle != nullptr ? op_head(Handle, Link) : nullptr;
}

int OpusFileReader::ChannelCount() const {
  return Handle != nullptr ? op_channel_count(Handle, Link) : 0;
}

int OpusFileReader::LinkCount() const {
  return Handle != nullptr ? op_link_count(Handle) : 0;
}

const OpusTags* OpusFileReader::Tags() const {
  return Handle != nullptr ? op_tags(Handle, Link) : nullptr;
}
