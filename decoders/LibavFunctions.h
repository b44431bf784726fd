#pragma once

// The FFmpeg functions the decoders and the Apple Lossless encoder use, reached through
// tables filled on first use (see platform's LazyLibrary). Debian's libavcodec and
// libavformat pull in well over a hundred libraries (GLib, TLS, video codecs...) whose
// loading and relocation every start of the program would pay, while only AAC, Apple
// Lossless and Monkey's Audio files (and Apple Lossless output) need them.
//
// Private to the .cpp files of decoders/ and of the encoders built on libavcodec
// (encoders/ALACEncoder.cpp): include it after the FFmpeg headers, then call the
// functions by their own names. FFmpeg is not linked, so any call that slipped past the
// tables fails to link. Call LibavFunctions::Load() before the first call on every path.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <string>

#define DECODERS_LIBAVUTIL_FUNCTIONS(X) \
  X(av_channel_layout_default)          \
  X(av_dict_free)                       \
  X(av_dict_set)                        \
  X(av_frame_alloc)                     \
  X(av_frame_free)                      \
  X(av_frame_get_buffer)                \
  X(av_frame_make_writable)             \
  X(av_free)                            \
  X(av_freep)                           \
  X(av_get_bytes_per_sample)            \
  X(av_get_packed_sample_fmt)           \
  X(av_log_set_level)                   \
  X(av_malloc)                          \
  X(av_mallocz)                         \
  X(av_sample_fmt_is_planar)            \
  X(av_strerror)

#define DECODERS_LIBAVCODEC_FUNCTIONS(X) \
  X(av_new_packet)                       \
  X(av_packet_alloc)                     \
  X(av_packet_free)                      \
  X(av_packet_unref)                     \
  X(av_parser_close)                     \
  X(av_parser_init)                      \
  X(av_parser_parse2)                    \
  X(avcodec_alloc_context3)              \
  X(avcodec_find_decoder_by_name)        \
  X(avcodec_find_encoder_by_name)        \
  X(avcodec_flush_buffers)               \
  X(avcodec_free_context)                \
  X(avcodec_open2)                       \
  X(avcodec_receive_frame)               \
  X(avcodec_receive_packet)              \
  X(avcodec_send_frame)                  \
  X(avcodec_send_packet)

#define DECODERS_LIBAVFORMAT_FUNCTIONS(X) \
  X(av_find_input_format)                 \
  X(av_read_frame)                        \
  X(av_seek_frame)                        \
  X(avformat_alloc_context)               \
  X(avformat_close_input)                 \
  X(avformat_open_input)                  \
  X(avio_alloc_context)                   \
  X(avio_context_free)

struct LibavFunctions {
#define DECODERS_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
  DECODERS_LIBAVUTIL_FUNCTIONS(DECODERS_LIBAV_MEMBER)
  DECODERS_LIBAVCODEC_FUNCTIONS(DECODERS_LIBAV_MEMBER)
  DECODERS_LIBAVFORMAT_FUNCTIONS(DECODERS_LIBAV_MEMBER)
#undef DECODERS_LIBAV_MEMBER

  // Opens libavutil, libavcodec and libavformat once; false with *error set when one of
  // them or one of their functions is missing.
  static bool Load(std::string* error);
  // Whether an earlier Load() succeeded; never loads.
  static bool Loaded();
  static const LibavFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef DECODERS_LIBAV_TABLE_DEFINITION
#define DECODERS_LIBAV_CALL(name) (::LibavFunctions::Get().name)
#define av_channel_layout_default DECODERS_LIBAV_CALL(av_channel_layout_default)
#define av_dict_free DECODERS_LIBAV_CALL(av_dict_free)
#define av_dict_set DECODERS_LIBAV_CALL(av_dict_set)
#define av_frame_alloc DECODERS_LIBAV_CALL(av_frame_alloc)
#define av_frame_free DECODERS_LIBAV_CALL(av_frame_free)
#define av_frame_get_buffer DECODERS_LIBAV_CALL(av_frame_get_buffer)
#define av_frame_make_writable DECODERS_LIBAV_CALL(av_frame_make_writable)
#define av_free DECODERS_LIBAV_CALL(av_free)
#define av_freep DECODERS_LIBAV_CALL(av_freep)
#define av_get_bytes_per_sample DECODERS_LIBAV_CALL(av_get_bytes_per_sample)
#define av_get_packed_sample_fmt DECODERS_LIBAV_CALL(av_get_packed_sample_fmt)
#define av_log_set_level DECODERS_LIBAV_CALL(av_log_set_level)
#define av_malloc DECODERS_LIBAV_CALL(av_malloc)
#define av_mallocz DECODERS_LIBAV_CALL(av_mallocz)
#define av_sample_fmt_is_planar DECODERS_LIBAV_CALL(av_sample_fmt_is_planar)
#define av_strerror DECODERS_LIBAV_CALL(av_strerror)
#define av_new_packet DECODERS_LIBAV_CALL(av_new_packet)
#define av_packet_alloc DECODERS_LIBAV_CALL(av_packet_alloc)
#define av_packet_free DECODERS_LIBAV_CALL(av_packet_free)
#define av_packet_unref DECODERS_LIBAV_CALL(av_packet_unref)
#define av_parser_close DECODERS_LIBAV_CALL(av_parser_close)
#define av_parser_init DECODERS_LIBAV_CALL(av_parser_init)
#define av_parser_parse2 DECODERS_LIBAV_CALL(av_parser_parse2)
#define avcodec_alloc_context3 DECODERS_LIBAV_CALL(avcodec_alloc_context3)
#define avcodec_find_decoder_by_name DECODERS_LIBAV_CALL(avcodec_find_decoder_by_name)
#define avcodec_find_encoder_by_name DECODERS_LIBAV_CALL(avcodec_find_encoder_by_name)
#define avcodec_flush_buffers DECODERS_LIBAV_CALL(avcodec_flush_buffers)
#define avcodec_free_context DECODERS_LIBAV_CALL(avcodec_free_context)
#define avcodec_open2 DECODERS_LIBAV_CALL(avcodec_open2)
#define avcodec_receive_frame DECODERS_LIBAV_CALL(avcodec_receive_frame)
#define avcodec_receive_packet DECODERS_LIBAV_CALL(avcodec_receive_packet)
#define avcodec_send_frame DECODERS_LIBAV_CALL(avcodec_send_frame)
#define avcodec_send_packet DECODERS_LIBAV_CALL(avcodec_send_packet)
#define av_find_input_format DECODERS_LIBAV_CALL(av_find_input_format)
#define av_read_frame DECODERS_LIBAV_CALL(av_read_frame)
#define av_seek_frame DECODERS_LIBAV_CALL(av_seek_frame)
#define avformat_alloc_context DECODERS_LIBAV_CALL(avformat_alloc_context)
#define avformat_close_input DECODERS_LIBAV_CALL(avformat_close_input)
#define avformat_open_input DECODERS_LIBAV_CALL(avformat_open_input)
#define avio_alloc_context DECODERS_LIBAV_CALL(avio_alloc_context)
#define avio_context_free DECODERS_LIBAV_CALL(avio_context_free)
#endif
