/*
 * Translates ID3v2 frames into named lists of values and back. Reading passes frames through
 * frameToFields, which looks the identifier up in kReadTable and then tries the frames with rules
 * of their own, collecting everything in one fieldMap. Writing runs the same function in strict
 * mode over the old frames to find those whose content still equals the fields; these are kept and
 * their names erased from the map. FrameWriter then builds frames from the names still present,
 * erasing as it goes, and WriteRemaining turns the rest into comment, link and user text frames.
 * The erasing keeps a value from being written twice, so the steps must stay in this order.
 */
#include "tags/id3v2/ID3v2Fields.h"

#include <algorithm>
#include <cstring>
#include <list>

namespace id3parser {

namespace {

// How frameToFields reads a table row: kSingle adds all strings as they are, kMulti also cuts a
// lone 2.3 string at "/", kFirst takes string 0 and ignores the others, kUrl reads the body
// through getUrl.
enum Rule { kSingle, kMulti, kFirst, kUrl };

struct TableRow {
  // Four characters and the terminating zero, so that the id can be passed to fid as a string.
  char id[5];
  const char* name;
  Rule rule;
};

constexpr TableRow kReadTable[] = {
    {"TIT1", "Content Group", kMulti},
    {"TIT2", "Title", kSingle},
    {"TIT3", "Subtitle", kSingle},
    {"TSST", "Set subtitle", kSingle},
    {"TALB", "Album", kSingle},
    {"TSRC", "ISRC", kSingle},
    {"TENC", "Encoded by", kSingle},
    {"TCOP", "Copyright", kSingle},
    {"TPUB", "Label", kMulti},
    {"TOWN", "File owner/licensee", kSingle},
    {"TRSN", "Internet radio station name", kSingle},
    {"TRSO", "Internet radio station owner", kSingle},
    {"TSSE", "Encoder Settings", kSingle},
    {"TBPM", "BPM", kSingle},
    {"TMED", "Source", kSingle},
    {"TKEY", "Initial key", kSingle},
    {"TSOT", "Title Sort", kSingle},
    {"TSOP", "Artist Sort", kMulti},
    {"TSOA", "Album Sort", kSingle},
    {"TSO2", "Album Artist Sort", kMulti},
    {"TSOC", "ComposerSort", kMulti},
    {"GRP1", "iTunes Grouping", kSingle},
    {"TLEN", "Length", kSingle},
    {"TLAN", "Language(s)", kMulti},
    {"TCMP", "Compilation", kSingle},
    {"TDRC", "Year", kSingle},
    {"TDOR", "Original release year", kSingle},
    {"TORY", "Original release year", kSingle},
    {"TDRL", "Release date", kSingle},
    {"TRDA", "Recording dates", kSingle},
    {"TIPL", "Involved People", kSingle},
    {"TMCL", "Musician Credits", kSingle},
    {"TRCK", "Track", kFirst},
    {"TPOS", "Disc", kFirst},
    {"TOPE", "Original artist(s)/performer(s)", kMulti},
    {"TOAL", "Original album/movie/show title", kMulti},
    {"TPE1", "Artist", kMulti},
    {"TPE2", "Album Artist", kMulti},
    {"TPE3", "Conductor", kMulti},
    {"TPE4", "Interpreted, remixed, or otherwise modified by", kMulti},
    {"TCOM", "Composer", kMulti},
    {"TEXT", "Lyricist/Text writer", kMulti},
    {"WCOM", "Commercial information", kUrl},
    {"WCOP", "Copyright/Legal infromation", kUrl},
    {"WOAF", "Official audio file webpage", kUrl},
    {"WOAR", "Official artist/performer webpage", kUrl},
    {"WOAS", "Official audio source webpage", kUrl},
    {"WORS", "Official internet radio station homepage", kUrl},
    {"WPAY", "Payment", kUrl},
    {"WPUB", "Official publisher webpage", kUrl},
};

// The position is the genre number, so entries must not be moved, inserted or respelled: 17 gives
// "Rock". The limits 125 in GenreRule and 126 in genreName depend on the length.
constexpr const char* kGenres[126] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk/Rock", "National Folk", "Swing", "Fast-Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A capella", "Euro-House", "Dance Hall"};

constexpr const char* kReplayGain[] = {"replaygain_track_gain", "replaygain_track_peak", "replaygain_album_gain",
                                       "replaygain_album_peak"};
// User texts that hold several people. In 2.3 their values are joined with "/" by WriteRemaining
// and cut again by frameToFields.
constexpr const char* kSoloists[] = {"Soloist", "SoloistSort", "Soloists", "SoloistsSort", "ConductorSort"};
// Rating byte for the field values 1 to 9, used as the index. Slot 0 only fills the gap. The
// values must rise, because ReadRating stops at the first one that is not below the byte it read.
constexpr uint8_t kRatingScale[10] = {0, 1, 32, 64, 96, 128, 160, 196, 228, 255};

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters stay as
// they are and the order of fieldMap never varies.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsWithName(const std::string& a, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (a.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(prefix[i])) return false;
  }
  return true;
}

