// The seek-table rebuild of the FLAC encoder: one decoding pass over the finished file
// finds the frame at every ten seconds, and libFLAC's metadata chain writes the new table
// in place of the old ones.

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "decoders/FLACFunctions.h"
#include "encoders/clEncoder_FLAC.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XFileRewrite.h"

namespace {

// A seek table must fit one metadata block, whose length field has 24 bits.
constexpr uint64_t kMaxSeekPoints = 16777215 / 18;

struct STAnalysis {
  XFile Input;
  FLAC__StreamMetadata_SeekPoint* Points = nullptr;
  uint32_t PointCount = 0;
  uint64_t FirstFrameOffset = 0;
  uint64_t FrameOffset = 0;
  uint32_t NextPoint = 0;
  bool Error = false;
  uint64_t TotalSamples = 0;
  uint32_t SampleRate = 0;
  uint64_t Decoded = 0;
};

bool AtEnd(XFile& file) {
  bool failed = false;
  const int64_t size = file.GetSize(&failed);
  return !failed && file.Tell() >= size;
}

FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
  auto* a = static_cast<STAnalysis*>(client);
  const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(*bytes, std::numeric_limits<int32_t>::max()));
  bool failed = false;
  const int32_t got = wanted > 0 ? a->Input.Read(buffer, wanted, XFile::kFromCurrent, &failed) : 0;
  if (got <= 0 || failed) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  *bytes = static_cast<size_t>(got);
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
  auto* a = static_cast<STAnalysis*>(client);
  if (offset > static_cast<FLAC__uint64>(std::numeric_limits<int64_t>::max()) ||
      !a->Input.Seek(static_cast<int64_t>(offset), 0))
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
  const int64_t position = static_cast<STAnalysis*>(client)->Input.Tell();
  if (position < 0)
    return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(position);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
  bool failed = false;
  const int64_t size = static_cast<STAnalysis*>(client)->Input.GetSize(&failed);
  if (failed || size < 0)
    return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  *length = static_cast<FLAC__uint64>(size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool Eof(const FLAC__StreamDecoder*, void* client) {
  return AtEnd(static_cast<STAnalysis*>(client)->Input);
}

void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
  auto* a = static_cast<STAnalysis*>(client);
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
    a->TotalSamples = metadata->data.stream_info.total_samples;
    a->SampleRate = metadata->data.stream_info.sample_rate;
  }
}

FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder* decoder, const FLAC__Frame* frame,
                                     const FLAC__int32* const[], void* client) {
  auto* a = static_cast<STAnalysis*>(client);
  const uint64_t first = a->Decoded;
  const uint32_t n = frame->header.blocksize;
  // Every point up to this frame's last sample is used up; those that fall inside the
  // frame point at it, those that lay before it (a frame was lost) keep their values.
  while (a->NextPoint < a->PointCount && a->Points[a->NextPoint].sample_number <= first + n - 1) {
    FLAC__StreamMetadata_SeekPoint& point = a->Points[a->NextPoint];
    if (point.sample_number >= first) {
      point.sample_number = first;
      point.stream_offset = a->FrameOffset - a->FirstFrameOffset;
      point.frame_samples = n;
    }
    ++a->NextPoint;
  }
  a->Decoded += n;
  FLAC__uint64 position = 0;
  if (a->Error || !FLAC__stream_decoder_get_decode_position(decoder, &position))
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  a->FrameOffset = position;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<STAnalysis*>(client)->Error = true;
}

// The metadata chain's I/O over an XFile.
size_t ChainRead(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
  auto* file = static_cast<XFile*>(handle);
  if (size == 0 || count == 0)
    return 0;
  const size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(total - done, 1u << 30));
    bool failed = false;
    const int32_t got = file->Read(static_cast<uint8_t*>(ptr) + done, chunk, XFile::kFromCurrent, &failed);
    if (got <= 0 || failed)
      break;
    done += static_cast<size_t>(got);
  }
  return done / size;
}

