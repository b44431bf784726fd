/*
 * Reads M3U and PLS playlists into a list of tag collections and writes such a list back in either
 * format. A reader clears the list, takes the bytes through OpenTextBuffer and SplitLines, and
 * hands the decoded lines to ParseM3U one at a time or to ParsePLS all together. Lengths are
 * seconds in the files but milliseconds in the "length" tag, with -1 passed through unscaled both
 * ways. A writer builds the whole text in memory, then gives it to WriteOut in one go.
 */
#include "sync/playlist/Playlist.h"

#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XMemFile.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace {

enum class Encoding { Ansi, UTF8, UTF8OrAnsi };

// Strict on purpose, because Decode falls back to ANSI on a false result: cut-off sequences,
// overlong forms, surrogates and codes above 0x10FFFF are all refused. Empty input and pure ASCII
// pass.
bool IsValidUTF8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t extra;
    uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    // The lead byte and its extra bytes must all be present; this also keeps the reads at i + k
    // inside the string.
    if (bytes.size() - i <= extra) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // extra bytes. For C3 A9 this gives 3, and the loop then makes (3 << 6) | 0x29 = 0xE9.
    uint32_t code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(bytes[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // min catches overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// SplitLines calls this once per line, so UTF8OrAnsi is decided line by line, and one line that is
// not valid UTF-8 does not change how the others are read.
XStr Decode(const std::string& bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::Ansi:
      return XStr::FromAnsiN(bytes.data(), bytes.size());
    case Encoding::UTF8:
      return XStr::FromUTF8N(bytes.data(), bytes.size());
    case Encoding::UTF8OrAnsi:
      return IsValidUTF8(bytes) ? XStr::FromUTF8N(bytes.data(), bytes.size())
                                : XStr::FromAnsiN(bytes.data(), bytes.size());
  }
  return XStr();
}

void TrimBlanks(XStr& text) {
  text.TrimLeft();
  text.TrimRight();
}

// The lines of a text buffer: ends at LF, CR or CR LF, NUL bytes dropped, blanks
// trimmed. A last line without its end counts; an end at the very end adds no line.
std::vector<XStr> SplitLines(const uint8_t* data, size_t size, Encoding encoding) {
  std::vector<XStr> lines;
  std::string current;
  bool open = false;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (c == '\n' || c == '\r') {
      // Steps over the LF of a CR LF pair. Otherwise an empty line would follow each real one, and
      // ParseM3U would drop the title and length it holds for the next path.
      if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
      XStr line = Decode(current, encoding);
      TrimBlanks(line);
      lines.push_back(line);
      current.clear();
      open = false;
      continue;
    }
    // Set before the NUL test, so a last line made of NUL bytes alone still counts, as an empty
    // line.
    open = true;
    if (c != 0) current += static_cast<char>(c);
  }
  if (open) {
    XStr line = Decode(current, encoding);
    TrimBlanks(line);
    lines.push_back(line);
  }
  return lines;
}

bool StartsWithNoCase(const XStr& text, const wchar_t* prefix) {
  return XStr::CompareStatic(text.p, prefix, -1, true) == 0;
}

// Up to and including the last "/"; empty when there is none.
XStr FolderOf(const XStr& path) {
  // Positions in XStr start at 1 and 0 means not found: in "/a/b.m3u" the last slash is at 3, so
  // the folder is "/a/".
  int slash = path.FindCharReverse(L'/');
  return slash == 0 ? XStr() : path.Left(slash);
}

// Paths that must not be joined to a base. "://" and ":\" count wherever they occur, while "\\"
// and "/" count at the start.
bool IsAbsoluteOrAddress(const XStr& path) {
  return path.Find(L"://") != 0 || XStr::CompareStatic(path.p, L"\\\\", -1) == 0 || path.Find(L":\\") != 0 ||
         (path.Length() > 0 && path.p[0] == L'/');
}

