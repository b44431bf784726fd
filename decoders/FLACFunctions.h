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

#define DECODERS_FLAC_FUNCTIONS(X) \
  X(FLAC__format_blocksize_is_subset) \
  X(FLAC__format_cuesheet_is_legal) \
  X(FLAC__format_picture_is_legal) \
  X(FLAC__format_sample_rate_is_subset) \
  X(FLAC__format_sample_rate_is_valid) \
  X(FLAC__format_seektable_is_legal) \
  X(FLAC__format_seektable_sort) \
  X(FLAC__format_vorbiscomment_entry_is_legal) \
  X(FLAC__format_vorbiscomment_entry_name_is_legal) \
  X(FLAC__format_vorbiscomment_entry_value_is_legal) \
  X(FLAC__metadata_chain_check_if_tempfile_needed) \
  X(FLAC__metadata_chain_delete) \
  X(FLAC__metadata_chain_merge_padding) \
  X(FLAC__metadata_chain_new) \
  X(FLAC__metadata_chain_read) \
  X(FLAC__metadata_chain_read_ogg) \
  X(FLAC__metadata_chain_read_ogg_with_callbacks) \
  X(FLAC__metadata_chain_read_with_callbacks) \
  X(FLAC__metadata_chain_sort_padding) \
  X(FLAC__metadata_chain_status) \
  X(FLAC__metadata_chain_write) \
  X(FLAC__metadata_chain_write_with_callbacks) \
  X(FLAC__metadata_chain_write_with_callbacks_and_tempfile) \
  X(FLAC__metadata_get_cuesheet) \
  X(FLAC__metadata_get_picture) \
  X(FLAC__metadata_get_streaminfo) \
  X(FLAC__metadata_get_tags) \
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
  X(FLAC__metadata_object_application_set_data) \
  X(FLAC__metadata_object_clone) \
  X(FLAC__metadata_object_cuesheet_calculate_cddb_id) \
  X(FLAC__metadata_object_cuesheet_delete_track) \
  X(FLAC__metadata_object_cuesheet_insert_blank_track) \
  X(FLAC__metadata_object_cuesheet_insert_track) \
  X(FLAC__metadata_object_cuesheet_is_legal) \
  X(FLAC__metadata_object_cuesheet_resize_tracks) \
  X(FLAC__metadata_object_cuesheet_set_track) \
  X(FLAC__metadata_object_cuesheet_track_clone) \
  X(FLAC__metadata_object_cuesheet_track_delete) \
  X(FLAC__metadata_object_cuesheet_track_delete_index) \
  X(FLAC__metadata_object_cuesheet_track_insert_blank_index) \
  X(FLAC__metadata_object_cuesheet_track_insert_index) \
  X(FLAC__metadata_object_cuesheet_track_new) \
  X(FLAC__metadata_object_cuesheet_track_resize_indices) \
  X(FLAC__metadata_object_delete) \
  X(FLAC__metadata_object_is_equal) \
  X(FLAC__metadata_object_new) \
  X(FLAC__metadata_object_picture_is_legal) \
  X(FLAC__metadata_object_picture_set_data) \
  X(FLAC__metadata_object_picture_set_description) \
  X(FLAC__metadata_object_picture_set_mime_type) \
  X(FLAC__metadata_object_seektable_delete_point) \
  X(FLAC__metadata_object_seektable_insert_point) \
  X(FLAC__metadata_object_seektable_is_legal) \
  X(FLAC__metadata_object_seektable_resize_points) \
  X(FLAC__metadata_object_seektable_set_point) \
  X(FLAC__metadata_object_seektable_template_append_placeholders) \
  X(FLAC__metadata_object_seektable_template_append_point) \
  X(FLAC__metadata_object_seektable_template_append_points) \
  X(FLAC__metadata_object_seektable_template_append_spaced_points) \
  X(FLAC__metadata_object_seektable_template_append_spaced_points_by_samples) \
  X(FLAC__metadata_object_seektable_template_sort) \
  X(FLAC__metadata_object_vorbiscomment_append_comment) \
  X(FLAC__metadata_object_vorbiscomment_delete_comment) \
  X(FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair) \
  X(FLAC__metadata_object_vorbiscomment_entry_matches) \
  X(FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair) \
  X(FLAC__metadata_object_vorbiscomment_find_entry_from) \
  X(FLAC__metadata_object_vorbiscomment_insert_comment) \
  X(FLAC__metadata_object_vorbiscomment_remove_entries_matching) \
  X(FLAC__metadata_object_vorbiscomment_remove_entry_matching) \
  X(FLAC__metadata_object_vorbiscomment_replace_comment) \
  X(FLAC__metadata_object_vorbiscomment_resize_comments) \
  X(FLAC__metadata_object_vorbiscomment_set_comment) \
  X(FLAC__metadata_object_vorbiscomment_set_vendor_string) \
  X(FLAC__metadata_simple_iterator_delete) \
  X(FLAC__metadata_simple_iterator_delete_block) \
  X(FLAC__metadata_simple_iterator_get_application_id) \
  X(FLAC__metadata_simple_iterator_get_block) \
  X(FLAC__metadata_simple_iterator_get_block_length) \
  X(FLAC__metadata_simple_iterator_get_block_offset) \
  X(FLAC__metadata_simple_iterator_get_block_type) \
  X(FLAC__metadata_simple_iterator_init) \
  X(FLAC__metadata_simple_iterator_insert_block_after) \
  X(FLAC__metadata_simple_iterator_is_last) \
  X(FLAC__metadata_simple_iterator_is_writable) \
  X(FLAC__metadata_simple_iterator_new) \
  X(FLAC__metadata_simple_iterator_next) \
  X(FLAC__metadata_simple_iterator_prev) \
  X(FLAC__metadata_simple_iterator_set_block) \
  X(FLAC__metadata_simple_iterator_status) \
  X(FLAC__stream_decoder_delete) \
  X(FLAC__stream_decoder_finish) \
  X(FLAC__stream_decoder_flush) \
  X(FLAC__stream_decoder_get_bits_per_sample) \
  X(FLAC__stream_decoder_get_blocksize) \
  X(FLAC__stream_decoder_get_channel_assignment) \
  X(FLAC__stream_decoder_get_channels) \
  X(FLAC__stream_decoder_get_client_data) \
  X(FLAC__stream_decoder_get_decode_position) \
  X(FLAC__stream_decoder_get_md5_checking) \
  X(FLAC__stream_decoder_get_resolved_state_string) \
  X(FLAC__stream_decoder_get_sample_rate) \
  X(FLAC__stream_decoder_get_state) \
  X(FLAC__stream_decoder_get_total_samples) \
  X(FLAC__stream_decoder_init_FILE) \
  X(FLAC__stream_decoder_init_file) \
  X(FLAC__stream_decoder_init_ogg_FILE) \
  X(FLAC__stream_decoder_init_ogg_file) \
  X(FLAC__stream_decoder_init_ogg_stream) \
  X(FLAC__stream_decoder_init_stream) \
  X(FLAC__stream_decoder_new) \
  X(FLAC__stream_decoder_process_single) \
  X(FLAC__stream_decoder_process_until_end_of_metadata) \
  X(FLAC__stream_decoder_process_until_end_of_stream) \
  X(FLAC__stream_decoder_reset) \
  X(FLAC__stream_decoder_seek_absolute) \
  X(FLAC__stream_decoder_set_md5_checking) \
  X(FLAC__stream_decoder_set_metadata_ignore) \
  X(FLAC__stream_decoder_set_metadata_ignore_all) \
  X(FLAC__stream_decoder_set_metadata_ignore_application) \
  X(FLAC__stream_decoder_set_metadata_respond) \
  X(FLAC__stream_decoder_set_metadata_respond_all) \
  X(FLAC__stream_decoder_set_metadata_respond_application) \
  X(FLAC__stream_decoder_set_ogg_serial_number) \
  X(FLAC__stream_decoder_skip_single_frame) \
  X(FLAC__stream_encoder_delete) \
  X(FLAC__stream_encoder_finish) \
  X(FLAC__stream_encoder_get_bits_per_sample) \
  X(FLAC__stream_encoder_get_blocksize) \
  X(FLAC__stream_encoder_get_channels) \
  X(FLAC__stream_encoder_get_do_escape_coding) \
  X(FLAC__stream_encoder_get_do_exhaustive_model_search) \
  X(FLAC__stream_encoder_get_do_mid_side_stereo) \
  X(FLAC__stream_encoder_get_do_qlp_coeff_prec_search) \
  X(FLAC__stream_encoder_get_limit_min_bitrate) \
  X(FLAC__stream_encoder_get_loose_mid_side_stereo) \
  X(FLAC__stream_encoder_get_max_lpc_order) \
  X(FLAC__stream_encoder_get_max_residual_partition_order) \
  X(FLAC__stream_encoder_get_min_residual_partition_order) \
  X(FLAC__stream_encoder_get_qlp_coeff_precision) \
  X(FLAC__stream_encoder_get_resolved_state_string) \
  X(FLAC__stream_encoder_get_rice_parameter_search_dist) \
  X(FLAC__stream_encoder_get_sample_rate) \
  X(FLAC__stream_encoder_get_state) \
  X(FLAC__stream_encoder_get_streamable_subset) \
  X(FLAC__stream_encoder_get_total_samples_estimate) \
  X(FLAC__stream_encoder_get_verify) \
  X(FLAC__stream_encoder_get_verify_decoder_error_stats) \
  X(FLAC__stream_encoder_get_verify_decoder_state) \
  X(FLAC__stream_encoder_init_FILE) \
  X(FLAC__stream_encoder_init_file) \
  X(FLAC__stream_encoder_init_ogg_FILE) \
  X(FLAC__stream_encoder_init_ogg_file) \
  X(FLAC__stream_encoder_init_ogg_stream) \
  X(FLAC__stream_encoder_init_stream) \
  X(FLAC__stream_encoder_new) \
  X(FLAC__stream_encoder_process) \
  X(FLAC__stream_encoder_process_interleaved) \
  X(FLAC__stream_encoder_set_apodization) \
  X(FLAC__stream_encoder_set_bits_per_sample) \
  X(FLAC__stream_encoder_set_blocksize) \
  X(FLAC__stream_encoder_set_channels) \
  X(FLAC__stream_encoder_set_compression_level) \
  X(FLAC__stream_encoder_set_do_escape_coding) \
  X(FLAC__stream_encoder_set_do_exhaustive_model_search) \
  X(FLAC__stream_encoder_set_do_mid_side_stereo) \
  X(FLAC__stream_encoder_set_do_qlp_coeff_prec_search) \
  X(FLAC__stream_encoder_set_limit_min_bitrate) \
  X(FLAC__stream_encoder_set_loose_mid_side_stereo) \
  X(FLAC__stream_encoder_set_max_lpc_order) \
  X(FLAC__stream_encoder_set_max_residual_partition_order) \
  X(FLAC__stream_encoder_set_metadata) \
  X(FLAC__stream_encoder_set_min_residual_partition_order) \
  X(FLAC__stream_encoder_set_ogg_serial_number) \
  X(FLAC__stream_encoder_set_qlp_coeff_precision) \
  X(FLAC__stream_encoder_set_rice_parameter_search_dist) \
  X(FLAC__stream_encoder_set_sample_rate) \
  X(FLAC__stream_encoder_set_streamable_subset) \
  X(FLAC__stream_encoder_set_total_samples_estimate) \
  X(FLAC__stream_encoder_set_verify)

