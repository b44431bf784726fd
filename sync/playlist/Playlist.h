#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/containers/XObj.h"
#include "foundation/text/XStr.h"

class NTag;
class XMemFile;
class XStrList;

// M3U (also M3U8) and PLS playlists: read into a list of entries, written from one.
//
// A playlist is an XObj of NTag entries in file order (names empty, ActiveObj the entry
// last added). An entry holds "filename" (the resolved path or address, always
// present), then, when not empty, "length" (milliseconds as decimal text, "-1" for a
// stream of unknown length), "title" and "artist" (M3U only). The writers also read
// "album artist".
//
// Readers end lines at LF, CR or CR LF, drop NUL bytes and trim blanks (U+0020) from
// both ends of every line. A base folder, when given, ends with "/"; relative paths
// are put behind it. Writers end every line with CR LF.
class Playlist {
 public:
  using List = XObj<NTag>;

  // Clears the playlist and reads the bytes as M3U lines: Windows-1252, or UTF-8 with
  // the utf8 flag. base may be null (no base folder). False only when the bytes could
  // not be copied for reading.
  static bool ReadM3U(List& playlist, const void* bytes, size_t size, bool utf8, const wchar_t* base);
  // The file's own folder is the base. A leading UTF-8 byte-order mark is skipped;
  // lines are UTF-8, and a line that is not valid UTF-8 is read as Windows-1252, as
  // players do with old .m3u files. False when the file cannot be opened or read.
  static bool ReadM3UFile(List& playlist, const XStr& path);
  // One line of an M3U; artist, title and length are the caller's pending texts that
  // live across lines.
  static void ParseM3U(List& playlist, const XStr& line, XStr& artist, XStr& title, XStr& length,
                       const XStr& base);

  // Clears the playlist and reads the bytes as PLS (Windows-1252). False when there is
  // no "[playlist]" line or the bytes could not be copied.
  static bool ReadPLS(List& playlist, const void* bytes, size_t size, const wchar_t* base);
  static bool ReadPLSFile(List& playlist, const XStr& path);
  // Adds the entries "File<i>=", "Title<i>=", "Length<i>=" for i from 1 to
  // "NumberOfEntries="; false (nothing added) without a "[playlist]" line.
  static bool ParsePLS(List& playlist, const XStrList& lines, const XStr& base);

  // Writes the entries that have a filename. UTF-8 when the path ends in ".m3u8" (any
  // case) or utf8 is set, else Windows-1252 ("_" for characters it lacks). Unless
  // keepAbsolute, paths inside the playlist's folder are written relative to it. False
  // when the file cannot be created or written (a partly written file is removed).
  static bool WriteM3U(const List& playlist, const XStr& path, bool extended, bool keepAbsolute, bool utf8);
  static bool WritePLS(const List& playlist, const XStr& path, bool keepAbsolute);

  // Copies the bytes into file and moves its position to 0; failed tells that the copy
  // could not be made.
  static void OpenTextBuffer(XMemFile& file, const void* bytes, size_t size, bool& failed);
  static void Clear(List& playlist);
  // Appends an empty entry and makes it the current one.
  static NTag* AddEntry(List& playlist);
  // The text after the first line that begins with key (ASCII case ignored); empty
  // when no line does.
  static XStr ValueOfKey(const XStrList& lines, const wchar_t* key);

  // Playlist files larger than this are refused rather than read into memory.
  static constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;
};
