// Directory listings of RQ::ftpConnection: the raw listing commands, the parsers of
// machine-readable facts lines (MLSD, MLST), Unix long listings and DOS/IIS listings
// (LIST), and the status of one path.

#include <cstring>
#include <utility>

#include "rq/decimalParsing.h"
#include "rq/exceptions.h"
#include "rq/fileTime.h"
#include "rq/ftpConnection.h"
#include "rq/ftpLineChannel.h"
#include "rq/ftpRemoteName.h"
#include "rq/netStreamBase.h"
#include "rq/numberText.h"
#include "rq/stringEdit.h"

namespace RQ {

namespace {

// A folder of a music library holds a few thousand entries at most; a server that keeps
// sending lines (or one that lists something else entirely) must not exhaust memory.
constexpr size_t kMaxListingLines = 200000;
// Both limits are enforced in streamOpReadLines. This one counts raw bytes as they arrive, line
// ends included, so it also stops a stream that sends CRs and never completes a line.
constexpr size_t kMaxListingBytes = 64u * 1024u * 1024u;

// Every byte from 0 to 32 counts as a blank, tabs and control characters included. The cast keeps
// bytes above 127, such as those of UTF-8 names, from comparing as negative where char is signed.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text is not a number, so a field missing from a short line fails this test.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isDigit(c)) return false;
  return true;
}

// Only the first argument is folded, and only for A to Z, so b must be given in lower case.
bool equalsNoCase(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

uint32_t toUInt32(std::string_view text) { return decimalToUInt32(text.data(), text.size()); }

// The whitespace-separated fields of a listing line: the first `count` runs of bytes above
// 32, and the rest of the line after the blanks that follow the last of them.
struct listFields {
  // The fields and the rest are views into the line given to splitFields, so that line must
  // outlive them.
  std::vector<std::string_view> fields;
  std::string_view rest;
};

// The vector gets exactly count entries: a line that runs out early leaves empty views, which is
// why callers index the fields without checking the size. With count 2, "a b  c d" gives "a", "b"
// and the rest "c d"; blanks inside the rest are kept.
listFields splitFields(std::string_view line, size_t count) {
  listFields out;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    const size_t begin = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    out.fields.push_back(line.substr(begin, pos - begin));
  }
  while (pos < line.size() && isBlank(line[pos])) ++pos;
  out.rest = line.substr(pos);
  return out;
}

bool isMonthName(std::string_view text) {
  static const char* const kNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  for (const char* name : kNames)
    if (equalsNoCase(text, name)) return true;
  return false;
}

// A listing date whose parts lie outside the calendar is garbage, not a date to pass on.
void checkDate(const dateTime& date) {
  // The year is not tested here; the callers bound it when they read it. A month of 0, which
  // parseListLine stores for an unknown month name, is rejected here.
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour < 0 ||
      date.hour > 23 || date.minute < 0 || date.minute > 59)
    throw invalid_input("invalid input");
}

int32_t smallNumber(std::string_view text, uint32_t limit) {
  const uint32_t value = toUInt32(text);
  // The limit is tested before the cast to a signed type, so with the small limits used here the
  // result cannot turn negative.
  if (value > limit) throw invalid_input("invalid input");
  return static_cast<int32_t>(value);
}

// "hh:mm" into the date; only the first colon splits.
void readClock(dateTime& date, std::string_view text) {
  // The text must contain a colon, which both callers check first. Without one, colon + 1 would
  // wrap to 0 and the whole text would be read as the hour and again as the minute.
  const size_t colon = text.find(':');
  date.hour = smallNumber(text.substr(0, colon), 99);
  date.minute = smallNumber(text.substr(colon + 1), 99);
}