bool IsReplayGain(const std::string& name) {
  for (const char* n : kReplayGain) {
    if (SameName(name, n)) return true;
  }
  return false;
}

bool IsSoloist(const std::string& name) {
  for (const char* n : kSoloists) {
    if (SameName(name, n)) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty text is refused, which keeps GenreRule from calling std::stoi on nothing.
bool AllDigits(const std::string& t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// "#" stands for one digit; every other character must match.
bool MatchesForm(const std::string& text, const char* form) {
  const size_t n = std::strlen(form);
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (form[i] == '#' ? !IsDigit(text[i]) : text[i] != form[i]) return false;
  }
  return true;
}

// Checks the shape alone, not the ranges: "2001-99" passes. The length must match too, so a date
// with anything after it fails.
bool IsTimestamp(const std::string& text) {
  static constexpr const char* kForms[] = {"####", "####-##", "####-##-##", "####-##-##T##", "####-##-##T##:##",
                                           "####-##-##T##:##:##"};
  for (const char* form : kForms) {
    if (MatchesForm(text, form)) return true;
  }
  return false;
}

std::string NameFor(uint32_t id, const char* fixed, const std::map<uint32_t, std::string>& overrides) {
  const auto it = overrides.find(id);
  return it != overrides.end() ? it->second : std::string(fixed);
}

// Whether several values joined with separator into one string (as ID3v2.3 writes the
// people frames with "/") are read back as the same values: the reader cuts at every
// separator and drops the blanks around each piece, so no value may hold the separator,
// start or end with a blank, or be empty. One value holding the separator is cut all the
// same (ID3v2.3 cannot hold it), so it may stay as it is.
bool JoinsBack(const std::vector<std::string>& values, char separator) {
  if (values.size() < 2) return true;
  for (const std::string& v : values) {
    if (v.empty() || v.front() == ' ' || v.back() == ' ' || v.find(separator) != std::string::npos) return false;
  }
  return true;
}

// Cuts "A / B" into "A" and "B". Blanks before a piece are skipped, and blanks after it are cut
// when a slash follows. Empty pieces vanish in fieldMap::add, so "A//B" also gives two values.
void SplitSlash(const std::string& text, const std::string& name, fieldMap& fields) {
  size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] == ' ') ++at;
    const size_t slash = text.find('/', at);
    if (slash == std::string::npos) {
      fields.add(name, text.substr(at));
      return;
    }
    size_t end = slash;
    while (end > at && text[end - 1] == ' ') --end;
    fields.add(name, text.substr(at, end - at));
    at = slash + 1;
  }
}

// Turns one genre text into a name. An empty result means there is nothing to add, and ReadGenre
// skips it.
std::string GenreRule(const std::string& text) {
  if (AllDigits(text)) {
    // The length test comes first so that std::stoi cannot overflow on a long number. "17" becomes
    // "Rock", while "200" is outside the table and stays as text.
    if (text.size() <= 3 && std::stoi(text) <= 125) return kGenres[std::stoi(text)];
    return text;
  }
  if (text.size() >= 2 && text[0] == '(' && IsDigit(text[1])) {
    size_t i = 1;
    uint64_t v = 0;
    while (i < text.size() && IsDigit(text[i]) && v <= 1000) v = v * 10 + static_cast<uint64_t>(text[i++] - '0');
    return v <= 125 ? kGenres[v] : std::string();
  }
  if (!text.empty() && text[0] == '(') {
    // Index 2 is the second letter of the reference: "(CR)" gives "Cover" and "(RX)" gives
    // "Remix".
    if (text.size() >= 3 && text[2] == 'R') return "Cover";
    if (text.size() >= 3 && text[2] == 'X') return "Remix";
    if (text.size() >= 2 && text[1] == '(') return text.substr(1);
    return std::string();
  }
  return text;
}

std::string TrimBlanks(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  return text.substr(a, b - a);
}

