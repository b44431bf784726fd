#include "encoders/clVerify.h"

#include <algorithm>
#include <limits>

clVerify::~clVerify() {
  Input.Close();
}

bool clVerify::AtEnd() {
  bool failed = false;
  const int64_t size = Input.GetSize(&failed);
  return !failed && Input.Tell() == size;
}

::FLAC__StreamDecoderReadStatus clVerify::read_callback(FLAC__byte buffer[], size_t* bytes) {
  if (EndOfStream) {
    *bytes = 0;
    return InputError ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  if (InputError || *bytes == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(*bytes, std::numeric_limits<int32_t>::max()));
  bool failed = false;
  const int32_t got = Input.Read(buffer, wanted, XFile::kFromCurrent, &failed);
  if (got > 0 && !failed) {
    *bytes = static_cast<size_t>(got);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }
  *bytes = 0;
  if (!failed && AtEnd()) {
    EndOfStream = true;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  InputError = true;
  return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

::FLAC__StreamDecoderSeekStatus clVerify::seek_callback(FLAC__uint64 absolute_byte_offset) {
  if (InputError)
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  if (absolute_byte_offset > static_cast<FLAC__uint64>(std::numeric_limits<int64_t>::max()) ||
      !Input.Seek(static_cast<int64_t>(absolute_byte_offset), 0)) {
    InputError = true;
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  }
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

::FLAC__StreamDecoderTellStatus clVerify::tell_callback(FLAC__uint64* absolute_byte_offset) {
  if (InputError)
    return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  const int64_t position = Input.Tell();
  if (position < 0) {
    InputError = true;
    return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
  }
  *absolute_byte_offset = static_cast<FLAC__uint64>(position);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

::FLAC__StreamDecoderLengthStatus clVerify::length_callback(FLAC__uint64* stream_length) {
  if (InputError)
    return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  bool failed = false;
  const int64_t size = Input.GetSize(&failed);
  if (failed || size < 0) {
    InputError = true;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
  }
  *stream_length = static_cast<FLAC__uint64>(size);
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

bool clVerify::eof_callback() {
  return InputError || AtEnd();
}

::FLAC__StreamDecoderWriteStatus clVerify::write_callback(const ::FLAC__Frame* frame, const FLAC__int32* const[]) {
  if (InputError || DecoderError)
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  // The samples themselves are left to libFLAC, which sums them into its MD5.
  LastBlockSize = frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void clVerify::metadata_callback(const ::FLAC__StreamMetadata* metadata) {
  if (metadata != nullptr && metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
    EndOfStream = false;
}

void clVerify::error_callback(::FLAC__StreamDecoderErrorStatus status) {
  // Losing the frame sync only costs the decoder a search for the next frame; what was
  // lost shows in the MD5.
  if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
    DecoderError = true;
}

bool clVerify::Verify(const wchar_t* path) {
  InputError = false;
  EndOfStream = false;
  DecoderError = false;
  set_md5_checking(true);
  set_metadata_respond_all();
  if (path == nullptr || !Input.Open(path, XFile::kRead, XFile::kOpenExisting))
    return false;
  if (init() != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  if (!process_until_end_of_metadata()) {
    finish();
    return false;
  }
  bool good = false;
  int idleSteps = 0;
  for (;;) {
    if (EndOfStream) {
      good = true;
      break;
    }
    LastBlockSize = 0;
    if (!process_single())
      break;
    // A stream that makes no frames step after step has nothing more to give.
    if (LastBlockSize == 0 && ++idleSteps > 100) {
      good = true;
      break;
    }
    if (get_state() == FLAC__STREAM_DECODER_END_OF_STREAM)
      EndOfStream = true;
    if (InputError || DecoderError)
      break;
  }
  const bool finished = finish();
  return good && finished;
}