// A line of a DOS-style listing (IIS and Windows servers):
//   "01-31-24  11:59PM       <DIR>          Folder"
//   "01-31-2024  23:59               1234 file name.mp3"
ftpFacts parseDosLine(std::string_view line) {
  // Date, time, and size or <DIR> are the three fields; the rest is the name with its inner
  // blanks.
  const listFields f = splitFields(line, 3);
  const std::string_view dateText = f.fields[0], timeText = f.fields[1], sizeText = f.fields[2];
  if (f.rest.empty()) throw ftp_error_invalid_server_response();
  const size_t dash1 = dateText.find('-');
  // A missing first dash is passed on as npos, because dash1 + 1 would wrap to 0 and restart the
  // search.
  const size_t dash2 = dash1 == std::string_view::npos ? dash1 : dateText.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) throw invalid_input("invalid input");
  dateTime date;
  date.month = smallNumber(dateText.substr(0, dash1), 99);
  date.day = smallNumber(dateText.substr(dash1 + 1, dash2 - dash1 - 1), 99);
  const std::string_view yearText = dateText.substr(dash2 + 1);
  if (yearText.size() == 2) {
    const int32_t y = smallNumber(yearText, 99);
    // Two-digit years pivot at 70: 24 becomes 2024, 69 becomes 2069 and 70 becomes 1970.
    date.year = y < 70 ? 2000 + y : 1900 + y;
  } else if (yearText.size() == 4) {
    date.year = smallNumber(yearText, 9999);
  } else {
    throw invalid_input("invalid input");
  }
  std::string_view clock = timeText;
  int meridiem = 0;  // 1 AM, 2 PM
  if (clock.size() > 2) {
    const std::string_view suffix = clock.substr(clock.size() - 2);
    if (equalsNoCase(suffix, "am")) meridiem = 1;
    if (equalsNoCase(suffix, "pm")) meridiem = 2;
    // The suffix is cut off so that readClock sees only "11:59". A 24-hour "23:59" has the suffix
    // "59", matches neither and keeps its hour as written.
    if (meridiem) clock.remove_suffix(2);
  }
  if (clock.find(':') == std::string_view::npos) throw invalid_input("invalid input");
  readClock(date, clock);
  if (meridiem) {
    if (date.hour < 1 || date.hour > 12) throw invalid_input("invalid input");
    // Taking the hour modulo 12 puts 12 at the start of its half day: 12 AM gives 0, 12 PM gives
    // 12 and 11 PM gives 23.
    date.hour = date.hour % 12 + (meridiem == 2 ? 12 : 0);
  }
  checkDate(date);

  ftpFacts facts;
  if (equalsNoCase(sizeText, "<dir>")) {
    facts.type = "dir";
  } else {
    facts.type = "file";
    facts.size = decimalToUInt64(sizeText.data(), sizeText.size());
  }
  facts.name = std::string(f.rest);
  // The time is stored in the same text form as an MLSD fact, so parseFactTime reads it later
  // whichever listing it came from.
  facts.modify = ftpConnection::formatFactTime(date);
  return facts;
}

bool looksLikeDosLine(std::string_view line) {
  const listFields f = splitFields(line, 2);
  const std::string_view d = f.fields[0];
  // The length test comes first because d may be empty. Eight is the length of "01-31-24", and a
  // Unix line starts with a permission letter or dash, not a digit.
  return d.size() >= 8 && isDigit(d[0]) && d.find('-') != std::string_view::npos &&
         f.fields[1].find(':') != std::string_view::npos;
}

}  // namespace

std::string ftpConnection::formatFactTime(const dateTime& date) {
  // An empty result means an unknown time to factsToInfo, so a year that does not fit four digits
  // costs the entry its time, not its place in the listing.
  if (date.year < 0 || date.year >= 10000) return std::string();
  auto two = [](int32_t v) { return uintToDecimal(static_cast<uint64_t>(v < 0 ? 0 : v), 2); };
  return uintToDecimal(static_cast<uint64_t>(date.year), 4) + two(date.month) + two(date.day) +
         two(date.hour) + two(date.minute) + two(date.second);
}

uint64_t ftpConnection::parseFactTime(const std::string& text) {
  // Exactly 14 characters, or more when a fraction follows, as in "20240131235900.123". The
  // fraction is ignored, and the length test is what allows the fixed offsets below.
  if (text.size() < 14 || (text.size() > 14 && text[14] != '.')) throw invalid_input("invalid input");
  const char* p = text.data();
  dateTime date;
  date.year = static_cast<int32_t>(decimalToUInt32(p, 4));
  date.month = static_cast<int32_t>(decimalToUInt32(p + 4, 2));
  date.day = static_cast<int32_t>(decimalToUInt32(p + 6, 2));
  date.hour = static_cast<int32_t>(decimalToUInt32(p + 8, 2));
  date.minute = static_cast<int32_t>(decimalToUInt32(p + 10, 2));
  date.second = static_cast<int32_t>(decimalToUInt32(p + 12, 2));
  return dateToFileTime(date);
}