// Both arguments are copies because both get shortened. base is either empty or a folder ending in
// "/", since the result is a plain concatenation.
XStr ResolveM3U(XStr path, XStr base) {
  if (path.Length() > 0 && path.p[0] == L'~') {
    XStr expanded(path.p);
    if (XPath::ExpandTilde(expanded)) path = expanded;
  }
  // Tested before the backslashes are turned, so a path such as "C:\Music\a.mp3" is returned
  // untouched.
  if (IsAbsoluteOrAddress(path)) return path;
  path.Replace(L"\\", L"/");
  // Each leading "../" takes one folder off base: "/music/lists/" with "../a.mp3" becomes
  // "/music/" with "a.mp3". Once base is empty, any further "../" stays in the path.
  while (!base.IsEmpty() && XStr::CompareStatic(path.p, L"../", -1) == 0) {
    XPath::RemoveTrailingSlashes(base);
    base = FolderOf(base);
    path.DeleteLeft(3);
  }
  return base + path;
}

// Differs from ResolveM3U in leaving backslashes and "../" as they are; the path is simply
// appended to base, which therefore has to end in a separator.
XStr ResolvePLS(XStr path, const XStr& base) {
  if (path.Length() > 0 && path.p[0] == L'~') {
    XStr expanded(path.p);
    if (XPath::ExpandTilde(expanded)) path = expanded;
  }
  if (IsAbsoluteOrAddress(path)) return path;
  return base + path;
}

// Seconds times 1000 without leaving the 64-bit range.
XStr Milliseconds(int64_t seconds) {
  // The division rounds down, so kLimit * 1000 still fits, and the same bound works for negative
  // values.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000;
  if (seconds > kLimit) seconds = kLimit;
  if (seconds < -kLimit) seconds = -kLimit;
  return XStr2Number::Int64_Str(seconds * 1000);
}

bool ReadWholeFile(const XStr& path, std::vector<uint8_t>& bytes) {
  XFile file;
  if (!file.Open(path.p, XFile::kRead, XFile::kOpenExisting, false, true)) return false;
  bool failed = false;
  int64_t size = file.GetSize(&failed);
  // Checked before the resize, so an oversized file is refused without allocating memory for it.
  if (failed || size < 0 || size > Playlist::kMaxFileBytes) return false;
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  // One read may deliver less than asked, so reading goes on until the buffer is full or the file
  // ends early; the final resize then drops the unfilled tail.
  while (done < bytes.size()) {
    bool readFailed = false;
    int32_t got = file.Read(bytes.data() + done, static_cast<uint32_t>(bytes.size() - done), XFile::kFromCurrent,
                            &readFailed);
    if (readFailed || got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return true;
}

XStr NoLineBreaks(XStr text) {
  // CR LF has to go first, or each pair would turn into two "; " instead of one.
  text.Replace(L"\r\n", L"; ");
  text.Replace(L"\r", L"; ");
  text.Replace(L"\n", L"; ");
  return text;
}

bool HasLineBreak(const XStr& text) { return text.FindChar(L'\r') != 0 || text.FindChar(L'\n') != 0; }

// The title an entry is listed under, and its length in whole seconds.
void TitleAndSeconds(NTag& entry, XStr& title, int64_t& seconds) {
  int64_t ms = XStr2Number::Str_Int64(entry.GetTag(L"length"));
  // -1 needs its own case because integer division would make it 0. Other values lose the
  // fraction: 1999 ms is listed as 1 second.
  seconds = ms == -1 ? -1 : ms / 1000;
  title = entry.GetTag(L"title");
  if (title.IsEmpty()) title = XPath::GetFileNameNoExtension(entry.GetTag(L"filename"));
}

XStr PathForList(const XStr& filename, const XStr& folder, bool keepAbsolute) {
  // Only a file below the playlist's own folder (whole components, with case: /Music/a
  // is another folder than /music/A) is written relative to it; anything else would name
  // another file where the list is read.
  if (!keepAbsolute && !folder.IsEmpty() && XPath::IsInFolder(filename.p, folder.p)) {
    // folder ends in "/" and Mid counts from 1: for "/music/a/b.mp3" below "/music/", Mid(8) gives
    // "a/b.mp3". The loop then removes slashes left over from "/music//a.mp3", since a leading "/"
    // would make the entry read as absolute.
    XStr rest = filename.Mid(folder.Length() + 1);
    while (rest.Length() > 0 && rest.p[0] == L'/') rest = rest.Mid(2);
    return rest;
  }
  return filename;
}

void AppendText(std::string& out, XStr text, bool utf8) {
  out += utf8 ? text.GetUTF8() : text.GetAnsi();
}

bool WriteOut(const XStr& path, const std::string& bytes) {
  XFile file;
  if (!file.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true)) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // Write is given a 32-bit length, so the data goes out in pieces of at most 1 GiB.
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!file.Write(bytes.data() + done, chunk)) {
      // A failed write removes the file, so that a cut-off playlist is not left behind looking
      // complete.
      file.Close();
      XPath::DeleteFile(path);
      return false;
    }
    done += chunk;
  }
  return true;
}