size_t ChainWrite(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
  auto* file = static_cast<XFile*>(handle);
  const size_t total = size * count;
  size_t done = 0;
  while (done < total) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(total - done, 1u << 30));
    if (!file->Write(static_cast<const uint8_t*>(ptr) + done, chunk))
      return 0;
    done += chunk;
  }
  return count;
}

int ChainSeek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
  auto* file = static_cast<XFile*>(handle);
  // XFile's origins: 0 start, 1 end, 2 current position.
  int origin = 0;
  switch (whence) {
    case SEEK_SET:
      origin = 0;
      break;
    case SEEK_CUR:
      origin = 2;
      break;
    case SEEK_END:
      origin = 1;
      break;
    default:
      return -1;
  }
  return file->Seek(offset, origin) ? 0 : -1;
}

FLAC__int64 ChainTell(FLAC__IOHandle handle) {
  return static_cast<XFile*>(handle)->Tell();
}

int ChainEof(FLAC__IOHandle handle) {
  return AtEnd(*static_cast<XFile*>(handle)) ? 1 : 0;
}

// The operation closes its files itself.
int ChainClose(FLAC__IOHandle) {
  return 0;
}

const FLAC__IOCallbacks kChainCallbacks = {ChainRead, ChainWrite, ChainSeek, ChainTell, ChainEof, ChainClose};

// Owners that free what libFLAC handed out on every way out.
struct STDecoderOwner {
  FLAC__StreamDecoder* Decoder = FLAC__stream_decoder_new();
  ~STDecoderOwner() {
    if (Decoder != nullptr)
      FLAC__stream_decoder_delete(Decoder);
  }
};
struct STObjectOwner {
  FLAC__StreamMetadata* Object = nullptr;
  ~STObjectOwner() {
    if (Object != nullptr)
      FLAC__metadata_object_delete(Object);
  }
};
struct STChainOwner {
  FLAC__Metadata_Chain* Chain = FLAC__metadata_chain_new();
  ~STChainOwner() {
    if (Chain != nullptr)
      FLAC__metadata_chain_delete(Chain);
  }
};
struct STIteratorOwner {
  FLAC__Metadata_Iterator* Iterator = FLAC__metadata_iterator_new();
  ~STIteratorOwner() {
    if (Iterator != nullptr)
      FLAC__metadata_iterator_delete(Iterator);
  }
};

// libFLAC writes a block back from what it parsed, under the length it read. A Vorbis
// comment or picture whose stated lengths disagree with its block (damaged, or written by
// a faulty tool) would come back shorter than its header says, and every byte after it,
// the audio too, would be misread. Such a file is left alone.
bool WritesBackWhole(const FLAC__StreamMetadata* block) {
  uint64_t length = 0;
  switch (block->type) {
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
      const FLAC__StreamMetadata_VorbisComment& vc = block->data.vorbis_comment;
      length = 8 + static_cast<uint64_t>(vc.vendor_string.length);
      for (uint32_t i = 0; i < vc.num_comments; ++i)
        length += 4 + static_cast<uint64_t>(vc.comments[i].length);
      return length == block->length;
    }
    case FLAC__METADATA_TYPE_PICTURE: {
      const FLAC__StreamMetadata_Picture& p = block->data.picture;
      length = 32 + std::strlen(p.mime_type) + std::strlen(reinterpret_cast<const char*>(p.description)) +
               static_cast<uint64_t>(p.data_length);
      return length == block->length;
    }
    default:
      return true;
  }
}

[[noreturn]] void Fail(const char* message) {
  throw std::runtime_error(message);
}

}  // namespace

