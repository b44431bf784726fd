/*
 * Routes calls to libFLAC through a table of pointers while callers keep writing the library's own
 * names. Two macro lists name the entries; the struct expands them into members typed from
 * libFLAC's declarations, and the table's .cpp expands them again into pairs of name and address
 * for the loader. Last, one macro per name turns a use into a read of the matching member through
 * Get(). A new entry therefore needs a place in a list and a macro below, and libFLAC's headers
 * have to come before those macros, which would otherwise rewrite their declarations.
 */
#pragma once

// The libFLAC functions the FLAC decoder, encoder and tag code use, reached through a table
// filled on first use (see platform's LazyLibrary): linked, libFLAC (and libogg under it)
// would be loaded and relocated at every start of the program, a one-second WAV conversion
// as much as any other.
//
// Private to the .cpp files that call libFLAC: include it after the library's own headers,
// then call the functions (and read the status-string tables) by their own names. libFLAC
// is not linked, so any call that slipped past the table fails to link. Call
// FLACFunctions::Load() before the first call on every path.

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <string>

// Two switches of the stream encoder that libFLAC exports but its public headers leave
// out: they turn constant and fixed-predictor subframes off, so that with an LPC order of
// 0 only verbatim subframes remain ("uncompressed" FLAC). Declared here for their types
// only; libFLAC is not linked.
extern "C" {
// The struct below takes decltype(&::name) of each listed entry, so these two need a visible
// declaration like the rest. Nothing compares it with the library: entries are looked up by name
// alone, and a wrong signature here would compile and load, then misbehave at the call.
FLAC_API FLAC__bool FLAC__stream_encoder_disable_constant_subframes(FLAC__StreamEncoder* encoder, FLAC__bool value);
FLAC_API FLAC__bool FLAC__stream_encoder_disable_fixed_subframes(FLAC__StreamEncoder* encoder, FLAC__bool value);
}