// The first value of every "key=" line, keys lower-cased up to and including "=".
std::unordered_map<std::wstring, XStr> KeyValues(const XStrList& lines) {
  std::unordered_map<std::wstring, XStr> values;
  for (int64_t i = 0; i < lines.Count(); ++i) {
    const wchar_t* line = lines.GetText(i);
    if (!line) continue;
    const wchar_t* eq = wcschr(line, L'=');
    if (!eq) continue;
    // The "=" stays in the key, so "File1=a.mp3" is stored as "file1=" with the value "a.mp3". The
    // split is at the first "=", and later ones belong to the value.
    std::wstring key(line, static_cast<size_t>(eq - line + 1));
    for (wchar_t& c : key) {
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    }
    // emplace leaves an existing key alone, which is what makes the first of several equal keys
    // win.
    values.emplace(key, XStr(eq + 1));
  }
  return values;
}

}  // namespace

// Null bytes are accepted with size 0, which matters because the data() of an empty vector may be
// null. failed is set on every path, so callers need not prepare it.
void Playlist::OpenTextBuffer(XMemFile& file, const void* bytes, size_t size, bool& failed) {
  failed = false;
  if (size > 0 && !bytes) {
    failed = true;
    return;
  }
  if (!file.Set(bytes, size)) {
    failed = true;
    return;
  }
  file.filePos = 0;
}

void Playlist::Clear(List& playlist) { playlist.DeleteAll(); }

NTag* Playlist::AddEntry(List& playlist) { return playlist.AddNew(); }

// key has to include its "=", as the value starts right behind it. A missing key and an empty
// value both give an empty string.
XStr Playlist::ValueOfKey(const XStrList& lines, const wchar_t* key) {
  for (int64_t i = 0; i < lines.Count(); ++i) {
    const wchar_t* line = lines.GetText(i);
    if (line && XStr::CompareStatic(line, key, -1, true) == 0) return XStr(line + wcslen(key));
  }
  return XStr();
}

// Handles one line. artist, title and length carry what an #EXTINF line said to the path line
// after it, so the caller passes the same three strings for each line, in file order.
// "#EXTINF:215,Artist - Song" followed by a path gives one entry with length 215000, artist
// "Artist" and title "Song".
void Playlist::ParseM3U(List& playlist, const XStr& line, XStr& artist, XStr& title, XStr& length,
                        const XStr& base) {
  if (StartsWithNoCase(line, L"#EXTM3U")) return;
  if (StartsWithNoCase(line, L"#EXTINF:")) {
    // "#EXTINF:" has 8 characters and Mid counts from 1, so the rest starts at 9.
    XStr rest = line.Mid(9);
    TrimBlanks(rest);
    int64_t seconds = XStr2Number::Str_Int64(rest);
    length = seconds == -1 ? XStr(L"-1") : Milliseconds(seconds);
    int comma = rest.FindChar(L',');
    if (comma != 0) {
      XStr display = rest.Mid(comma + 1);
      if (!display.IsEmpty()) {
        // The first " - " ends the artist and the next one ends the title: "A - B - C" gives
        // artist "A" and title "B". Without a separator the whole text is the title.
        int dash = display.Find(L" - ");
        if (dash != 0) {
          artist = display.Left(dash - 1);
          XStr after = display.Mid(dash + 3);
          int next = after.Find(L" - ");
          title = next != 0 ? after.Left(next - 1) : after;
        } else {
          title = display;
        }
      }
    }
    return;
  }
  if (line.IsEmpty() || line.p[0] == L'#') {
    length = L"";
    title = L"";
    return;
  }
  NTag* entry = AddEntry(playlist);
  if (entry) {
    entry->AddTag(L"filename", ResolveM3U(line, base).p);
    if (!length.IsEmpty()) entry->AddTag(L"length", length.p);
    if (!title.IsEmpty()) entry->AddTag(L"title", title.p);
    if (!artist.IsEmpty()) entry->AddTag(L"artist", artist.p);
  }
  // Cleared even when no entry could be added, so these values cannot end up on the next path.
  artist = L"";
  title = L"";
  length = L"";
}