void clEncoder_FLAC::UpdateSeekTable(const wchar_t* path) {
  std::string missing;
  if (!FLACFunctions::Load(&missing))
    throw std::runtime_error(missing);
  STObjectOwner table;
  table.Object = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  if (table.Object == nullptr)
    throw std::bad_alloc();

  {
    STAnalysis analysis;
    if (path == nullptr || !analysis.Input.Open(path, XFile::kRead, XFile::kOpenExisting))
      Fail("Could not open file");
    STDecoderOwner decoder;
    if (decoder.Decoder == nullptr)
      throw std::bad_alloc();
    FLAC__stream_decoder_set_md5_checking(decoder.Decoder, false);
    FLAC__stream_decoder_set_metadata_respond_all(decoder.Decoder);
    if (FLAC__stream_decoder_init_stream(decoder.Decoder, Read, Seek, Tell, Length, Eof, Write, Metadata, Error,
                                         &analysis) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
      Fail("Error analyzing FLAC file");
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.Decoder))
      Fail("Error analyzing FLAC file");
    if (analysis.TotalSamples == 0 || analysis.SampleRate == 0)
      Fail("Missing FLAC stream info");
    const uint64_t spacing = static_cast<uint64_t>(analysis.SampleRate) * 10;
    // A stream info that claims more audio than one table can index is not to be trusted
    // with memory for its points.
    if (analysis.TotalSamples / spacing >= kMaxSeekPoints ||
        !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            table.Object, static_cast<uint32_t>(spacing), analysis.TotalSamples))
      Fail("Could not create seektable");
    analysis.Points = table.Object->data.seek_table.points;
    analysis.PointCount = table.Object->data.seek_table.num_points;
    FLAC__uint64 position = 0;
    if (!FLAC__stream_decoder_get_decode_position(decoder.Decoder, &position))
      Fail("Error analyzing FLAC file");
    analysis.FirstFrameOffset = position;
    analysis.FrameOffset = position;
    if (!FLAC__stream_decoder_process_until_end_of_stream(decoder.Decoder) || analysis.Error)
      Fail("Error analyzing FLAC file");
    FLAC__format_seektable_sort(&table.Object->data.seek_table);
  }

  STChainOwner chain;
  if (chain.Chain == nullptr)
    throw std::bad_alloc();
  XFile file;
  if (!file.Open(path, XFile::kRead | XFile::kWrite, XFile::kOpenExisting))
    Fail("Could not open file for writing");
  if (!FLAC__metadata_chain_read_with_callbacks(chain.Chain, &file, kChainCallbacks))
    Fail("Could not read existing metadata");
  {
    STIteratorOwner iterator;
    if (iterator.Iterator == nullptr)
      throw std::bad_alloc();
    FLAC__metadata_iterator_init(iterator.Iterator, chain.Chain);
    bool more = true;
    while (more) {
      if (!WritesBackWhole(FLAC__metadata_iterator_get_block(iterator.Iterator)))
        Fail("Could not read existing metadata");
      if (FLAC__metadata_iterator_get_block_type(iterator.Iterator) == FLAC__METADATA_TYPE_SEEKTABLE) {
        // Deleting moves the iterator to the block before, which is never past the end.
        if (!FLAC__metadata_iterator_delete_block(iterator.Iterator, false))
          Fail("Could not update metadata");
      }
      more = FLAC__metadata_iterator_next(iterator.Iterator);
    }
    FLAC__metadata_iterator_init(iterator.Iterator, chain.Chain);
    if (!FLAC__metadata_iterator_insert_block_after(iterator.Iterator, table.Object))
      Fail("Could not update metadata");
    table.Object = nullptr;
  }

  if (FLAC__metadata_chain_check_if_tempfile_needed(chain.Chain, true)) {
    // The new table does not fit the room of the old one and the padding: the file is
    // written anew beside the original and takes its place in one rename, so that a
    // failure on the way leaves the original as it was.
    XFileRewrite rewrite;
    if (!rewrite.Begin(path))
      Fail("Could not open temp file");
    if (!file.Seek(0, 0))
      Fail("Could not update file");
    XFile& temp = rewrite;
    if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.Chain, true, &file, kChainCallbacks, &temp,
                                                                kChainCallbacks)) {
      rewrite.Discard();
      Fail("Could not update file");
    }
    file.Close();
    if (!rewrite.Commit())
      Fail("Could not replace original file with updated");
    return;
  }
  // The metadata keeps its size: only the bytes before the audio are rewritten.
  if (!file.Seek(0, 0) || !FLAC__metadata_chain_write_with_callbacks(chain.Chain, true, &file, kChainCallbacks))
    Fail("Could not update file");
  file.Close();
}