// Each name is also a string the loader asks the library for, so one entry that libFLAC.so.12 does
// not export makes Load() fail as a whole. X is applied once per name: the struct passes a macro
// that declares a member, the table's file one that pairs the name with the member's address. The
// order carries no meaning, since both go by name.
#define DECODERS_FLAC_FUNCTIONS(X) \
  X(FLAC__format_seektable_is_legal) \
  X(FLAC__format_seektable_sort) \
  X(FLAC__format_vorbiscomment_entry_name_is_legal) \
  X(FLAC__format_vorbiscomment_entry_value_is_legal) \
  X(FLAC__metadata_chain_check_if_tempfile_needed) \
  X(FLAC__metadata_chain_delete) \
  X(FLAC__metadata_chain_new) \
  X(FLAC__metadata_chain_read) \
  X(FLAC__metadata_chain_read_with_callbacks) \
  X(FLAC__metadata_chain_sort_padding) \
  X(FLAC__metadata_chain_write) \
  X(FLAC__metadata_chain_write_with_callbacks) \
  X(FLAC__metadata_chain_write_with_callbacks_and_tempfile) \
  X(FLAC__metadata_iterator_delete) \
  X(FLAC__metadata_iterator_delete_block) \
  X(FLAC__metadata_iterator_get_block) \
  X(FLAC__metadata_iterator_get_block_type) \
  X(FLAC__metadata_iterator_init) \
  X(FLAC__metadata_iterator_insert_block_after) \
  X(FLAC__metadata_iterator_insert_block_before) \
  X(FLAC__metadata_iterator_new) \
  X(FLAC__metadata_iterator_next) \
  X(FLAC__metadata_iterator_prev) \
  X(FLAC__metadata_iterator_set_block) \
  X(FLAC__metadata_object_delete) \
  X(FLAC__metadata_object_new) \
  X(FLAC__metadata_object_picture_set_data) \
  X(FLAC__metadata_object_picture_set_description) \
  X(FLAC__metadata_object_picture_set_mime_type) \
  X(FLAC__metadata_object_seektable_resize_points) \
  X(FLAC__metadata_object_seektable_template_append_point) \
  X(FLAC__metadata_object_seektable_template_append_spaced_points_by_samples) \
  X(FLAC__metadata_object_vorbiscomment_append_comment) \
  X(FLAC__metadata_object_vorbiscomment_set_vendor_string) \
  X(FLAC__metadata_simple_iterator_delete) \
  X(FLAC__metadata_simple_iterator_get_block) \
  X(FLAC__metadata_simple_iterator_get_block_length) \
  X(FLAC__metadata_simple_iterator_get_block_type) \
  X(FLAC__metadata_simple_iterator_init) \
  X(FLAC__metadata_simple_iterator_new) \
  X(FLAC__metadata_simple_iterator_next) \
  X(FLAC__stream_decoder_delete) \
  X(FLAC__stream_decoder_finish) \
  X(FLAC__stream_decoder_flush) \
  X(FLAC__stream_decoder_get_decode_position) \
  X(FLAC__stream_decoder_get_state) \
  X(FLAC__stream_decoder_init_ogg_stream) \
  X(FLAC__stream_decoder_init_stream) \
  X(FLAC__stream_decoder_new) \
  X(FLAC__stream_decoder_process_single) \
  X(FLAC__stream_decoder_process_until_end_of_metadata) \
  X(FLAC__stream_decoder_process_until_end_of_stream) \
  X(FLAC__stream_decoder_seek_absolute) \
  X(FLAC__stream_decoder_set_md5_checking) \
  X(FLAC__stream_decoder_set_metadata_respond_all) \
  X(FLAC__stream_encoder_delete) \
  X(FLAC__stream_encoder_disable_constant_subframes) \
  X(FLAC__stream_encoder_disable_fixed_subframes) \
  X(FLAC__stream_encoder_finish) \
  X(FLAC__stream_encoder_get_state) \
  X(FLAC__stream_encoder_init_stream) \
  X(FLAC__stream_encoder_new) \
  X(FLAC__stream_encoder_process) \
  X(FLAC__stream_encoder_set_bits_per_sample) \
  X(FLAC__stream_encoder_set_blocksize) \
  X(FLAC__stream_encoder_set_channels) \
  X(FLAC__stream_encoder_set_do_escape_coding) \
  X(FLAC__stream_encoder_set_do_exhaustive_model_search) \
  X(FLAC__stream_encoder_set_do_mid_side_stereo) \
  X(FLAC__stream_encoder_set_do_qlp_coeff_prec_search) \
  X(FLAC__stream_encoder_set_loose_mid_side_stereo) \
  X(FLAC__stream_encoder_set_max_lpc_order) \
  X(FLAC__stream_encoder_set_max_residual_partition_order) \
  X(FLAC__stream_encoder_set_metadata) \
  X(FLAC__stream_encoder_set_min_residual_partition_order) \
  X(FLAC__stream_encoder_set_qlp_coeff_precision) \
  X(FLAC__stream_encoder_set_rice_parameter_search_dist) \
  X(FLAC__stream_encoder_set_sample_rate) \
  X(FLAC__stream_encoder_set_streamable_subset) \
  X(FLAC__stream_encoder_set_total_samples_estimate)

// Tables of names the library exports as data.
#define DECODERS_FLAC_DATA(X) \
  X(FLAC__StreamDecoderErrorStatusString) \
  X(FLAC__StreamEncoderStateString) \
  X(FLAC__StreamEncoderInitStatusString)

// The members start as null and are filled through void** addresses, so the struct holds nothing
// but pointers, to functions and to data alike. It has to be defined ahead of the macros at the
// end of the file: after them, an argument such as FLAC__stream_decoder_new would be expanded
// before it reached the member declaration.
struct FLACFunctions {
// For FLAC__stream_decoder_new this gives decltype(&::FLAC__stream_decoder_new)
// FLAC__stream_decoder_new = nullptr. The leading :: picks the library's function and not the
// member of the same name, and as decltype does not evaluate its operand, no reference to the
// unlinked library arises. For a table of names the type is a pointer to the whole array, not to
// its first element.
#define DECODERS_FLAC_MEMBER(name) decltype(&::name) name = nullptr;
  DECODERS_FLAC_FUNCTIONS(DECODERS_FLAC_MEMBER)
  DECODERS_FLAC_DATA(DECODERS_FLAC_MEMBER)
#undef DECODERS_FLAC_MEMBER

  // Opens libFLAC.so.12 once; false with *error set when it or one of its entries is
  // missing.
  static bool Load(std::string* error);
  // The table, loaded on first use; call Load() first to learn whether it could be.
  static const FLACFunctions& Get();
};