// Adds to the list without clearing it; both callers have done that already. The carried strings
// live for one buffer, so nothing passes from one playlist to another.
static bool ReadM3ULines(Playlist::List& playlist, const void* bytes, size_t size, Encoding encoding,
                         const XStr& base) {
  XMemFile file;
  bool failed = false;
  Playlist::OpenTextBuffer(file, bytes, size, failed);
  if (failed) return false;
  XStr artist, title, length;
  for (const XStr& line : SplitLines(file.data, static_cast<size_t>(file.used), encoding)) {
    Playlist::ParseM3U(playlist, line, artist, title, length, base);
  }
  return true;
}

bool Playlist::ReadM3U(List& playlist, const void* bytes, size_t size, bool utf8, const wchar_t* base) {
  Clear(playlist);
  // A null base counts as empty, which leaves relative paths relative.
  return ReadM3ULines(playlist, bytes, size, utf8 ? Encoding::UTF8 : Encoding::Ansi, XStr(base ? base : L""));
}

bool Playlist::ReadM3UFile(List& playlist, const XStr& path) {
  // Clearing comes before the read, so an unreadable file leaves an empty list and not the
  // previous entries.
  Clear(playlist);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  // Skips a UTF-8 byte order mark. Left in, it could hide the "#" of the first line, which would
  // then be taken for a path.
  size_t skip = (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
  return ReadM3ULines(playlist, bytes.data() + skip, bytes.size() - skip, Encoding::UTF8OrAnsi, FolderOf(path));
}

bool Playlist::ParsePLS(List& playlist, const XStrList& lines, const XStr& base) {
  bool header = false;
  // The header may stand on any line, but without one nothing is added and the result is false.
  for (int64_t i = 0; i < lines.Count() && !header; ++i) {
    const wchar_t* line = lines.GetText(i);
    header = line && XStr::CompareStatic(line, L"[playlist]", 0, true) == 0;
  }
  if (!header) return false;
  std::unordered_map<std::wstring, XStr> values = KeyValues(lines);
  auto value = [&](const std::wstring& key) {
    auto it = values.find(key);
    return it == values.end() ? XStr() : it->second;
  };
  int64_t count = XStr2Number::Str_Int64(value(L"numberofentries="));
  // No more entries than lines can be present; a huge count must not spin.
  if (count > lines.Count()) count = lines.Count();
  // Numbers start at 1 and may have gaps: with a count of 3 but no File2, entries 1 and 3 are
  // still added.
  for (int64_t i = 1; i <= count; ++i) {
    std::wstring n = std::to_wstring(i);
    XStr path = value(L"file" + n + L"=");
    if (path.IsEmpty()) continue;
    XStr title = value(L"title" + n + L"=");
    XStr length = value(L"length" + n + L"=");
    NTag* entry = AddEntry(playlist);
    if (!entry) continue;
    entry->AddTag(L"filename", ResolvePLS(path, base).p);
    if (!length.IsEmpty()) {
      int64_t seconds = XStr2Number::Str_Int64(length);
      // -1 keeps its text as it is; multiplied, it would become -1000.
      if (seconds != -1) length = Milliseconds(seconds);
      entry->AddTag(L"length", length.p);
    }
    if (!title.IsEmpty()) entry->AddTag(L"title", title.p);
  }
  return true;
}

static bool ReadPLSBytes(Playlist::List& playlist, const void* bytes, size_t size, const XStr& base) {
  XMemFile file;
  bool failed = false;
  Playlist::OpenTextBuffer(file, bytes, size, failed);
  if (failed) return false;
  XStrList lines;
  for (const XStr& line : SplitLines(file.data, static_cast<size_t>(file.used), Encoding::Ansi)) {
    // Dropping blank lines does not upset the limit in ParsePLS, because each entry still has a
    // File line of its own to be counted.
    if (!line.IsEmpty()) lines.Add(line);
  }
  return Playlist::ParsePLS(playlist, lines, base);
}

bool Playlist::ReadPLS(List& playlist, const void* bytes, size_t size, const wchar_t* base) {
  Clear(playlist);
  return ReadPLSBytes(playlist, bytes, size, XStr(base ? base : L""));
}

bool Playlist::ReadPLSFile(List& playlist, const XStr& path) {
  Clear(playlist);
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  return ReadPLSBytes(playlist, bytes.data(), bytes.size(), FolderOf(path));
}

bool Playlist::WriteM3U(const List& playlist, const XStr& path, bool extended, bool keepAbsolute, bool utf8) {
  // An ".m3u8" extension forces UTF-8 even when the caller did not ask for it.
  bool asUTF8 = utf8 || XPath::GetExtension(path).Comparei(L".m3u8") == 0;
  XStr folder = FolderOf(path);
  std::string out;
  // No line end here: each entry begins with its own CR LF, so the finished file ends right after
  // the last path.
  if (extended) out += "#EXTM3U";
  for (int64_t i = 0; i < playlist.Count(); ++i) {
    NTag* entry = playlist.GetAt(i);
    if (!entry) continue;
    XStr filename = entry->GetTag(L"filename");
    // A name with a line break cannot be written as one playlist line.
    if (filename.IsEmpty() || HasLineBreak(filename)) continue;
    out += "\r\n";
    if (extended) {
      XStr title;
      int64_t seconds = 0;
      TitleAndSeconds(*entry, title, seconds);
      XStr artist = entry->GetTag(L"artist");
      if (artist.IsEmpty()) artist = entry->GetTag(L"album artist");
      // ParseM3U splits at the first " - ", so a dash inside the artist would move part of the
      // name into the title when the list is read back.
      artist.Replace(L"-", L"_");
      XStr display = artist.IsEmpty() ? title : artist + L" - " + title;
      out += "#EXTINF:";
      AppendText(out, XStr2Number::Int64_Str(seconds), false);
      out += ",";
      AppendText(out, NoLineBreaks(display), asUTF8);
      out += "\r\n";
    }
    AppendText(out, PathForList(filename, folder, keepAbsolute), asUTF8);
  }
  return WriteOut(path, out);
}

bool Playlist::WritePLS(const List& playlist, const XStr& path, bool keepAbsolute) {
  XStr folder = FolderOf(path);
  std::string out = "[playlist]\r\n";
  int64_t count = 0;
  for (int64_t i = 0; i < playlist.Count(); ++i) {
    NTag* entry = playlist.GetAt(i);
    if (!entry) continue;
    XStr filename = entry->GetTag(L"filename");
    if (filename.IsEmpty() || HasLineBreak(filename)) continue;
    XStr title;
    int64_t seconds = 0;
    TitleAndSeconds(*entry, title, seconds);
    // Entries are numbered as written, so that the numbers and the count agree.
    ++count;
    XStr n = XStr2Number::Int64_Str(count);
    AppendText(out, XStr(L"File") + n + L"=" + PathForList(filename, folder, keepAbsolute), false);
    out += "\r\n";
    AppendText(out, XStr(L"Title") + n + L"=" + NoLineBreaks(title), false);
    out += "\r\n";
    AppendText(out, XStr(L"Length") + n + L"=" + XStr2Number::Int64_Str(seconds), false);
    out += "\r\n";
  }
  // The count is known only after the loop has skipped unusable entries. Coming last does no harm,
  // as ParsePLS looks it up by key.
  AppendText(out, XStr(L"NumberOfEntries=") + XStr2Number::Int64_Str(count), false);
  out += "\r\nVersion=2\r\n";
  return WriteOut(path, out);
}