// From 2.4 on, a string is one genre. Before that, a string is cut at ";" and the pieces are
// trimmed, so "17; Jazz" gives "Rock" and "Jazz".
void ReadGenre(const frame& f, int version, bool strict, fieldMap& fields) {
  const size_t count = f.stringCount();
  for (size_t i = 0; i < count; ++i) {
    const std::string s = f.getString(i, strict);
    if (version >= 4) {
      const std::string g = GenreRule(s);
      if (!g.empty()) fields.add("Genre", g);
      continue;
    }
    size_t at = 0;
    // at may equal the size after a closing ";"; the last piece is then empty, adds nothing, and
    // the missing semicolon ends the loop.
    while (at <= s.size()) {
      const size_t semi = s.find(';', at);
      const std::string piece = TrimBlanks(s.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
      const std::string g = GenreRule(piece);
      if (!g.empty()) fields.add("Genre", g);
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
  }
}

// Makes sure that values[0] exists. The element may be an empty string, so a caller has to assign
// it, as ReadYear and ReadDate both do.
std::vector<std::string>& FirstYear(fieldMap& fields) {
  auto& values = fields["Year"];
  if (values.empty()) values.push_back(std::string());
  return values;
}

// TYER and TDAT may come in either order. If TDAT was first, the field holds something like
// "0000-05-03", and only the first four characters are replaced, giving "2001-05-03". A text that
// is not four digits is added only when there is no year yet.
void ReadYear(const std::string& t, fieldMap& fields) {
  if (MatchesForm(t, "####")) {
    auto& values = FirstYear(fields);
    if (MatchesForm(values[0], "####-##-##"))
      values[0].replace(0, 4, t);
    else
      values[0] = t;
    return;
  }
  auto it = fields.find("Year");
  if (it == fields.end() || it->second.empty()) fields.add("Year", t);
}

// The four digits are day and month: "0305" after the year "2001" gives "2001-05-03". Without a
// year the base is "0000", which ReadYear fills in later. Day "00" means month only, so "0005"
// gives "2001-05", the counterpart of what WriteYear23 writes.
void ReadDate(const std::string& d, fieldMap& fields) {
  if (MatchesForm(d, "####")) {
    auto& values = FirstYear(fields);
    std::string base = "0000";
    if (MatchesForm(values[0], "####"))
      base = values[0];
    else if (MatchesForm(values[0], "####-##-##"))
      base = values[0].substr(0, 4);
    std::string result = base + "-" + d.substr(2, 2);
    if (d.substr(0, 2) != "00") result += "-" + d.substr(0, 2);
    values[0] = result;
    return;
  }
  auto it = fields.find("Year");
  if (it == fields.end() || it->second.empty()) fields.add("Year", d);
}

// The body starts with a zero-terminated string, and the byte after the zero is the rating. A body
// without the zero or without that byte is malformed. Rating 0 adds no field.
void ReadRating(const frame& f, fieldMap& fields) {
  const void* zero = std::memchr(f.data.data(), 0, f.data.size());
  if (!zero) throw parseError();
  const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(zero) - f.data.data()) + 1;
  if (at >= f.data.size()) throw parseError();
  const uint8_t rating = f.data[at];
  if (rating == 0) return;
  int index = 1;
  while (index < 9 && kRatingScale[index] < rating) ++index;
  auto& values = fields["Rating"];
  // Replaces instead of appending, so with several POPM frames the last one that has a rating
  // wins.
  values.assign(1, std::to_string(index));
}

// For "Mood[2]" the digits are skipped backwards from the bracket and cut becomes 4, the length of
// "Mood". "Mood[]" is refused because at least one digit is needed. cut is set only when the
// result is true.
bool DescriptionHasIndex(const std::string& d, size_t& cut) {
  if (d.size() < 3 || d.back() != ']') return false;
  size_t i = d.size() - 1;
  while (i > 0 && IsDigit(d[i - 1])) --i;
  if (i == d.size() - 1 || i == 0 || d[i - 1] != '[') return false;
  cut = i - 1;
  return true;
}

// Frames belonging to the other version count as errors in strict mode. writeFields then drops
// them and writes the value, if the field is still there, under the identifier that suits the
// version.
void CheckStrictVersion(uint32_t id, int version) {
  if (version >= 4 && (id == fid("TYER") || id == fid("TDAT") || id == fid("TORY") || id == fid("TRDA")))
    throw parseError();
  if (version <= 3 && (id == fid("TDRC") || id == fid("TDOR") || id == fid("TIPL") || id == fid("TMCL")))
    throw parseError();
}

}  // namespace

// Must treat names as equal exactly when SameName does, or lookups and the name tests would
// disagree. Bytes are compared unsigned so that the order does not depend on the signedness of
// char; a name that is the beginning of another sorts first.
bool fieldNameLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(Lower(a[i]));
    const unsigned char y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void fieldMap::add(const std::string& name, const std::string& value) {
  if (value.empty()) return;
  (*this)[name].push_back(value);
}

const char* genreName(int index) { return index >= 0 && index < 126 ? kGenres[index] : nullptr; }