// The table's own file names the entries as members, not as calls or data.
#ifndef DECODERS_FLAC_TABLE_DEFINITION
#define FLAC__format_seektable_is_legal (::FLACFunctions::Get().FLAC__format_seektable_is_legal)
// A macro is not expanded again inside its own replacement, so the name after the dot stays the
// member's. The macros take no parameters, so a bare name, passed as a deleter for instance,
// becomes the function pointer too. Two forms do not work: ::FLAC__format_seektable_sort does not
// compile, and &FLAC__format_seektable_sort gives the address of the table's member, not of the
// function.
#define FLAC__format_seektable_sort (::FLACFunctions::Get().FLAC__format_seektable_sort)
#define FLAC__format_vorbiscomment_entry_name_is_legal (::FLACFunctions::Get().FLAC__format_vorbiscomment_entry_name_is_legal)
#define FLAC__format_vorbiscomment_entry_value_is_legal (::FLACFunctions::Get().FLAC__format_vorbiscomment_entry_value_is_legal)
// The answer decides which callback write is allowed: FLAC__metadata_chain_write_with_callbacks
// when the file can be changed in place, the _and_tempfile form when it has to be rewritten.
// libFLAC refuses the wrong one, and the padding argument has to be the same in the check and in
// the write.
#define FLAC__metadata_chain_check_if_tempfile_needed (::FLACFunctions::Get().FLAC__metadata_chain_check_if_tempfile_needed)
#define FLAC__metadata_chain_delete (::FLACFunctions::Get().FLAC__metadata_chain_delete)
#define FLAC__metadata_chain_new (::FLACFunctions::Get().FLAC__metadata_chain_new)
#define FLAC__metadata_chain_read (::FLACFunctions::Get().FLAC__metadata_chain_read)
#define FLAC__metadata_chain_read_with_callbacks (::FLACFunctions::Get().FLAC__metadata_chain_read_with_callbacks)
#define FLAC__metadata_chain_sort_padding (::FLACFunctions::Get().FLAC__metadata_chain_sort_padding)
#define FLAC__metadata_chain_write (::FLACFunctions::Get().FLAC__metadata_chain_write)
#define FLAC__metadata_chain_write_with_callbacks (::FLACFunctions::Get().FLAC__metadata_chain_write_with_callbacks)
#define FLAC__metadata_chain_write_with_callbacks_and_tempfile (::FLACFunctions::Get().FLAC__metadata_chain_write_with_callbacks_and_tempfile)
#define FLAC__metadata_iterator_delete (::FLACFunctions::Get().FLAC__metadata_iterator_delete)
// Leaves the iterator on the block before the deleted one, so a following
// FLAC__metadata_iterator_next reaches the block that came after it. The first block, STREAMINFO,
// cannot be deleted.
#define FLAC__metadata_iterator_delete_block (::FLACFunctions::Get().FLAC__metadata_iterator_delete_block)
// The block still belongs to the chain and must not be deleted by the caller, unlike the copy
// FLAC__metadata_simple_iterator_get_block hands out.
#define FLAC__metadata_iterator_get_block (::FLACFunctions::Get().FLAC__metadata_iterator_get_block)
#define FLAC__metadata_iterator_get_block_type (::FLACFunctions::Get().FLAC__metadata_iterator_get_block_type)
#define FLAC__metadata_iterator_init (::FLACFunctions::Get().FLAC__metadata_iterator_init)
// On success the chain owns the inserted block; on failure it stays with the caller, who has to
// delete it. The same holds for inserting before and for FLAC__metadata_iterator_set_block, which
// also frees the block it replaces.
#define FLAC__metadata_iterator_insert_block_after (::FLACFunctions::Get().FLAC__metadata_iterator_insert_block_after)
#define FLAC__metadata_iterator_insert_block_before (::FLACFunctions::Get().FLAC__metadata_iterator_insert_block_before)
#define FLAC__metadata_iterator_new (::FLACFunctions::Get().FLAC__metadata_iterator_new)
#define FLAC__metadata_iterator_next (::FLACFunctions::Get().FLAC__metadata_iterator_next)
#define FLAC__metadata_iterator_prev (::FLACFunctions::Get().FLAC__metadata_iterator_prev)
#define FLAC__metadata_iterator_set_block (::FLACFunctions::Get().FLAC__metadata_iterator_set_block)
#define FLAC__metadata_object_delete (::FLACFunctions::Get().FLAC__metadata_object_delete)
#define FLAC__metadata_object_new (::FLACFunctions::Get().FLAC__metadata_object_new)
// The last argument of the picture setters tells whether libFLAC copies the data. Without a copy
// it takes over the pointer and frees it later, so only malloc memory can be given that way.
#define FLAC__metadata_object_picture_set_data (::FLACFunctions::Get().FLAC__metadata_object_picture_set_data)
#define FLAC__metadata_object_picture_set_description (::FLACFunctions::Get().FLAC__metadata_object_picture_set_description)
#define FLAC__metadata_object_picture_set_mime_type (::FLACFunctions::Get().FLAC__metadata_object_picture_set_mime_type)
#define FLAC__metadata_object_seektable_resize_points (::FLACFunctions::Get().FLAC__metadata_object_seektable_resize_points)
#define FLAC__metadata_object_seektable_template_append_point (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_append_point)
#define FLAC__metadata_object_seektable_template_append_spaced_points_by_samples (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_append_spaced_points_by_samples)
#define FLAC__metadata_object_vorbiscomment_append_comment (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_append_comment)
#define FLAC__metadata_object_vorbiscomment_set_vendor_string (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_set_vendor_string)
#define FLAC__metadata_simple_iterator_delete (::FLACFunctions::Get().FLAC__metadata_simple_iterator_delete)
// Returns a new object read from the file, to be freed with FLAC__metadata_object_delete. The type
// and length calls answer without reading the block's body, which lets a caller pass over a large
// picture cheaply.
#define FLAC__metadata_simple_iterator_get_block (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_block)
#define FLAC__metadata_simple_iterator_get_block_length (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_block_length)
#define FLAC__metadata_simple_iterator_get_block_type (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_block_type)
#define FLAC__metadata_simple_iterator_init (::FLACFunctions::Get().FLAC__metadata_simple_iterator_init)
#define FLAC__metadata_simple_iterator_new (::FLACFunctions::Get().FLAC__metadata_simple_iterator_new)
#define FLAC__metadata_simple_iterator_next (::FLACFunctions::Get().FLAC__metadata_simple_iterator_next)
#define FLAC__stream_decoder_delete (::FLACFunctions::Get().FLAC__stream_decoder_delete)
#define FLAC__stream_decoder_finish (::FLACFunctions::Get().FLAC__stream_decoder_finish)
// A failed seek can leave the decoder in its seek-error state; it has to be flushed or reset
// before it decodes again.
#define FLAC__stream_decoder_flush (::FLACFunctions::Get().FLAC__stream_decoder_flush)
#define FLAC__stream_decoder_get_decode_position (::FLACFunctions::Get().FLAC__stream_decoder_get_decode_position)
#define FLAC__stream_decoder_get_state (::FLACFunctions::Get().FLAC__stream_decoder_get_state)
#define FLAC__stream_decoder_init_ogg_stream (::FLACFunctions::Get().FLAC__stream_decoder_init_ogg_stream)
#define FLAC__stream_decoder_init_stream (::FLACFunctions::Get().FLAC__stream_decoder_init_stream)
#define FLAC__stream_decoder_new (::FLACFunctions::Get().FLAC__stream_decoder_new)
// Succeeds at the end of the stream too, so a loop on the return value alone would not end;
// FLAC__stream_decoder_get_state tells when the end is reached.
#define FLAC__stream_decoder_process_single (::FLACFunctions::Get().FLAC__stream_decoder_process_single)
#define FLAC__stream_decoder_process_until_end_of_metadata (::FLACFunctions::Get().FLAC__stream_decoder_process_until_end_of_metadata)
#define FLAC__stream_decoder_process_until_end_of_stream (::FLACFunctions::Get().FLAC__stream_decoder_process_until_end_of_stream)
#define FLAC__stream_decoder_seek_absolute (::FLACFunctions::Get().FLAC__stream_decoder_seek_absolute)
// Has to be set before the init call. A mismatch shows as false from FLAC__stream_decoder_finish,
// and a seek switches the check off.
#define FLAC__stream_decoder_set_md5_checking (::FLACFunctions::Get().FLAC__stream_decoder_set_md5_checking)
#define FLAC__stream_decoder_set_metadata_respond_all (::FLACFunctions::Get().FLAC__stream_decoder_set_metadata_respond_all)
#define FLAC__stream_encoder_delete (::FLACFunctions::Get().FLAC__stream_encoder_delete)
#define FLAC__stream_encoder_disable_constant_subframes (::FLACFunctions::Get().FLAC__stream_encoder_disable_constant_subframes)
#define FLAC__stream_encoder_disable_fixed_subframes (::FLACFunctions::Get().FLAC__stream_encoder_disable_fixed_subframes)
#define FLAC__stream_encoder_finish (::FLACFunctions::Get().FLAC__stream_encoder_finish)
#define FLAC__stream_encoder_get_state (::FLACFunctions::Get().FLAC__stream_encoder_get_state)
#define FLAC__stream_encoder_init_stream (::FLACFunctions::Get().FLAC__stream_encoder_init_stream)
#define FLAC__stream_encoder_new (::FLACFunctions::Get().FLAC__stream_encoder_new)
#define FLAC__stream_encoder_process (::FLACFunctions::Get().FLAC__stream_encoder_process)
// The encoder's setters work only before FLAC__stream_encoder_init_stream; once the encoder is
// initialized they change nothing and return false.
#define FLAC__stream_encoder_set_bits_per_sample (::FLACFunctions::Get().FLAC__stream_encoder_set_bits_per_sample)
#define FLAC__stream_encoder_set_blocksize (::FLACFunctions::Get().FLAC__stream_encoder_set_blocksize)
#define FLAC__stream_encoder_set_channels (::FLACFunctions::Get().FLAC__stream_encoder_set_channels)
#define FLAC__stream_encoder_set_do_escape_coding (::FLACFunctions::Get().FLAC__stream_encoder_set_do_escape_coding)
#define FLAC__stream_encoder_set_do_exhaustive_model_search (::FLACFunctions::Get().FLAC__stream_encoder_set_do_exhaustive_model_search)
#define FLAC__stream_encoder_set_do_mid_side_stereo (::FLACFunctions::Get().FLAC__stream_encoder_set_do_mid_side_stereo)
#define FLAC__stream_encoder_set_do_qlp_coeff_prec_search (::FLACFunctions::Get().FLAC__stream_encoder_set_do_qlp_coeff_prec_search)
#define FLAC__stream_encoder_set_loose_mid_side_stereo (::FLACFunctions::Get().FLAC__stream_encoder_set_loose_mid_side_stereo)
#define FLAC__stream_encoder_set_max_lpc_order (::FLACFunctions::Get().FLAC__stream_encoder_set_max_lpc_order)
#define FLAC__stream_encoder_set_max_residual_partition_order (::FLACFunctions::Get().FLAC__stream_encoder_set_max_residual_partition_order)
// The encoder keeps pointers to the blocks, so they have to outlive it and remain the caller's to
// delete.
#define FLAC__stream_encoder_set_metadata (::FLACFunctions::Get().FLAC__stream_encoder_set_metadata)
#define FLAC__stream_encoder_set_min_residual_partition_order (::FLACFunctions::Get().FLAC__stream_encoder_set_min_residual_partition_order)
#define FLAC__stream_encoder_set_qlp_coeff_precision (::FLACFunctions::Get().FLAC__stream_encoder_set_qlp_coeff_precision)
#define FLAC__stream_encoder_set_rice_parameter_search_dist (::FLACFunctions::Get().FLAC__stream_encoder_set_rice_parameter_search_dist)
#define FLAC__stream_encoder_set_sample_rate (::FLACFunctions::Get().FLAC__stream_encoder_set_sample_rate)
#define FLAC__stream_encoder_set_streamable_subset (::FLACFunctions::Get().FLAC__stream_encoder_set_streamable_subset)
#define FLAC__stream_encoder_set_total_samples_estimate (::FLACFunctions::Get().FLAC__stream_encoder_set_total_samples_estimate)
// The member points to the whole array, so the macro dereferences it once, and the dot binds
// before the star: FLAC__StreamEncoderStateString[1] reads element 1 of the library's own array.
// libFLAC declares these arrays without a bound, so sizeof does not work on them and the index has
// to come from the matching enum.
#define FLAC__StreamDecoderErrorStatusString (*::FLACFunctions::Get().FLAC__StreamDecoderErrorStatusString)
#define FLAC__StreamEncoderStateString (*::FLACFunctions::Get().FLAC__StreamEncoderStateString)
#define FLAC__StreamEncoderInitStatusString (*::FLACFunctions::Get().FLAC__StreamEncoderInitStatusString)
#endif