// Tables of names the library exports as data.
#define DECODERS_FLAC_DATA(X) \
  X(FLAC__VERSION_STRING) \
  X(FLAC__VENDOR_STRING) \
  X(FLAC__StreamDecoderStateString) \
  X(FLAC__StreamDecoderInitStatusString) \
  X(FLAC__StreamDecoderErrorStatusString) \
  X(FLAC__StreamEncoderStateString) \
  X(FLAC__StreamEncoderInitStatusString) \
  X(FLAC__Metadata_ChainStatusString) \
  X(FLAC__Metadata_SimpleIteratorStatusString)

struct FLACFunctions {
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
#define FLAC__format_blocksize_is_subset (::FLACFunctions::Get().FLAC__format_blocksize_is_subset)
#define FLAC__format_cuesheet_is_legal (::FLACFunctions::Get().FLAC__format_cuesheet_is_legal)
#define FLAC__format_picture_is_legal (::FLACFunctions::Get().FLAC__format_picture_is_legal)
#define FLAC__format_sample_rate_is_subset (::FLACFunctions::Get().FLAC__format_sample_rate_is_subset)
#define FLAC__format_sample_rate_is_valid (::FLACFunctions::Get().FLAC__format_sample_rate_is_valid)
#define FLAC__format_seektable_is_legal (::FLACFunctions::Get().FLAC__format_seektable_is_legal)
#define FLAC__format_seektable_sort (::FLACFunctions::Get().FLAC__format_seektable_sort)
#define FLAC__format_vorbiscomment_entry_is_legal (::FLACFunctions::Get().FLAC__format_vorbiscomment_entry_is_legal)
#define FLAC__format_vorbiscomment_entry_name_is_legal (::FLACFunctions::Get().FLAC__format_vorbiscomment_entry_name_is_legal)
#define FLAC__format_vorbiscomment_entry_value_is_legal (::FLACFunctions::Get().FLAC__format_vorbiscomment_entry_value_is_legal)
#define FLAC__metadata_chain_check_if_tempfile_needed (::FLACFunctions::Get().FLAC__metadata_chain_check_if_tempfile_needed)
#define FLAC__metadata_chain_delete (::FLACFunctions::Get().FLAC__metadata_chain_delete)
#define FLAC__metadata_chain_merge_padding (::FLACFunctions::Get().FLAC__metadata_chain_merge_padding)
#define FLAC__metadata_chain_new (::FLACFunctions::Get().FLAC__metadata_chain_new)
#define FLAC__metadata_chain_read (::FLACFunctions::Get().FLAC__metadata_chain_read)
#define FLAC__metadata_chain_read_ogg (::FLACFunctions::Get().FLAC__metadata_chain_read_ogg)
#define FLAC__metadata_chain_read_ogg_with_callbacks (::FLACFunctions::Get().FLAC__metadata_chain_read_ogg_with_callbacks)
#define FLAC__metadata_chain_read_with_callbacks (::FLACFunctions::Get().FLAC__metadata_chain_read_with_callbacks)
#define FLAC__metadata_chain_sort_padding (::FLACFunctions::Get().FLAC__metadata_chain_sort_padding)
#define FLAC__metadata_chain_status (::FLACFunctions::Get().FLAC__metadata_chain_status)
#define FLAC__metadata_chain_write (::FLACFunctions::Get().FLAC__metadata_chain_write)
#define FLAC__metadata_chain_write_with_callbacks (::FLACFunctions::Get().FLAC__metadata_chain_write_with_callbacks)
#define FLAC__metadata_chain_write_with_callbacks_and_tempfile (::FLACFunctions::Get().FLAC__metadata_chain_write_with_callbacks_and_tempfile)
#define FLAC__metadata_get_cuesheet (::FLACFunctions::Get().FLAC__metadata_get_cuesheet)
#define FLAC__metadata_get_picture (::FLACFunctions::Get().FLAC__metadata_get_picture)
#define FLAC__metadata_get_streaminfo (::FLACFunctions::Get().FLAC__metadata_get_streaminfo)
#define FLAC__metadata_get_tags (::FLACFunctions::Get().FLAC__metadata_get_tags)
#define FLAC__metadata_iterator_delete (::FLACFunctions::Get().FLAC__metadata_iterator_delete)
#define FLAC__metadata_iterator_delete_block (::FLACFunctions::Get().FLAC__metadata_iterator_delete_block)
#define FLAC__metadata_iterator_get_block (::FLACFunctions::Get().FLAC__metadata_iterator_get_block)
#define FLAC__metadata_iterator_get_block_type (::FLACFunctions::Get().FLAC__metadata_iterator_get_block_type)
#define FLAC__metadata_iterator_init (::FLACFunctions::Get().FLAC__metadata_iterator_init)
#define FLAC__metadata_iterator_insert_block_after (::FLACFunctions::Get().FLAC__metadata_iterator_insert_block_after)
#define FLAC__metadata_iterator_insert_block_before (::FLACFunctions::Get().FLAC__metadata_iterator_insert_block_before)
#define FLAC__metadata_iterator_new (::FLACFunctions::Get().FLAC__metadata_iterator_new)
#define FLAC__metadata_iterator_next (::FLACFunctions::Get().FLAC__metadata_iterator_next)
#define FLAC__metadata_iterator_prev (::FLACFunctions::Get().FLAC__metadata_iterator_prev)
#define FLAC__metadata_iterator_set_block (::FLACFunctions::Get().FLAC__metadata_iterator_set_block)
#define FLAC__metadata_object_application_set_data (::FLACFunctions::Get().FLAC__metadata_object_application_set_data)
#define FLAC__metadata_object_clone (::FLACFunctions::Get().FLAC__metadata_object_clone)
#define FLAC__metadata_object_cuesheet_calculate_cddb_id (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_calculate_cddb_id)
#define FLAC__metadata_object_cuesheet_delete_track (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_delete_track)
#define FLAC__metadata_object_cuesheet_insert_blank_track (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_insert_blank_track)
#define FLAC__metadata_object_cuesheet_insert_track (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_insert_track)
#define FLAC__metadata_object_cuesheet_is_legal (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_is_legal)
#define FLAC__metadata_object_cuesheet_resize_tracks (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_resize_tracks)
#define FLAC__metadata_object_cuesheet_set_track (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_set_track)
#define FLAC__metadata_object_cuesheet_track_clone (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_track_clone)
#define FLAC__metadata_object_cuesheet_track_delete (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_track_delete)
#define FLAC__metadata_object_cuesheet_track_delete_index (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_track_delete_index)
#define FLAC__metadata_object_cuesheet_track_insert_blank_index (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_track_insert_blank_index)
#define FLAC__metadata_object_cuesheet_track_insert_index (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_track_insert_index)
#define FLAC__metadata_object_cuesheet_track_new (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_track_new)
#define FLAC__metadata_object_cuesheet_track_resize_indices (::FLACFunctions::Get().FLAC__metadata_object_cuesheet_track_resize_indices)
#define FLAC__metadata_object_delete (::FLACFunctions::Get().FLAC__metadata_object_delete)
#define FLAC__metadata_object_is_equal (::FLACFunctions::Get().FLAC__metadata_object_is_equal)
#define FLAC__metadata_object_new (::FLACFunctions::Get().FLAC__metadata_object_new)
#define FLAC__metadata_object_picture_is_legal (::FLACFunctions::Get().FLAC__metadata_object_picture_is_legal)
#define FLAC__metadata_object_picture_set_data (::FLACFunctions::Get().FLAC__metadata_object_picture_set_data)
#define FLAC__metadata_object_picture_set_description (::FLACFunctions::Get().FLAC__metadata_object_picture_set_description)
#define FLAC__metadata_object_picture_set_mime_type (::FLACFunctions::Get().FLAC__metadata_object_picture_set_mime_type)
#define FLAC__metadata_object_seektable_delete_point (::FLACFunctions::Get().FLAC__metadata_object_seektable_delete_point)
#define FLAC__metadata_object_seektable_insert_point (::FLACFunctions::Get().FLAC__metadata_object_seektable_insert_point)
#define FLAC__metadata_object_seektable_is_legal (::FLACFunctions::Get().FLAC__metadata_object_seektable_is_legal)
#define FLAC__metadata_object_seektable_resize_points (::FLACFunctions::Get().FLAC__metadata_object_seektable_resize_points)
#define FLAC__metadata_object_seektable_set_point (::FLACFunctions::Get().FLAC__metadata_object_seektable_set_point)
#define FLAC__metadata_object_seektable_template_append_placeholders (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_append_placeholders)
#define FLAC__metadata_object_seektable_template_append_point (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_append_point)
#define FLAC__metadata_object_seektable_template_append_points (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_append_points)
#define FLAC__metadata_object_seektable_template_append_spaced_points (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_append_spaced_points)
#define FLAC__metadata_object_seektable_template_append_spaced_points_by_samples (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_append_spaced_points_by_samples)
#define FLAC__metadata_object_seektable_template_sort (::FLACFunctions::Get().FLAC__metadata_object_seektable_template_sort)
#define FLAC__metadata_object_vorbiscomment_append_comment (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_append_comment)
#define FLAC__metadata_object_vorbiscomment_delete_comment (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_delete_comment)
#define FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair)
#define FLAC__metadata_object_vorbiscomment_entry_matches (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_entry_matches)
#define FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_entry_to_name_value_pair)
#define FLAC__metadata_object_vorbiscomment_find_entry_from (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_find_entry_from)
#define FLAC__metadata_object_vorbiscomment_insert_comment (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_insert_comment)
#define FLAC__metadata_object_vorbiscomment_remove_entries_matching (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_remove_entries_matching)
#define FLAC__metadata_object_vorbiscomment_remove_entry_matching (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_remove_entry_matching)
#define FLAC__metadata_object_vorbiscomment_replace_comment (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_replace_comment)
#define FLAC__metadata_object_vorbiscomment_resize_comments (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_resize_comments)
#define FLAC__metadata_object_vorbiscomment_set_comment (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_set_comment)
#define FLAC__metadata_object_vorbiscomment_set_vendor_string (::FLACFunctions::Get().FLAC__metadata_object_vorbiscomment_set_vendor_string)
#define FLAC__metadata_simple_iterator_delete (::FLACFunctions::Get().FLAC__metadata_simple_iterator_delete)
#define FLAC__metadata_simple_iterator_delete_block (::FLACFunctions::Get().FLAC__metadata_simple_iterator_delete_block)
#define FLAC__metadata_simple_iterator_get_application_id (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_application_id)
#define FLAC__metadata_simple_iterator_get_block (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_block)
#define FLAC__metadata_simple_iterator_get_block_length (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_block_length)
#define FLAC__metadata_simple_iterator_get_block_offset (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_block_offset)
#define FLAC__metadata_simple_iterator_get_block_type (::FLACFunctions::Get().FLAC__metadata_simple_iterator_get_block_type)
#define FLAC__metadata_simple_iterator_init (::FLACFunctions::Get().FLAC__metadata_simple_iterator_init)
#define FLAC__metadata_simple_iterator_insert_block_after (::FLACFunctions::Get().FLAC__metadata_simple_iterator_insert_block_after)
#define FLAC__metadata_simple_iterator_is_last (::FLACFunctions::Get().FLAC__metadata_simple_iterator_is_last)
#define FLAC__metadata_simple_iterator_is_writable (::FLACFunctions::Get().FLAC__metadata_simple_iterator_is_writable)
#define FLAC__metadata_simple_iterator_new (::FLACFunctions::Get().FLAC__metadata_simple_iterator_new)
#define FLAC__metadata_simple_iterator_next (::FLACFunctions::Get().FLAC__metadata_simple_iterator_next)
#define FLAC__metadata_simple_iterator_prev (::FLACFunctions::Get().FLAC__metadata_simple_iterator_prev)
#define FLAC__metadata_simple_iterator_set_block (::FLACFunctions::Get().FLAC__metadata_simple_iterator_set_block)
#define FLAC__metadata_simple_iterator_status (::FLACFunctions::Get().FLAC__metadata_simple_iterator_status)
#define FLAC__stream_decoder_delete (::FLACFunctions::Get().FLAC__stream_decoder_delete)
#define FLAC__stream_decoder_finish (::FLACFunctions::Get().FLAC__stream_decoder_finish)
#define FLAC__stream_decoder_flush (::FLACFunctions::Get().FLAC__stream_decoder_flush)
#define FLAC__stream_decoder_get_bits_per_sample (::FLACFunctions::Get().FLAC__stream_decoder_get_bits_per_sample)
#define FLAC__stream_decoder_get_blocksize (::FLACFunctions::Get().FLAC__stream_decoder_get_blocksize)
#define FLAC__stream_decoder_get_channel_assignment (::FLACFunctions::Get().FLAC__stream_decoder_get_channel_assignment)
#define FLAC__stream_decoder_get_channels (::FLACFunctions::Get().FLAC__stream_decoder_get_channels)
#define FLAC__stream_decoder_get_client_data (::FLACFunctions::Get().FLAC__stream_decoder_get_client_data)
#define FLAC__stream_decoder_get_decode_position (::FLACFunctions::Get().FLAC__stream_decoder_get_decode_position)
#define FLAC__stream_decoder_get_md5_checking (::FLACFunctions::Get().FLAC__stream_decoder_get_md5_checking)
#define FLAC__stream_decoder_get_resolved_state_string (::FLACFunctions::Get().FLAC__stream_decoder_get_resolved_state_string)
#define FLAC__stream_decoder_get_sample_rate (::FLACFunctions::Get().FLAC__stream_decoder_get_sample_rate)
#define FLAC__stream_decoder_get_state (::FLACFunctions::Get().FLAC__stream_decoder_get_state)
#define FLAC__stream_decoder_get_total_samples (::FLACFunctions::Get().FLAC__stream_decoder_get_total_samples)
#define FLAC__stream_decoder_init_FILE (::FLACFunctions::Get().FLAC__stream_decoder_init_FILE)
#define FLAC__stream_decoder_init_file (::FLACFunctions::Get().FLAC__stream_decoder_init_file)
#define FLAC__stream_decoder_init_ogg_FILE (::FLACFunctions::Get().FLAC__stream_decoder_init_ogg_FILE)
#define FLAC__stream_decoder_init_ogg_file (::FLACFunctions::Get().FLAC__stream_decoder_init_ogg_file)
#define FLAC__stream_decoder_init_ogg_stream (::FLACFunctions::Get().FLAC__stream_decoder_init_ogg_stream)
#define FLAC__stream_decoder_init_stream (::FLACFunctions::Get().FLAC__stream_decoder_init_stream)
#define FLAC__stream_decoder_new (::FLACFunctions::Get().FLAC__stream_decoder_new)
#define FLAC__stream_decoder_process_single (::FLACFunctions::Get().FLAC__stream_decoder_process_single)
#define FLAC__stream_decoder_process_until_end_of_metadata (::FLACFunctions::Get().FLAC__stream_decoder_process_until_end_of_metadata)
#define FLAC__stream_decoder_process_until_end_of_stream (::FLACFunctions::Get().FLAC__stream_decoder_process_until_end_of_stream)
#define FLAC__stream_decoder_reset (::FLACFunctions::Get().FLAC__stream_decoder_reset)
#define FLAC__stream_decoder_seek_absolute (::FLACFunctions::Get().FLAC__stream_decoder_seek_absolute)
#define FLAC__stream_decoder_set_md5_checking (::FLACFunctions::Get().FLAC__stream_decoder_set_md5_checking)
#define FLAC__stream_decoder_set_metadata_ignore (::FLACFunctions::Get().FLAC__stream_decoder_set_metadata_ignore)
#define FLAC__stream_decoder_set_metadata_ignore_all (::FLACFunctions::Get().FLAC__stream_decoder_set_metadata_ignore_all)
#define FLAC__stream_decoder_set_metadata_ignore_application (::FLACFunctions::Get().FLAC__stream_decoder_set_metadata_ignore_application)
#define FLAC__stream_decoder_set_metadata_respond (::FLACFunctions::Get().FLAC__stream_decoder_set_metadata_respond)
#define FLAC__stream_decoder_set_metadata_respond_all (::FLACFunctions::Get().FLAC__stream_decoder_set_metadata_respond_all)
#define FLAC__stream_decoder_set_metadata_respond_application (::FLACFunctions::Get().FLAC__stream_decoder_set_metadata_respond_application)
#define FLAC__stream_decoder_set_ogg_serial_number (::FLACFunctions::Get().FLAC__stream_decoder_set_ogg_serial_number)
#define FLAC__stream_decoder_skip_single_frame (::FLACFunctions::Get().FLAC__stream_decoder_skip_single_frame)
#define FLAC__stream_encoder_delete (::FLACFunctions::Get().FLAC__stream_encoder_delete)
#define FLAC__stream_encoder_finish (::FLACFunctions::Get().FLAC__stream_encoder_finish)
#define FLAC__stream_encoder_get_bits_per_sample (::FLACFunctions::Get().FLAC__stream_encoder_get_bits_per_sample)
#define FLAC__stream_encoder_get_blocksize (::FLACFunctions::Get().FLAC__stream_encoder_get_blocksize)
#define FLAC__stream_encoder_get_channels (::FLACFunctions::Get().FLAC__stream_encoder_get_channels)
#define FLAC__stream_encoder_get_do_escape_coding (::FLACFunctions::Get().FLAC__stream_encoder_get_do_escape_coding)
#define FLAC__stream_encoder_get_do_exhaustive_model_search (::FLACFunctions::Get().FLAC__stream_encoder_get_do_exhaustive_model_search)
#define FLAC__stream_encoder_get_do_mid_side_stereo (::FLACFunctions::Get().FLAC__stream_encoder_get_do_mid_side_stereo)
#define FLAC__stream_encoder_get_do_qlp_coeff_prec_search (::FLACFunctions::Get().FLAC__stream_encoder_get_do_qlp_coeff_prec_search)
#define FLAC__stream_encoder_get_limit_min_bitrate (::FLACFunctions::Get().FLAC__stream_encoder_get_limit_min_bitrate)
#define FLAC__stream_encoder_get_loose_mid_side_stereo (::FLACFunctions::Get().FLAC__stream_encoder_get_loose_mid_side_stereo)
#define FLAC__stream_encoder_get_max_lpc_order (::FLACFunctions::Get().FLAC__stream_encoder_get_max_lpc_order)
#define FLAC__stream_encoder_get_max_residual_partition_order (::FLACFunctions::Get().FLAC__stream_encoder_get_max_residual_partition_order)
#define FLAC__stream_encoder_get_min_residual_partition_order (::FLACFunctions::Get().FLAC__stream_encoder_get_min_residual_partition_order)
#define FLAC__stream_encoder_get_qlp_coeff_precision (::FLACFunctions::Get().FLAC__stream_encoder_get_qlp_coeff_precision)
#define FLAC__stream_encoder_get_resolved_state_string (::FLACFunctions::Get().FLAC__stream_encoder_get_resolved_state_string)
#define FLAC__stream_encoder_get_rice_parameter_search_dist (::FLACFunctions::Get().FLAC__stream_encoder_get_rice_parameter_search_dist)
#define FLAC__stream_encoder_get_sample_rate (::FLACFunctions::Get().FLAC__stream_encoder_get_sample_rate)
#define FLAC__stream_encoder_get_state (::FLACFunctions::Get().FLAC__stream_encoder_get_state)
#define FLAC__stream_encoder_get_streamable_subset (::FLACFunctions::Get().FLAC__stream_encoder_get_streamable_subset)
#define FLAC__stream_encoder_get_total_samples_estimate (::FLACFunctions::Get().FLAC__stream_encoder_get_total_samples_estimate)
#define FLAC__stream_encoder_get_verify (::FLACFunctions::Get().FLAC__stream_encoder_get_verify)
#define FLAC__stream_encoder_get_verify_decoder_error_stats (::FLACFunctions::Get().FLAC__stream_encoder_get_verify_decoder_error_stats)
#define FLAC__stream_encoder_get_verify_decoder_state (::FLACFunctions::Get().FLAC__stream_encoder_get_verify_decoder_state)
#define FLAC__stream_encoder_init_FILE (::FLACFunctions::Get().FLAC__stream_encoder_init_FILE)
#define FLAC__stream_encoder_init_file (::FLACFunctions::Get().FLAC__stream_encoder_init_file)
#define FLAC__stream_encoder_init_ogg_FILE (::FLACFunctions::Get().FLAC__stream_encoder_init_ogg_FILE)
#define FLAC__stream_encoder_init_ogg_file (::FLACFunctions::Get().FLAC__stream_encoder_init_ogg_file)
#define FLAC__stream_encoder_init_ogg_stream (::FLACFunctions::Get().FLAC__stream_encoder_init_ogg_stream)
#define FLAC__stream_encoder_init_stream (::FLACFunctions::Get().FLAC__stream_encoder_init_stream)
#define FLAC__stream_encoder_new (::FLACFunctions::Get().FLAC__stream_encoder_new)
#define FLAC__stream_encoder_process (::FLACFunctions::Get().FLAC__stream_encoder_process)
#define FLAC__stream_encoder_process_interleaved (::FLACFunctions::Get().FLAC__stream_encoder_process_interleaved)
#define FLAC__stream_encoder_set_apodization (::FLACFunctions::Get().FLAC__stream_encoder_set_apodization)
#define FLAC__stream_encoder_set_bits_per_sample (::FLACFunctions::Get().FLAC__stream_encoder_set_bits_per_sample)
#define FLAC__stream_encoder_set_blocksize (::FLACFunctions::Get().FLAC__stream_encoder_set_blocksize)
#define FLAC__stream_encoder_set_channels (::FLACFunctions::Get().FLAC__stream_encoder_set_channels)
#define FLAC__stream_encoder_set_compression_level (::FLACFunctions::Get().FLAC__stream_encoder_set_compression_level)
#define FLAC__stream_encoder_set_do_escape_coding (::FLACFunctions::Get().FLAC__stream_encoder_set_do_escape_coding)
#define FLAC__stream_encoder_set_do_exhaustive_model_search (::FLACFunctions::Get().FLAC__stream_encoder_set_do_exhaustive_model_search)
#define FLAC__stream_encoder_set_do_mid_side_stereo (::FLACFunctions::Get().FLAC__stream_encoder_set_do_mid_side_stereo)
#define FLAC__stream_encoder_set_do_qlp_coeff_prec_search (::FLACFunctions::Get().FLAC__stream_encoder_set_do_qlp_coeff_prec_search)
#define FLAC__stream_encoder_set_limit_min_bitrate (::FLACFunctions::Get().FLAC__stream_encoder_set_limit_min_bitrate)
#define FLAC__stream_encoder_set_loose_mid_side_stereo (::FLACFunctions::Get().FLAC__stream_encoder_set_loose_mid_side_stereo)
#define FLAC__stream_encoder_set_max_lpc_order (::FLACFunctions::Get().FLAC__stream_encoder_set_max_lpc_order)
#define FLAC__stream_encoder_set_max_residual_partition_order (::FLACFunctions::Get().FLAC__stream_encoder_set_max_residual_partition_order)
#define FLAC__stream_encoder_set_metadata (::FLACFunctions::Get().FLAC__stream_encoder_set_metadata)
#define FLAC__stream_encoder_set_min_residual_partition_order (::FLACFunctions::Get().FLAC__stream_encoder_set_min_residual_partition_order)
#define FLAC__stream_encoder_set_ogg_serial_number (::FLACFunctions::Get().FLAC__stream_encoder_set_ogg_serial_number)
#define FLAC__stream_encoder_set_qlp_coeff_precision (::FLACFunctions::Get().FLAC__stream_encoder_set_qlp_coeff_precision)
#define FLAC__stream_encoder_set_rice_parameter_search_dist (::FLACFunctions::Get().FLAC__stream_encoder_set_rice_parameter_search_dist)
#define FLAC__stream_encoder_set_sample_rate (::FLACFunctions::Get().FLAC__stream_encoder_set_sample_rate)
#define FLAC__stream_encoder_set_streamable_subset (::FLACFunctions::Get().FLAC__stream_encoder_set_streamable_subset)
#define FLAC__stream_encoder_set_total_samples_estimate (::FLACFunctions::Get().FLAC__stream_encoder_set_total_samples_estimate)
#define FLAC__stream_encoder_set_verify (::FLACFunctions::Get().FLAC__stream_encoder_set_verify)
#define FLAC__VERSION_STRING (*::FLACFunctions::Get().FLAC__VERSION_STRING)
#define FLAC__VENDOR_STRING (*::FLACFunctions::Get().FLAC__VENDOR_STRING)
#define FLAC__StreamDecoderStateString (*::FLACFunctions::Get().FLAC__StreamDecoderStateString)
#define FLAC__StreamDecoderInitStatusString (*::FLACFunctions::Get().FLAC__StreamDecoderInitStatusString)
#define FLAC__StreamDecoderErrorStatusString (*::FLACFunctions::Get().FLAC__StreamDecoderErrorStatusString)
#define FLAC__StreamEncoderStateString (*::FLACFunctions::Get().FLAC__StreamEncoderStateString)
#define FLAC__StreamEncoderInitStatusString (*::FLACFunctions::Get().FLAC__StreamEncoderInitStatusString)
#define FLAC__Metadata_ChainStatusString (*::FLACFunctions::Get().FLAC__Metadata_ChainStatusString)
#define FLAC__Metadata_SimpleIteratorStatusString (*::FLACFunctions::Get().FLAC__Metadata_SimpleIteratorStatusString)
#endif