ftpFacts ftpConnection::parseFactsLine(const std::string& line) {
  ftpFacts facts;
  size_t pos = 0;
  for (;;) {
    // A blank where a fact would start ends the facts. Testing it before looking for the next
    // semicolon keeps semicolons in names: "type=file;size=12; a;b.mp3" gives the name "a;b.mp3".
    if (pos < line.size() && line[pos] == ' ') {
      facts.name = line.substr(pos + 1);
      return facts;
    }
    const size_t semicolon = line.find(';', pos);
    // Every line closes its facts with a semicolon, then one blank and the name.
    if (semicolon == std::string::npos || semicolon + 1 == line.size()) throw invalid_input("invalid input");
    const std::string_view fact(line.data() + pos, semicolon - pos);
    const size_t equals = fact.find('=');
    // A fact without "=" and facts with other keys are ignored. Only the first "=" splits, so
    // "type=OS.unix=slink" gives the value "OS.unix=slink".
    if (equals != std::string_view::npos) {
      const std::string_view key = fact.substr(0, equals);
      const std::string_view value = fact.substr(equals + 1);
      if (equalsNoCase(key, "size"))
        facts.size = decimalToUInt64(value.data(), value.size());
      else if (equalsNoCase(key, "type"))
        facts.type = std::string(value);
      else if (equalsNoCase(key, "modify"))
        facts.modify = std::string(value);
    }
    pos = semicolon + 1;
  }
}

ftpFacts ftpConnection::parseListLine(const std::string& line) {
  // DOS lines are recognised first, since the field positions below fit only the Unix layout.
  if (looksLikeDosLine(line)) return parseDosLine(line);

  // Permissions, links, owner, group, size, month, day, time or year, name. Some servers
  // leave the group out; their size stands in the fourth field and the month in the fifth.
  listFields f = splitFields(line, 8);
  size_t sizeField = 4;
  // In "drwxr-xr-x 2 ftp 4096 Jan 31 12:00 Music" field 4 is "Jan", not a size, while field 3 is
  // all digits and field 4 is a month, so the group is missing.
  if (!(allDigits(f.fields[4]) && (isMonthName(f.fields[5]) || allDigits(f.fields[5]))) &&
      allDigits(f.fields[3]) && isMonthName(f.fields[4])) {
    // The line is split again because the first split took the first word of the name as its
    // eighth field.
    f = splitFields(line, 7);
    sizeField = 3;
  }
  const std::string_view permissions = f.fields[0];
  const std::string_view rest = f.rest;
  // A summary line such as "total 12" has no name and ends here; listFacts and statFactsByList
  // then skip it.
  if (rest.empty()) throw ftp_error_invalid_server_response();

  ftpFacts facts;
  switch (permissions.empty() ? '\0' : permissions[0]) {
    case '-': facts.type = "file"; break;
    case 'l': facts.type = "link"; break;
    case 'd': facts.type = "dir"; break;
    default: throw ftp_error_invalid_server_response();
  }
  const std::string_view sizeText = f.fields[sizeField];
  facts.size = decimalToUInt64(sizeText.data(), sizeText.size());

  dateTime date;
  const uint32_t month = monthFromText(f.fields[sizeField + 1]);
  // A value above 12 is turned into 0, which checkDate refuses.
  date.month = month > 12 ? 0 : static_cast<int32_t>(month);
  date.day = smallNumber(f.fields[sizeField + 2], 99);
  const std::string_view timeOrYear = f.fields[sizeField + 3];
  if (timeOrYear.find(':') != std::string_view::npos) {
    readClock(date, timeOrYear);
    // Listings leave the year out for dates of the last months; they are taken as this year.
    date.year = nowDate().year;
  } else {
    // Five digits are accepted here, but formatFactTime returns empty text from year 10000 on, so
    // such an entry stays in the listing with an unknown time.
    date.year = smallNumber(timeOrYear, 99999);
  }
  checkDate(date);
  facts.modify = formatFactTime(date);

  facts.name = std::string(rest);
  if (facts.type == "link") {
    // The spaced arrow is preferred, and the first match splits: "a -> b -> c" becomes the name
    // "a" and the target "b -> c". Without an arrow the whole text stays the name.
    size_t arrow = facts.name.find(" -> ");
    size_t arrowLength = 4;
    if (arrow == std::string::npos) {
      arrow = facts.name.find("->");
      arrowLength = 2;
    }
    if (arrow != std::string::npos) {
      // The target must be copied before the erase, which cuts the name at the arrow and drops all
      // that follows.
      facts.linkTarget = facts.name.substr(arrow + arrowLength);
      facts.name.erase(arrow);
    }
  }
  return facts;
}

