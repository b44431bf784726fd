#pragma once

#include <cstdint>

// A Vorbis comment list laid out as libvorbis's vorbis_comment and opusfile's OpusTags
// are (texts, lengths, count, vendor), so that one reader serves all three. Entries
// are raw bytes "NAME=value": an ASCII name, a UTF-8 value. The list owns its texts and
// arrays; the pointer array keeps a null after the last entry.
struct VorbisCommentList {
  char** user_comments;
  int32_t* comment_lengths;
  int32_t comments;
  char* vendor;

  // All fields zero.
  static void Init(VorbisCommentList& list);
  // Appends a copy of the NUL-terminated text; false when memory ran out.
  static bool Add(VorbisCommentList& list, const char* text);
  // Appends length bytes (which may hold no NUL) as one entry.
  static bool AddBytes(VorbisCommentList& list, const char* bytes, int32_t length);
  // Appends an entry of length bytes for the caller to fill (the NUL behind them is
  // set); null when memory ran out.
  static char* AddSpace(VorbisCommentList& list, int32_t length);
  // Appends name + "=" + value.
  static bool AddTag(VorbisCommentList& list, const char* name, const char* value);
  // Frees every entry, both arrays and the vendor; all fields zero.
  static void Clear(VorbisCommentList& list);
  // Frees the entry at index and moves the later ones down.
  static void Remove(VorbisCommentList& list, int32_t index);
};