void frameToFields(const frame& f, int version, bool strict, const std::map<uint32_t, std::string>& overrides,
                   fieldMap& fields) {
  const uint32_t id = f.identifier;
  // This has to come before the table, which lists the identifiers of both versions and would
  // accept them.
  if (strict) CheckStrictVersion(id, version);
  for (const TableRow& row : kReadTable) {
    if (fid(row.id) != id) continue;
    switch (row.rule) {
      case kSingle: {
        // Several values are several strings of the frame, in ID3v2.3 as in 2.4 (as
        // Single writes them): each is read, none is lost.
        const std::string name = NameFor(id, row.name, overrides);
        const size_t count = f.stringCount();
        // getString is called at least once, so a frame without strings is left to its judgement
        // instead of being skipped here.
        for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) fields.add(name, f.getString(i, strict));
        return;
      }
      // The name comes straight from the table; overrides are not consulted for Track and Disc.
      case kFirst:
        fields.add(row.name, f.getString(0, strict));
        return;
      case kUrl:
        fields.add(NameFor(id, row.name, overrides), f.getUrl());
        return;
      case kMulti: {
        const std::string name = NameFor(id, row.name, overrides);
        const size_t count = f.stringCount();
        // Only a lone string is cut: "AC/DC" by itself reads as "AC" and "DC". Several strings are
        // taken whole, which is what lets Multi store values that contain a slash.
        if (count == 1 && version <= 3) {
          SplitSlash(f.getString(0, strict), name, fields);
          return;
        }
        for (size_t i = 0; i < count; ++i) fields.add(name, f.getString(i, strict));
        return;
      }
    }
  }
  if (id == fid("USLT")) {
    // String 0 is the description and string 1 the text, the order in which writeFields fills the
    // frame.
    fields.add(NameFor(id, "Lyrics", overrides), f.getString(1, strict));
  } else if (id == fid("COMM")) {
    const std::string description = f.getString(0, strict);
    const std::string text = f.getString(1, strict);
    // The description becomes part of the name, as in "Comment mood"; WriteRemaining takes it
    // apart again.
    fields.add(description.empty() ? std::string("Comment") : "Comment " + description, text);
  } else if (id == fid("TXXX")) {
    const size_t count = f.stringCount();
    if (count < 2) {
      if (strict) throw parseError();
      return;
    }
    std::string description = f.getString(0, strict);
    if (description.empty()) return;
    // Replay gain needs a digit in its value. Otherwise the pair is left out, or in strict mode
    // refused.
    if (IsReplayGain(description)) {
      const std::string value = f.getString(1, strict);
      bool digit = false;
      for (char c : value) digit = digit || IsDigit(c);
      if (digit)
        fields.add(description, value);
      else if (strict)
        throw parseError();
      return;
    }
    size_t cut;
    // "Mood[1]" and "Mood[2]" both add to "Mood". A description that is nothing but an index, such
    // as "[2]", is cut to nothing and skipped.
    if (DescriptionHasIndex(description, cut)) description.resize(cut);
    if (description.empty()) return;
    if (version <= 3 && count == 2 && IsSoloist(description)) {
      SplitSlash(f.getString(1, strict), description, fields);
      return;
    }
    // String 0 is the description; the strings after it are values of the same field.
    for (size_t i = 1; i < count; ++i) fields.add(description, f.getString(i, strict));
  } else if (id == fid("WXXX")) {
    const size_t count = f.stringCount();
    if (count < 2) {
      if (strict) throw parseError();
      return;
    }
    const std::string description = f.getString(0, strict);
    fields.add(description.empty() ? std::string("User defined URL link") : "User defined URL link " + description,
               f.getUserUrl());
  } else if (id == fid("TCON")) {
    ReadGenre(f, version, strict, fields);
  } else if (id == fid("TYER")) {
    const std::string t = f.getString(0, strict);
    if (strict && !MatchesForm(t, "####")) throw parseError();
    ReadYear(t, fields);
  } else if (id == fid("TDAT")) {
    const std::string d = f.getString(0, strict);
    if (strict && !MatchesForm(d, "####")) throw parseError();
    ReadDate(d, fields);
  } else if (id == fid("POPM")) {
    ReadRating(f, fields);
  }
}

void readFields(const tag& t, fieldMap& fields) {
  // The try block surrounds a single frame so that a malformed one does not end the reading. Pairs
  // it added before the error stay in fields.
  for (const frame& f : t.frames) {
    try {
      frameToFields(f, t.version, false, t.overrideNames, fields);
    } catch (const parseError&) {
    }
  }
}

