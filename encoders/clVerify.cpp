/*
 * Decodes a FLAC file from start to end through libFLAC and turns the outcome into one yes or no.
 * Verify opens the file and drives the decoder step by step; libFLAC calls back into Callbacks,
 * which reads from Input and records what happened in the flags of clVerify. The loop in Verify
 * looks at those flags between steps, since the callbacks can't return a verdict to it directly.
 * InputError stays set until the next Verify, so after one failed file operation the later reads,
 * seeks and position queries fail too.
 */
#include "encoders/clVerify.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <limits>

#include "decoders/FLACFunctions.h"
#include "decoders/FLACStreamDecoder.h"

// libFLAC's stream callbacks, on the clVerify that runs the decoder.
struct clVerify::Callbacks {
  clVerify& v;

  FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) {
    if (v.EndOfStream) {
      *bytes = 0;
      return v.InputError ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // A request for no bytes is aborted, because answering it with "continue" would let the
    // decoder ask again without ever advancing.
    if (v.InputError || *bytes == 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    // Read reports its count as int32_t, so the request is capped to fit: 3,000,000,000 bytes
    // asked become 2,147,483,647.
    const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(*bytes, std::numeric_limits<int32_t>::max()));
    bool failed = false;
    const int32_t got = v.Input.Read(buffer, wanted, XFile::kFromCurrent, &failed);
    if (got > 0 && !failed) {
      *bytes = static_cast<size_t>(got);
      return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    *bytes = 0;
    // A read of nothing counts as the end only when the position equals the file size; anywhere
    // else it is an input error.
    if (!failed && v.AtEnd()) {
      v.EndOfStream = true;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    v.InputError = true;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }

  FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 absolute_byte_offset) {
    if (v.InputError)
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    // An offset above the int64_t maximum would turn negative in the cast, so it is refused before
    // Seek is called.
    if (absolute_byte_offset > static_cast<FLAC__uint64>(std::numeric_limits<int64_t>::max()) ||
        !v.Input.Seek(static_cast<int64_t>(absolute_byte_offset), 0)) {
      v.InputError = true;
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }

  FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* absolute_byte_offset) {
    if (v.InputError)
      return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    const int64_t position = v.Input.Tell();
    if (position < 0) {
      v.InputError = true;
      return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    }
    *absolute_byte_offset = static_cast<FLAC__uint64>(position);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* stream_length) {
    if (v.InputError)
      return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    bool failed = false;
    const int64_t size = v.Input.GetSize(&failed);
    if (failed || size < 0) {
      v.InputError = true;
      return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    }
    *stream_length = static_cast<FLAC__uint64>(size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }

  bool eof_callback() { return v.InputError || v.AtEnd(); }

  FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame* frame, const FLAC__int32* const[]) {
    if (v.InputError || v.DecoderError)
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    // The samples themselves are left to libFLAC, which sums them into its MD5.
    v.LastBlockSize = frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  void metadata_callback(const FLAC__StreamMetadata* metadata) {
    if (metadata != nullptr && metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
      v.EndOfStream = false;
  }

  void error_callback(FLAC__StreamDecoderErrorStatus status) {
    // Losing the frame sync only costs the decoder a search for the next frame; what was
    // lost shows in the MD5.
    if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
      v.DecoderError = true;
  }
};

// Made by the first Verify, once libFLAC is open.
struct clVerify::STLib {
  // Client is declared before Decoder, so it exists when Decoder is built on it and is destroyed
  // after it.
  explicit STLib(clVerify& owner) : Client{owner}, Decoder(Client) {}

  Callbacks Client;
  FLACStreamDecoder<Callbacks> Decoder;
};

// Defined here, like the destructor, because the unique_ptr member needs the complete STLib to
// destroy it.
clVerify::clVerify() = default;

clVerify::~clVerify() {
  Input.Close();
  Lib.reset();
}

// A failed size query gives false, so an unknown size is never taken for the end.
bool clVerify::AtEnd() {
  bool failed = false;
  const int64_t size = Input.GetSize(&failed);
  return !failed && Input.Tell() == size;
}

bool clVerify::Verify(const wchar_t* path) {
  InputError = false;
  EndOfStream = false;
  DecoderError = false;
  if (!FLACFunctions::Load(nullptr))
    return false;
  if (Lib == nullptr || Lib->Decoder.Handle == nullptr)
    Lib = std::make_unique<STLib>(*this);
  FLAC__StreamDecoder* const decoder = Lib->Decoder.Handle;
  if (decoder == nullptr)
    return false;
  // libFLAC accepts these settings only before initialisation and finish resets them, so each
  // Verify sets them again.
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  FLAC__stream_decoder_set_metadata_respond_all(decoder);
  if (path == nullptr || !Input.Open(path, XFile::kRead, XFile::kOpenExisting))
    return false;
  if (Lib->Decoder.Init(false) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder)) {
    FLAC__stream_decoder_finish(decoder);
    return false;
  }
  bool good = false;
  int idleSteps = 0;
  for (;;) {
    if (EndOfStream) {
      good = true;
      break;
    }
    // Cleared before each step, so a nonzero value afterwards means write_callback received a
    // frame.
    LastBlockSize = 0;
    if (!FLAC__stream_decoder_process_single(decoder))
      break;
    // A stream that makes no frames step after step has nothing more to give.
    if (LastBlockSize == 0 && ++idleSteps > 100) {
      good = true;
      break;
    }
    if (FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
      EndOfStream = true;
    // An error leaves the loop with good still false, even if the same step reached the end of the
    // stream.
    if (InputError || DecoderError)
      break;
  }
  // finish compares the MD5 sums and returns false on a mismatch, so reaching the end isn't enough
  // to pass. It also runs after a failed loop, to release the decoder's stream state.
  const bool finished = FLAC__stream_decoder_finish(decoder) != 0;
  return good && finished;
}
