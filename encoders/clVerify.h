#pragma once
// Proves a FLAC file just written: decodes all of it with libFLAC's MD5 check on and
// passes only when every frame decodes and the audio's MD5 equals the one in STREAMINFO.
// One object checks one file.

#include <FLAC++/decoder.h>

#include <cstdint>

#include "foundation/files/XFile.h"

class clVerify : public FLAC::Decoder::Stream {
 public:
  clVerify() = default;
  ~clVerify() override;

  bool Verify(const wchar_t* path);

 protected:
  ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) override;
  ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 absolute_byte_offset) override;
  ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* absolute_byte_offset) override;
  ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* stream_length) override;
  bool eof_callback() override;
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame,
                                                  const FLAC__int32* const buffer[]) override;
  void metadata_callback(const ::FLAC__StreamMetadata* metadata) override;
  void error_callback(::FLAC__StreamDecoderErrorStatus status) override;

 private:
  bool AtEnd();

  XFile Input;
  uint32_t LastBlockSize = 0;
  bool InputError = false;
  bool EndOfStream = false;
  bool DecoderError = false;
};