namespace {

// Whether every pair of converted is in fields unchanged; if so its names are consumed.
bool TakeIfUnchanged(const fieldMap& converted, fieldMap& fields) {
  // Comparing comes before erasing, so a mismatch leaves fields untouched. An empty converted
  // succeeds, which is why frames that give no pairs, such as identifiers unknown to
  // frameToFields, are kept.
  for (const auto& [name, values] : converted) {
    const auto it = fields.find(name);
    if (it == fields.end() || it->second != values) return false;
  }
  for (const auto& entry : converted) fields.erase(entry.first);
  return true;
}

bool HasReplayGainName(const fieldMap& converted) {
  for (const auto& entry : converted) {
    if (IsReplayGain(entry.first)) return true;
  }
  return false;
}

// Turns fields into frames at the end of the tag's list. A method that writes a field also erases
// its name; one that finds the field unsuitable leaves it for WriteRemaining. The tag and the map
// are held by reference and must outlive the writer.
class FrameWriter {
 public:
  FrameWriter(tag& t, fieldMap& fields, uint8_t encoding) : T(t), Fields(fields), Encoding(encoding) {}

  // The pointer leads into the map and is dead once Consume erases that name, so values must be
  // used or copied before that.
  std::vector<std::string>* Find(const std::string& name) {
    const auto it = Fields.find(name);
    return it == Fields.end() ? nullptr : &it->second;
  }
  void Consume(const std::string& name) { Fields.erase(name); }

  void Text(uint32_t id, const std::vector<std::string>& values) {
    frame f(id);
    // An empty list still produces a frame, holding one empty string.
    f.setText(values.empty() ? std::string() : values[0], Encoding);
    for (size_t i = 1; i < values.size(); ++i) f.appendText(values[i]);
    T.frames.push_back(std::move(f));
  }
  void Latin(uint32_t id, const std::string& value) {
    frame f(id);
    f.setLatin1Text(value);
    T.frames.push_back(std::move(f));
  }
  // A field that most files give one value (a title, an album): several values, whether
  // the field holds them apart or the collection joined them in one value with a
  // carriage return between them, become the frame's separate strings, in ID3v2.3 as in
  // 2.4 (only the people frames, which Multi writes, join them with "/" in 2.3). A
  // carriage return followed by a line feed is a line break within one value.
  void Single(uint32_t id, const std::string& name) {
    auto* values = Find(name);
    if (!values || values->empty()) return;
    std::vector<std::string> parts;
    for (const std::string& value : *values) {
      size_t start = 0;
      for (size_t at = 0;; ++at) {
        // The index runs up to the size itself so that the last part is pushed as well; the size
        // is tested first, so no character past the end is examined. "A\rB" gives two parts,
        // "A\r\nB" stays whole, and "A\r" gives "A" and an empty part.
        if (at == value.size() || (value[at] == '\r' && (at + 1 == value.size() || value[at + 1] != '\n'))) {
          parts.push_back(value.substr(start, at - start));
          if (at == value.size()) break;
          start = at + 1;
        }
      }
    }
    Text(id, parts);
    Consume(name);
  }
  void Multi(uint32_t id, const std::string& name) {
    auto* values = Find(name);
    if (!values) return;
    if (T.version >= 4 || !JoinsBack(*values, '/')) {
      // Values the reader could not get back from one joined string ("AC/DC" and "Brian
      // Johnson") stay separate strings, which the reader takes as they are.
      Text(id, *values);
    } else {
      std::string joined;
      for (size_t i = 0; i < values->size(); ++i) joined += (i ? "/" : "") + (*values)[i];
      Text(id, {joined});
    }
    Consume(name);
  }
  // A link frame holds one address. With several values the field stays in the map and
  // WriteRemaining stores it as a user text.
  void Url(uint32_t id, const std::string& name) {
    auto* values = Find(name);
    if (!values || values->size() != 1) return;
    frame f(id);
    f.setUrl((*values)[0]);
    T.frames.push_back(std::move(f));
    Consume(name);
  }
  // Accepts one timestamp or two around a slash, such as "2001/2003". Anything else stays in the
  // map and becomes a user text.
  void Date(uint32_t id, const std::string& name) {
    auto* values = Find(name);
    if (!values || values->size() != 1) return;
    const std::string& v = (*values)[0];
    bool valid = IsTimestamp(v);
    const size_t slash = v.find('/');
    if (!valid && slash != std::string::npos) valid = IsTimestamp(v.substr(0, slash)) && IsTimestamp(v.substr(slash + 1));
    if (!valid) return;
    Latin(id, v);
    Consume(name);
  }