// Reads up to the first quote that is not doubled and ignores what follows it. The text "/a ""b"""
// with its outer quotes yields /a "b"; a path without a closing quote throws.
std::string ftpConnection::parseQuotedPath(const std::string& text) {
  if (text.empty() || text[0] != '"') throw ftp_error_invalid_server_response();
  std::string path;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      path += text[i];
      continue;
    }
    // A quote inside the path is written twice.
    if (i + 1 < text.size() && text[i + 1] == '"') {
      path += '"';
      ++i;
      continue;
    }
    return path;
  }
  throw ftp_error_invalid_server_response();
}

// Returns false for types other than "file" and "dir", among them "link", "cdir" and "pdir", with
// info reset to its defaults. The comparison is case-sensitive.
bool ftpConnection::factsToInfo(const ftpFacts& facts, fileInfo& info) {
  info = fileInfo();
  if (facts.type == "file") {
    info.isDirectory = false;
    info.size = facts.size;
    // A write time of 0 stands for unknown. An unreadable time throws, which listFacts prevents
    // for MLSD entries by testing each time beforehand.
    info.writeTime = facts.modify.empty() ? 0 : parseFactTime(facts.modify);
    return true;
  }
  if (facts.type == "dir") {
    // Size and time of a directory are left at their defaults even when the server sent them.
    info.isDirectory = true;
    return true;
  }
  return false;
}

std::vector<std::string> ftpConnection::streamOpReadLines(const std::string& commandLine) {
  std::vector<std::string> lines;
  // Listing data uses the character set of the control connection, so the flag is taken from its
  // line channel; without a channel the lines are kept as they come.
  const bool legacy = lineChannel_ && lineChannel_->legacyCharset;
  dataCommand(commandLine, [&](netStreamBase& data) {
    std::string line;
    size_t total = 0;
    char buffer[4096];
    for (;;) {
      const uint64_t got = data.read(buffer, sizeof buffer);
      if (got == 0) break;  // a last line without LF is dropped
      total += got;
      if (total > kMaxListingBytes) throw invalid_input("FTP listing too long");
      for (uint64_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (c == '\r') continue;
        if (c != '\n') {
          // The length is measured in raw bytes, before the conversion below can lengthen the
          // line.
          if (line.size() >= ftpLineChannel::kMaxLineLength) throw invalid_input("invalid input");
          line += c;
          continue;
        }
        if (lines.size() >= kMaxListingLines) throw invalid_input("FTP listing too long");
        // Conversion waits for the full line, which may be spread over several reads of the
        // buffer.
        lines.push_back(legacy ? windows1252ToUtf8(line) : line);
        line.clear();
      }
    }
  });
  return lines;
}

std::vector<std::string> ftpConnection::listLong(const char* path) {
  // A null path lists the current directory. A given path goes through changeDirectory and never
  // becomes part of the LIST command.
  if (path) changeDirectory(path);
  return streamOpReadLines("LIST");
}

std::vector<std::string> ftpConnection::listNames(const char* path) {
  if (path) changeDirectory(path);
  return streamOpReadLines("NLST");
}

