#pragma once

#include "foundation/text/XStr.h"

class NTag;
struct VorbisCommentList;

// The Vorbis comment mapping of Ogg Vorbis and Ogg Opus tags: comment lists into the
// tag collection and back, with the user's field-name mapping settings (read at every
// call, so a change applies to the next file), several values of one field, track and
// disc totals, ratings on the collection's 0..10 scale, the CD table of contents and
// pictures as METADATA_BLOCK_PICTURE comments.
namespace OGGVC {

constexpr bool kToComments = true;
constexpr bool kFromComments = false;

// Renames name between the collection and the comments under the mapping settings.
void MapFieldName(XStr& name, bool toComments);

// The field-name mapping that Ogg and FLAC files share, under one format's settings:
// option reads the setting whose name is prefix ("OGGVCMap_", "FLACVCMap_") followed by
// "Track", "Disc", "Label1", "Year", "Comment1", "Conductor1" or "AlbumArtist". A name
// going into comments loses every "=" (a comment's name ends at its first one). With
// ensemble, the album artist setting 2 names the field "Ensemble".
void MapFieldNameUnder(XStr& name, bool toComments, const wchar_t* prefix, int64_t (*option)(const wchar_t* setting),
                       bool ensemble);
// A mapping of field names between the collection and the comments (MapFieldName or
// one format's own).
using FieldNameMap = void (*)(XStr& name, bool toComments);

// The spelling of renamed fields (see tags/CommentNamesItem.h). The item a reader makes
// of a comment whose name the mapping turned into mapped: a total of tracks or discs
// becomes "TRACKTOTAL" or "DISCTOTAL", the names the writers split it off under.
XStr ItemOfMapped(const XStr& mapped);
// Adds to note the line for a comment named spelling that the reader took as mapped,
// when the reader renamed it, the writer (map) would name it otherwise and the note has
// no line for that item yet.
void NoteSpelling(XStr& note, const XStr& spelling, const XStr& mapped, FieldNameMap map);
// The field name note gives item, when it is a valid comment name (printable ASCII
// without "=") that the reader renames and maps back to item; empty otherwise, and the
// writer then uses its own.
XStr NotedSpelling(const XStr& note, const XStr& item, FieldNameMap map);
// The note tags holds, or empty.
XStr CommentNamesOf(const NTag& tags);
// Replaces every note of tags by note (none when it is empty): a file's own comment of
// that name is no note of this reader's.
void SetCommentNames(NTag& tags, const XStr& note);

// Replaces tags by what the list holds. Returns the number of values that held bytes
// that are not UTF-8 (kept whole, see tags/TagValueText.h), for the reader's warning.
int ReadComments(NTag& tags, const VorbisCommentList& list);
// Replaces the fields tags supplies in the list and keeps the others; false (list
// unchanged) when tags holds nothing to write.
bool WriteComments(VorbisCommentList& list, const NTag& tags);
// Removes the named fields (a wide multi-string), or every entry for null or an empty
// list; the vendor stays.
void DeleteFields(VorbisCommentList& list, const wchar_t* names);
// True when comment begins with prefix, compared ignoring ASCII case, "ALBUM ARTIST"
// counting as "ALBUMARTIST" in both.
bool FieldNameMatches(const char* prefix, const char* comment);

}  // namespace OGGVC