  tag& T;
  fieldMap& Fields;
  uint8_t Encoding;
};

// Splits a date over the two 2.3 frames: "2001-05-03" becomes TYER "2001" and TDAT "0305", day
// before month. "2001-05" gives TDAT "0005", where day "00" tells ReadDate that only the month is
// known. lenient puts the whole value into TYER and writes no TDAT.
void WriteYear23(FrameWriter& w, bool lenient) {
  auto* values = w.Find("Year");
  if (!values || values->size() != 1) return;
  const std::string v = (*values)[0];
  if (lenient || MatchesForm(v, "####")) {
    w.Latin(fid("TYER"), v);
  } else if (MatchesForm(v, "####-##-##") || MatchesForm(v, "#### ## ##")) {
    w.Latin(fid("TYER"), v.substr(0, 4));
    w.Latin(fid("TDAT"), v.substr(8, 2) + v.substr(5, 2));
  } else if (MatchesForm(v, "####-##")) {
    w.Latin(fid("TYER"), v.substr(0, 4));
    w.Latin(fid("TDAT"), "00" + v.substr(5, 2));
  }
  w.Consume("Year");
}

bool IsHexText(const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    for (char c : v) {
      if (!(c == ' ' || IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    }
  }
  return true;
}

// Stores a field that has no frame of its own. The tests go from special to general: link and
// comment names are recognised by their beginning, then replay gain, and what is left becomes
// TXXX. Erasing the name is left to the caller.
void WriteRemaining(FrameWriter& w, const std::string& name, const std::vector<std::string>& values) {
  tag& t = w.T;
  if (StartsWithName(name, "User defined URL link")) {
    size_t at = std::strlen("User defined URL link");
    while (at < name.size() && name[at] == ' ') ++at;
    const std::string description = name.substr(at);
    for (const std::string& v : values) {
      frame f(fid("WXXX"));
      f.setUserUrl(description, v, w.Encoding);
      t.frames.push_back(std::move(f));
    }
    return;
  }
  // The eighth character must be a blank, so "Commentary" is an ordinary user text and not a
  // comment.
  if (StartsWithName(name, "Comment") && (name.size() == 7 || name[7] == ' ')) {
    size_t at = 7;
    while (at < name.size() && name[at] == ' ') ++at;
    std::string description = name.substr(at);
    // Field names ignore case, so the description may arrive in another spelling; this restores
    // the fixed one, which also lets the case-sensitive "iTun" test below succeed.
    if (SameName(description, "iTunNORM")) description = "iTunNORM";
    const bool plain = description.compare(0, 4, "iTun") == 0 && IsHexText(values);
    for (const std::string& v : values) {
      frame f(fid("COMM"));
      f.setText(description, plain ? 0 : w.Encoding);
      f.appendText(v);
      t.frames.push_back(std::move(f));
    }
    return;
  }
  if (IsReplayGain(name)) {
    frame f(fid("TXXX"));
    f.setText(name, 0);
    f.appendText(values.empty() ? std::string() : values[0]);
    t.frames.push_back(std::move(f));
    return;
  }
  // From 2.4 on, one frame carries the description and then the values as separate strings, which
  // frameToFields reads from index 1.
  if (t.version >= 4) {
    frame f(fid("TXXX"));
    f.setText(name, w.Encoding);
    for (const std::string& v : values) f.appendText(v);
    t.frames.push_back(std::move(f));
    return;
  }
  // Joined into one string because the reader cuts these names at "/" when a 2.3 frame has exactly
  // two strings.
  if (IsSoloist(name)) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? "/" : "") + values[i];
    frame f(fid("TXXX"));
    f.setText(name, w.Encoding);
    f.appendText(joined);
    t.frames.push_back(std::move(f));
    return;
  }
  // In 2.3 the other names get one frame for each value, all with the same description; on
  // reading, the values gather under one name again.
  for (const std::string& v : values) {
    frame f(fid("TXXX"));
    f.setText(name, w.Encoding);
    f.appendText(v);
    t.frames.push_back(std::move(f));
  }
}

}  // namespace

