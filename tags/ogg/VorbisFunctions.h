#pragma once

// The libvorbis functions the Ogg tag writer, the Ogg Vorbis decoder and the Vorbis encoder
// use, reached through a table filled on first use (see platform's LazyLibrary): libvorbis's
// tables cost dozens of relocated pages at every start of the program, which most conversions
// never touch.
//
// Private to the .cpp files that call libvorbis: include it after the library's own
// headers, then call the functions by their own names. libvorbis is not linked, so any
// call that slipped past the table fails to link. Call VorbisFunctions::Load() before
// the first call on every path.

#include <vorbis/codec.h>

#include <string>

#define OGGTAGS_VORBIS_FUNCTIONS(X) \
  X(vorbis_analysis) \
  X(vorbis_analysis_blockout) \
  X(vorbis_analysis_buffer) \
  X(vorbis_analysis_headerout) \
  X(vorbis_analysis_init) \
  X(vorbis_analysis_wrote) \
  X(vorbis_bitrate_addblock) \
  X(vorbis_bitrate_flushpacket) \
  X(vorbis_block_clear) \
  X(vorbis_block_init) \
  X(vorbis_comment_add) \
  X(vorbis_comment_clear) \
  X(vorbis_comment_init) \
  X(vorbis_dsp_clear) \
  X(vorbis_info_clear) \
  X(vorbis_info_init) \
  X(vorbis_packet_blocksize) \
  X(vorbis_synthesis_headerin)

struct VorbisFunctions {
#define OGGTAGS_VORBIS_MEMBER(name) decltype(&::name) name = nullptr;
  OGGTAGS_VORBIS_FUNCTIONS(OGGTAGS_VORBIS_MEMBER)
#undef OGGTAGS_VORBIS_MEMBER

  // Opens libvorbis.so.0 once; false with *error set when it or one of its functions is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const VorbisFunctions& Get();
};

// The table's own file names the entries as members, not as calls.
#ifndef OGGTAGS_VORBIS_TABLE_DEFINITION
#define vorbis_analysis (::VorbisFunctions::Get().vorbis_analysis)
#define vorbis_analysis_blockout (::VorbisFunctions::Get().vorbis_analysis_blockout)
#define vorbis_analysis_buffer (::VorbisFunctions::Get().vorbis_analysis_buffer)
#define vorbis_analysis_headerout (::VorbisFunctions::Get().vorbis_analysis_headerout)
#define vorbis_analysis_init (::VorbisFunctions::Get().vorbis_analysis_init)
#define vorbis_analysis_wrote (::VorbisFunctions::Get().vorbis_analysis_wrote)
#define vorbis_bitrate_addblock (::VorbisFunctions::Get().vorbis_bitrate_addblock)
#define vorbis_bitrate_flushpacket (::VorbisFunctions::Get().vorbis_bitrate_flushpacket)
#define vorbis_block_clear (::VorbisFunctions::Get().vorbis_block_clear)
#define vorbis_block_init (::VorbisFunctions::Get().vorbis_block_init)
#define vorbis_comment_add (::VorbisFunctions::Get().vorbis_comment_add)
#define vorbis_comment_clear (::VorbisFunctions::Get().vorbis_comment_clear)
#define vorbis_comment_init (::VorbisFunctions::Get().vorbis_comment_init)
#define vorbis_dsp_clear (::VorbisFunctions::Get().vorbis_dsp_clear)
#define vorbis_info_clear (::VorbisFunctions::Get().vorbis_info_clear)
#define vorbis_info_init (::VorbisFunctions::Get().vorbis_info_init)
#define vorbis_packet_blocksize (::VorbisFunctions::Get().vorbis_packet_blocksize)
#define vorbis_synthesis_headerin (::VorbisFunctions::Get().vorbis_synthesis_headerin)
#endif
