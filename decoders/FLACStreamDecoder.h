#pragma once

// A libFLAC stream decoder whose callbacks are member functions of a client (read_callback,
// seek_callback, tell_callback, length_callback, eof_callback, write_callback,
// metadata_callback, error_callback): libFLAC's C callbacks reach the client through their
// client data. The FLAC module's decoder and the FLAC encoder's verification both read
// through one.
//
// libFLAC must be open (FLACFunctions::Load) before one is made; Handle is null when
// libFLAC could not make the decoder. Like FLACFunctions.h, for .cpp files only.

#include <FLAC/stream_decoder.h>

#include "decoders/FLACFunctions.h"

template <class Client>
class FLACStreamDecoder {
 public:
  explicit FLACStreamDecoder(Client& client) : Handle(FLAC__stream_decoder_new()), Owner(client) {}
  ~FLACStreamDecoder() {
    if (Handle != nullptr) {
      FLAC__stream_decoder_finish(Handle);
      FLAC__stream_decoder_delete(Handle);
    }
  }
  FLACStreamDecoder(const FLACStreamDecoder&) = delete;
  FLACStreamDecoder& operator=(const FLACStreamDecoder&) = delete;

  // Native FLAC, or FLAC in Ogg pages when ogg is set.
  FLAC__StreamDecoderInitStatus Init(bool ogg) {
    return ogg ? FLAC__stream_decoder_init_ogg_stream(Handle, &Read, &Seek, &Tell, &Length, &Eof, &Write, &Metadata,
                                                      &Error, this)
               : FLAC__stream_decoder_init_stream(Handle, &Read, &Seek, &Tell, &Length, &Eof, &Write, &Metadata,
                                                  &Error, this);
  }

  FLAC__StreamDecoder* const Handle;

 private:
  static Client& Of(void* self) { return static_cast<FLACStreamDecoder*>(self)->Owner; }
  static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                            void* self) {
    return Of(self).read_callback(buffer, bytes);
  }
  static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self) {
    return Of(self).seek_callback(offset);
  }
  static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self) {
    return Of(self).tell_callback(offset);
  }
  static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* self) {
    return Of(self).length_callback(length);
  }
  static FLAC__bool Eof(const FLAC__StreamDecoder*, void* self) { return Of(self).eof_callback(); }
  static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* self) {
    return Of(self).write_callback(frame, buffer);
  }
  static void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self) {
    Of(self).metadata_callback(metadata);
  }
  static void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self) {
    Of(self).error_callback(status);
  }

  Client& Owner;
};