void writeFields(tag& t, fieldMap& fields, const writeOptions& options) {
  // Versions other than 3 and 4 become 2.3. This must happen first, since the strict comparison
  // and the choice of frames below depend on the version.
  if (t.version != 3 && t.version != 4) {
    t.version = 3;
    t.convertFramesToV23();
  }
  uint8_t encoding = options.encoding;
  // Encoding 2 is never written. UTF-8, number 3, exists only from 2.4 on, so a 2.3 tag falls back
  // to 1.
  if (encoding == 2) encoding = 1;
  if (t.version == 3 && encoding > 1) encoding = 1;
  const auto& overrides = t.overrideNames;

  // The old frames move out so that t.frames collects only new ones. Frames pass from old to keep
  // by splicing, which moves list nodes without copying their contents.
  std::list<frame> old;
  old.swap(t.frames);
  std::list<frame> keep;

  // Numbered user texts ("Mood[2]") are the old way of storing several values: always
  // written anew.
  for (auto it = old.begin(); it != old.end();) {
    bool drop = false;
    if (it->isUserText()) {
      try {
        size_t cut;
        drop = DescriptionHasIndex(it->getString(0, true), cut);
      } catch (const parseError&) {
      }
    }
    it = drop ? old.erase(it) : std::next(it);
  }
  // First pass, one frame at a time. A frame that fails the strict reading is dropped, and replay
  // gain is always written anew; in both cases the value is still in fields if the caller left it
  // there. Frames that do not match alone stay in old for the group pass.
  for (auto it = old.begin(); it != old.end();) {
    fieldMap converted;
    bool ok = true;
    try {
      frameToFields(*it, t.version, true, overrides, converted);
    } catch (const parseError&) {
      ok = false;
    }
    if (!ok || HasReplayGainName(converted)) {
      it = old.erase(it);
      continue;
    }
    if (TakeIfUnchanged(converted, fields)) {
      auto next = std::next(it);
      keep.splice(keep.end(), old, it);
      it = next;
    } else {
      ++it;
    }
  }
  const FIDFilterAny any;
  const FIDFilterOne comments(fid("COMM")), lyrics(fid("USLT")), users(fid("TXXX"));
  const FIDFilter23date dates;
  // Second pass, for fields spread over several frames. Two comments "a" and "b" each give one
  // value and fail against the list of two, but together they equal it. Likewise TYER alone gives
  // "2001" where the field says "2001-05-03", and matches only along with TDAT. Groups kept
  // earlier have left old, so later filters see just the remainder.
  for (const FIDFilter* filter : std::initializer_list<const FIDFilter*>{&any, &comments, &lyrics, &users, &dates}) {
    fieldMap converted;
    bool ok = true;
    bool anyFrame = false;
    for (const frame& f : old) {
      if (!filter->match(f.identifier)) continue;
      anyFrame = true;
      try {
        frameToFields(f, t.version, true, overrides, converted);
      } catch (const parseError&) {
        ok = false;
        break;
      }
    }
    if (!anyFrame || !ok || !TakeIfUnchanged(converted, fields)) continue;
    for (auto it = old.begin(); it != old.end();) {
      auto next = std::next(it);
      if (filter->match(it->identifier)) keep.splice(keep.end(), old, it);
      it = next;
    }
  }
  // What is left has changed or was removed from fields. Changed values are written below; removed
  // ones disappear here.
  old.clear();

  FrameWriter w(t, fields, encoding);
  // Uses the reader's lookup, so a field that was renamed on reading is found under the same name.
  auto name = [&](const char* id, const char* fixed) { return NameFor(fid(id), fixed, overrides); };
  w.Multi(fid("TIT1"), name("TIT1", "Content Group"));
  w.Single(fid("TIT2"), "Title");
  w.Single(fid("TIT3"), "Subtitle");
  w.Single(fid("TSST"), "Set subtitle");
  w.Single(fid("TALB"), "Album");
  w.Single(fid("TSRC"), "ISRC");
  w.Single(fid("TENC"), "Encoded by");
  w.Single(fid("TCOP"), "Copyright");
  w.Multi(fid("TPUB"), "Label");
  w.Single(fid("TOWN"), "File owner/licensee");
  w.Single(fid("TRSN"), "Internet radio station name");
  w.Single(fid("TRSO"), "Internet radio station owner");
  w.Single(fid("TSSE"), "Encoder Settings");
  w.Single(fid("TBPM"), "BPM");
  w.Single(fid("TMED"), "Source");
  w.Single(fid("TKEY"), "Initial key");
  w.Single(fid("TSOT"), "Title Sort");
  w.Multi(fid("TSOP"), "Artist Sort");
  w.Single(fid("TSOA"), "Album Sort");
  w.Multi(fid("TSO2"), "Album Artist Sort");
  w.Multi(fid("TSOC"), "ComposerSort");
  w.Single(fid("GRP1"), "iTunes Grouping");
  w.Single(fid("TLEN"), "Length");
  w.Multi(fid("TLAN"), "Language(s)");
  // Only a single text fits; with several values the field stays and becomes user texts.
  if (auto* lyricsValues = w.Find("Lyrics"); lyricsValues && lyricsValues->size() == 1) {
    frame f(fid("USLT"));
    f.setText(std::string(), encoding);
    f.appendText((*lyricsValues)[0]);
    t.frames.push_back(std::move(f));
    w.Consume("Lyrics");
  }
  if (auto* genres = w.Find("Genre")) {
    std::vector<std::string> values;
    // A leading parenthesis is doubled because GenreRule takes a single one for a reference:
    // "(Live)" is stored as "((Live)" and read back as "(Live)".
    for (const std::string& g : *genres) values.push_back(!g.empty() && g[0] == '(' ? "(" + g : g);
    if (t.version >= 4) {
      w.Text(fid("TCON"), values);
    } else {
      std::string joined;
      for (size_t i = 0; i < values.size(); ++i) joined += (i ? ";" : "") + values[i];
      w.Text(fid("TCON"), {joined});
    }
    w.Consume("Genre");
  }
  w.Url(fid("WCOM"), "Commercial information");
  w.Url(fid("WCOP"), "Copyright/Legal infromation");
  w.Url(fid("WOAF"), "Official audio file webpage");
  w.Url(fid("WOAR"), "Official artist/performer webpage");
  w.Url(fid("WOAS"), "Official audio source webpage");
  w.Url(fid("WORS"), "Official internet radio station homepage");
  w.Url(fid("WPAY"), "Payment");
  w.Url(fid("WPUB"), "Official publisher webpage");
  w.Single(fid("TCMP"), "Compilation");
  // The identifiers here mirror CheckStrictVersion: writing one in the wrong version would make
  // the next strict reading reject it. In 2.3 the involved people and musician credits have no
  // frame here and end as user texts.
  if (t.version >= 4) {
    w.Date(fid("TDRC"), "Year");
    w.Date(fid("TDOR"), "Original release year");
    w.Multi(fid("TIPL"), "Involved People");
    w.Multi(fid("TMCL"), "Musician Credits");
  } else {
    WriteYear23(w, options.lenientYear);
    if (auto* original = w.Find("Original release year");
        original && original->size() == 1 && MatchesForm((*original)[0], "####")) {
      w.Latin(fid("TORY"), (*original)[0]);
      w.Consume("Original release year");
    }
    w.Single(fid("TRDA"), "Recording dates");
  }
  w.Date(fid("TDRL"), "Release date");
  for (const auto& [id, fieldName] : {std::pair<const char*, const char*>{"TRCK", "Track"}, {"TPOS", "Disc"}}) {
    if (auto* values = w.Find(fieldName)) {
      // Only the first value is written, just as kFirst reads only the first string.
      w.Latin(fid(id), values->empty() ? std::string() : (*values)[0]);
      w.Consume(fieldName);
    }
  }
  w.Multi(fid("TOPE"), "Original artist(s)/performer(s)");
  w.Multi(fid("TOAL"), "Original album/movie/show title");
  w.Multi(fid("TPE1"), "Artist");
  w.Multi(fid("TPE2"), name("TPE2", "Album Artist"));
  w.Multi(fid("TPE3"), "Conductor");
  w.Multi(fid("TPE4"), "Interpreted, remixed, or otherwise modified by");
  w.Multi(fid("TCOM"), "Composer");
  w.Multi(fid("TEXT"), "Lyricist/Text writer");
  // With skipRating the field is not consumed, so WriteRemaining stores it as a user text named
  // "Rating".
  if (!options.skipRating) {
    if (auto* rating = w.Find("Rating"); rating && rating->size() == 1) {
      const std::string& v = (*rating)[0];
      size_t i = 0;
      while (i < v.size() && v[i] == ' ') ++i;
      int number = 0;
      bool digits = false;
      // The limit of 100 stops a long number before it can overflow. Leading blanks and any text
      // after the digits are ignored, so " 7 stars" counts as 7.
      while (i < v.size() && IsDigit(v[i]) && number < 100) {
        number = number * 10 + (v[i++] - '0');
        digits = true;
      }
      if (digits && number >= 1 && number <= 9) {
        static const char kPlayer[] = "Windows Media Player 9 Series";
        frame f(fid("POPM"));
        // sizeof includes the terminating zero, which ReadRating searches for to find the rating
        // byte.
        f.data.assign(kPlayer, kPlayer + sizeof kPlayer);
        // Rating 7 is stored as 196, which ReadRating maps back to 7. The four zero bytes that
        // follow are the play counter.
        f.data.push_back(kRatingScale[number]);
        f.data.insert(f.data.end(), 4, 0);
        t.frames.push_back(std::move(f));
        w.Consume("Rating");
      }
    }
  }
  // A copy is needed because the loop erases names from fields while walking through them. When it
  // ends, fields is empty.
  const fieldMap rest = fields;
  for (const auto& [restName, values] : rest) {
    WriteRemaining(w, restName, values);
    fields.erase(restName);
  }
  // Done last, so that the kept frames stand in front of all the new ones.
  t.frames.splice(t.frames.begin(), keep);
}

// Asks for UTF-8, but a tag that is not 2.4 still gets encoding 1, because writeFields lowers it
// after settling the version.
void writeFieldsUtf8(tag& t, fieldMap& fields) {
  writeOptions options;
  options.encoding = 3;
  writeFields(t, fields, options);
}

}  // namespace id3parser