std::vector<ftpFacts> ftpConnection::listFacts(const std::string& path) {
  changeDirectory(path);
  std::vector<ftpFacts> entries;
  if (mlstSupported_) {
    try {
      // Only the parsing of single lines is forgiven. An error raised while the lines are fetched,
      // such as a listing that is too long, lies outside the inner try and reaches the caller.
      for (const std::string& line : streamOpReadLines("MLSD")) {
        if (line.empty()) continue;
        // One damaged line must not cost the whole folder: it is passed over, as is an
        // entry whose time cannot be read.
        try {
          ftpFacts facts = parseFactsLine(line);
          // The result is discarded; the call only makes an unreadable time throw here, where it
          // costs one entry, and not later in factsToInfo, where it would end listDirectory.
          if (!facts.modify.empty()) parseFactTime(facts.modify);
          entries.push_back(std::move(facts));
        } catch (const invalid_input&) {
        } catch (const overflow&) {
        }
      }
      // An empty folder also returns here: no entries is a valid MLSD answer and does not lead to
      // LIST.
      return entries;
    } catch (const ftp_error_unknown_command&) {
      entries.clear();  // announced but refused: the long listing serves this call
    }
  }
  for (const std::string& line : streamOpReadLines("LIST")) {
    try {
      entries.push_back(parseListLine(line));
    } catch (const invalid_input&) {
    } catch (const overflow&) {
    } catch (const ftp_error_invalid_server_response&) {
    }
  }
  return entries;
}

std::vector<std::pair<std::string, fileInfo>> ftpConnection::listDirectory(const std::string& path) {
  std::vector<std::pair<std::string, fileInfo>> result;
  for (const ftpFacts& facts : listFacts(path)) {
    fileInfo info;
    // Links and the "cdir" and "pdir" entries are dropped here, though listFacts returns them.
    if (factsToInfo(facts, info)) result.emplace_back(facts.name, info);
  }
  return result;
}

// Finds one path by listing its parent and comparing names. The parts "music" and "a.mp3" give the
// parent "/music" and the wanted name "a.mp3".
ftpFacts ftpConnection::statFactsByList(const std::string& path) {
  std::vector<std::string> parts = splitPath(path.c_str());
  if (parts.empty()) throw invalid_input("invalid input");
  const std::string wanted = parts.back();
  parts.pop_back();
  std::string parent;
  for (const std::string& part : parts) parent += "/" + part;
  // A path of one part lies directly in the root.
  if (parent.empty()) parent = "/";
  changeDirectory(parent);
  for (const std::string& line : listLong()) {
    try {
      ftpFacts facts = parseListLine(line);
      // The match is exact, case included; a link is compared by its name without the arrow and
      // target.
      if (facts.name == wanted) return facts;
    } catch (const invalid_input&) {
    } catch (const overflow&) {
    } catch (const ftp_error_invalid_server_response&) {
    }
  }
  // Lines that could not be parsed were skipped, so an entry on such a line is also reported as
  // not found.
  throw file_not_found();
}

ftpFacts ftpConnection::statFacts(const std::string& path) {
  // The root has no name to look up in a parent, and statFactsByList throws for a path without
  // parts, so it is answered without asking the server.
  if (path == "/") {
    ftpFacts root;
    root.type = "dir";
    return root;
  }
  // The path is checked before it is joined into the MLST command below.
  ftpRemoteName::checkPath(path);
  if (mlstSupported_) {
    std::vector<std::string> lines;
    try {
      lines = readListReply("MLST " + path, "250");
    } catch (const ftp_error_unknown_command&) {
      return statFactsByList(path);
    } catch (const ftp_error&) {
      throw file_not_found();
    }
    if (lines.size() != 1) throw file_not_found();
    // A damaged line is not skipped here as in listFacts; its exception goes to the caller.
    return parseFactsLine(lines[0]);
  }
  return statFactsByList(path);
}

fileInfo ftpConnection::stat(const std::string& path) {
  fileInfo info;
  // A path that exists but is neither file nor directory, such as a link from a LIST line, raises
  // this error, not file_not_found.
  if (!factsToInfo(statFacts(path), info)) throw ftp_error("FTP: Unexpected file stats");
  return info;
}

bool ftpConnection::isFile(const std::string& path) {
  try {
    // False means missing or of another type; other errors, such as a failed connection, pass
    // through to the caller.
    return statFacts(path).type == "file";
  } catch (const file_not_found&) {
    return false;
  }
}

bool ftpConnection::isDirectory(const std::string& path) {
  try {
    // A link in a LIST answer counts as no directory, whatever its target is.
    return statFacts(path).type == "dir";
  } catch (const file_not_found&) {
    return false;
  }
}

}  // namespace RQ
