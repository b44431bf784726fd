#pragma once

// The libogg functions the Ogg page and packet code uses, reached through a table filled on
// first use (see platform's LazyLibrary): linked, libogg would be loaded and relocated at
// every start of the program, a one-second WAV conversion as much as any other.
//
// Private to the .cpp files that call libogg: include it after the library's own headers,
// then call the functions by their own names. libogg is not linked, so any call that
// slipped past the table fails to link. Call OggFunctions::Load() before the first call
// on every path.

#include <ogg/ogg.h>

#include <string>

#define OGGTAGS_OGG_FUNCTIONS(X) \
  X(ogg_packet_clear) \
  X(ogg_page_bos) \
  X(ogg_page_checksum_set) \
  X(ogg_page_continued) \
  X(ogg_page_eos) \
  X(ogg_page_granulepos) \
  X(ogg_page_packets) \
  X(ogg_page_pageno) \
  X(ogg_page_serialno) \
  X(ogg_page_version) \
  X(ogg_stream_check) \
  X(ogg_stream_clear) \
  X(ogg_stream_destroy) \
  X(ogg_stream_eos) \
  X(ogg_stream_flush) \
  X(ogg_stream_flush_fill) \
  X(ogg_stream_init) \
  X(ogg_stream_iovecin) \
  X(ogg_stream_packetin) \
  X(ogg_stream_packetout) \
  X(ogg_stream_packetpeek) \
  X(ogg_stream_pagein) \
  X(ogg_stream_pageout) \
  X(ogg_stream_pageout_fill) \
  X(ogg_stream_reset) \
  X(ogg_stream_reset_serialno) \
  X(ogg_sync_buffer) \
  X(ogg_sync_check) \
  X(ogg_sync_clear) \
  X(ogg_sync_destroy) \
  X(ogg_sync_init) \
  X(ogg_sync_pageout) \
  X(ogg_sync_pageseek) \
  X(ogg_sync_reset) \
  X(ogg_sync_wrote) \
  X(oggpack_adv) \
  X(oggpack_adv1) \
  X(oggpack_bits) \
  X(oggpack_bytes) \
  X(oggpack_get_buffer) \
  X(oggpack_look) \
  X(oggpack_look1) \
  X(oggpack_read) \
  X(oggpack_read1) \
  X(oggpack_readinit) \
  X(oggpack_reset) \
  X(oggpack_write) \
  X(oggpack_writealign) \
  X(oggpack_writecheck) \
  X(oggpack_writeclear) \
  X(oggpack_writecopy) \
  X(oggpack_writeinit) \
  X(oggpack_writetrunc)

struct OggFunctions {
#define OGGTAGS_OGG_MEMBER(name) decltype(&::name) name = nullptr;
  OGGTAGS_OGG_FUNCTIONS(OGGTAGS_OGG_MEMBER)
#undef OGGTAGS_OGG_MEMBER

  // Opens libogg.so.0 once; false with *error set when it or one of its entries is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const OggFunctions& Get();
};

// The table's own file names the entries as members, not as calls or data.
#ifndef OGGTAGS_OGG_TABLE_DEFINITION
#define ogg_packet_clear (::OggFunctions::Get().ogg_packet_clear)
#define ogg_page_bos (::OggFunctions::Get().ogg_page_bos)
#define ogg_page_checksum_set (::OggFunctions::Get().ogg_page_checksum_set)
#define ogg_page_continued (::OggFunctions::Get().ogg_page_continued)
#define ogg_page_eos (::OggFunctions::Get().ogg_page_eos)
#define ogg_page_granulepos (::OggFunctions::Get().ogg_page_granulepos)
#define ogg_page_packets (::OggFunctions::Get().ogg_page_packets)
#define ogg_page_pageno (::OggFunctions::Get().ogg_page_pageno)
#define ogg_page_serialno (::OggFunctions::Get().ogg_page_serialno)
#define ogg_page_version (::OggFunctions::Get().ogg_page_version)
#define ogg_stream_check (::OggFunctions::Get().ogg_stream_check)
#define ogg_stream_clear (::OggFunctions::Get().ogg_stream_clear)
#define ogg_stream_destroy (::OggFunctions::Get().ogg_stream_destroy)
#define ogg_stream_eos (::OggFunctions::Get().ogg_stream_eos)
#define ogg_stream_flush (::OggFunctions::Get().ogg_stream_flush)
#define ogg_stream_flush_fill (::OggFunctions::Get().ogg_stream_flush_fill)
#define ogg_stream_init (::OggFunctions::Get().ogg_stream_init)
#define ogg_stream_iovecin (::OggFunctions::Get().ogg_stream_iovecin)
#define ogg_stream_packetin (::OggFunctions::Get().ogg_stream_packetin)
#define ogg_stream_packetout (::OggFunctions::Get().ogg_stream_packetout)
#define ogg_stream_packetpeek (::OggFunctions::Get().ogg_stream_packetpeek)
#define ogg_stream_pagein (::OggFunctions::Get().ogg_stream_pagein)
#define ogg_stream_pageout (::OggFunctions::Get().ogg_stream_pageout)
#define ogg_stream_pageout_fill (::OggFunctions::Get().ogg_stream_pageout_fill)
#define ogg_stream_reset (::OggFunctions::Get().ogg_stream_reset)
#define ogg_stream_reset_serialno (::OggFunctions::Get().ogg_stream_reset_serialno)
#define ogg_sync_buffer (::OggFunctions::Get().ogg_sync_buffer)
#define ogg_sync_check (::OggFunctions::Get().ogg_sync_check)
#define ogg_sync_clear (::OggFunctions::Get().ogg_sync_clear)
#define ogg_sync_destroy (::OggFunctions::Get().ogg_sync_destroy)
#define ogg_sync_init (::OggFunctions::Get().ogg_sync_init)
#define ogg_sync_pageout (::OggFunctions::Get().ogg_sync_pageout)
#define ogg_sync_pageseek (::OggFunctions::Get().ogg_sync_pageseek)
#define ogg_sync_reset (::OggFunctions::Get().ogg_sync_reset)
#define ogg_sync_wrote (::OggFunctions::Get().ogg_sync_wrote)
#define oggpack_adv (::OggFunctions::Get().oggpack_adv)
#define oggpack_adv1 (::OggFunctions::Get().oggpack_adv1)
#define oggpack_bits (::OggFunctions::Get().oggpack_bits)
#define oggpack_bytes (::OggFunctions::Get().oggpack_bytes)
#define oggpack_get_buffer (::OggFunctions::Get().oggpack_get_buffer)
#define oggpack_look (::OggFunctions::Get().oggpack_look)
#define oggpack_look1 (::OggFunctions::Get().oggpack_look1)
#define oggpack_read (::OggFunctions::Get().oggpack_read)
#define oggpack_read1 (::OggFunctions::Get().oggpack_read1)
#define oggpack_readinit (::OggFunctions::Get().oggpack_readinit)
#define oggpack_reset (::OggFunctions::Get().oggpack_reset)
#define oggpack_write (::OggFunctions::Get().oggpack_write)
#define oggpack_writealign (::OggFunctions::Get().oggpack_writealign)
#define oggpack_writecheck (::OggFunctions::Get().oggpack_writecheck)
#define oggpack_writeclear (::OggFunctions::Get().oggpack_writeclear)
#define oggpack_writecopy (::OggFunctions::Get().oggpack_writecopy)
#define oggpack_writeinit (::OggFunctions::Get().oggpack_writeinit)
#define oggpack_writetrunc (::OggFunctions::Get().oggpack_writetrunc)
#endif
