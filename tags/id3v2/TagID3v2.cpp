#include <algorithm>
#include "tags/id3v2/TagID3v2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/files/XFile.h"
#include "foundation/files/XFileImage.h"
#include "foundation/files/XFileRegionWrite.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/text/XNativePath.h"
#include "tags/id3v2/ID3v2Fields.h"
#include "tags/id3v2/ID3v2TextCodes.h"
#include "tags/id3v2/ID3v2Parser.h"
#include "tags/VorbisPicture.h"

namespace {

constexpr uint64_t kCopyChunk = 1 << 20;

// Artist and group names that hold a "/" of their own: a 2.3 tag's "TPE1" 'AC/DC' must
// not come back as the two artists 'AC' and 'DC'. Compared without blanks, ignoring case.
constexpr const char* kSlashNames[] = {
    "AC/DC", "+/-", "24/7", "Love/Hate", "DD/MM/YYYY", "Analogue I/O", "Black Forest/Black Sea", "M/A/R/R/S",
    "To/Die/For", "Yamantaka // Sonic Titan", "Au/Ra", "Ashes/Ashes", "Big Brother & the Holding Company/Janis",
    "Body/Head", "Boys/Girls", "Brother/Sister", "Cindy/Lou", "Cut/Copy", "D/R/U/G/S", "Dirt/Nap", "F/i",
    "Fire/Fly", "G/Host", "Helium/Neon", "Hoobastank/Tank", "I/O", "Ice/Ice", "Kill/Hurt", "Leng/Tch'e",
    "Lost/Found", "Love/Hate/Love", "Low/Lights", "Mos/Def", "Nihil/Naught", "Now/Here", "On/Off", "Ota/Ito",
    "P/M", "Pig/Dog", "Re/Mixed", "S/S/S", "Sun/Moon", "Tegan/Sara", "Time/Space", "Up/Down", "Us/Them",
    "V/A", "Vanity/Vexation", "Void/Star", "We/Are", "Wild/Child", "X/Y", "Yes/No", "Zero/One"};

std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') continue;
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// An item value of values split by carriage returns that is really one slash name gets
// its slashes back.
void RepairSlashName(STInternalTag* item) {
  if (!item) return;
  const std::string value = Squeeze(XStr(item->Value).GetUTF8());
  if (value.find('\r') == std::string::npos) return;
  for (const char* name : kSlashNames) {
    std::string candidate = Squeeze(name);
    for (char& c : candidate) {
      if (c == '/') c = '\r';
    }
    if (candidate == value) {
      for (int i = 0; i < item->Value.Length(); ++i) {
        if (item->Value.p[i] == L'\r') item->Value.p[i] = L'/';
      }
      return;
    }
  }
}

std::string Utf8(const XStr& text) {
  XStr copy(text);
  return std::string(copy.GetUTF8());
}

XStr Wide(const std::string& text) { return XStr::FromUTF8(text.data(), text.size()); }

bool SameName(const wchar_t* a, const wchar_t* b) { return XStr::CompareStatic(a, b, 0, true) == 0; }

// Fields that hold one value even when it has carriage returns in it (the conversion
// engine keeps the same list; the tag library sits below it and cannot ask it).
bool TagFieldIsSingleValueName(const wchar_t* name) {
  static constexpr const wchar_t* kSingleValued[] = {
      L"album", L"album sort", L"subtitle", L"set subtitle", L"encoded by", L"label", L"encoder settings",
      L"tempo", L"source", L"initial key", L"contact", L"copyright", L"title", L"comment", L"title sort",
      L"length", L"year", L"original release year", L"release date", L"recording dates", L"description",
      L"CUESHEET", L"EACLOG",
  };
  for (const wchar_t* single : kSingleValued) {
    if (SameName(name, single)) return true;
  }
  return XStr(name).Find(L"lyrics", 1, true) != 0;
}

// The file as the parser's input: reads at a position of its own from the tag start,
// through the file's image when there is one.
class FileStream : public id3parser::streamIn {
 public:
  FileStream(int fd, int64_t start, const XFileImage* image) : Fd(fd), Start(start), Image(image) {}
  size_t read(void* buffer, size_t n) override {
    if (!buffer) return skip(n);
    auto* out = static_cast<uint8_t*>(buffer);
    if (Image) {
      bool failed = false;
      const auto got = static_cast<size_t>(Image->ReadAt(Start + static_cast<int64_t>(Pos), out, n, &failed));
      if (failed) Failed = true;
      Pos += got;
      return got;
    }
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::pread(Fd, out + done, n - done, Start + static_cast<int64_t>(Pos));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        Failed = true;
        XFile::NoteReadFailure();
      }
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      Pos += static_cast<uint64_t>(got);
    }
    return done;
  }
  size_t skip(size_t n) override {
    uint8_t scratch[1024];
    size_t done = 0;
    while (done < n) {
      const size_t want = n - done < sizeof scratch ? n - done : sizeof scratch;
      const size_t got = read(scratch, want);
      done += got;
      if (got < want) break;
    }
    return done;
  }
  uint64_t tell() override { return Pos; }
  void seek(uint64_t position) override { Pos = position; }
  // A read failed (an I/O error, not the end of the file): what the parser saw is not
  // what the file holds.
  bool Failed = false;

 private:
  int Fd;
  int64_t Start;
  const XFileImage* Image;
  uint64_t Pos = 0;
};

bool PReadAll(int fd, int64_t offset, void* buffer, uint64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pread(fd, out, static_cast<size_t>(count > kCopyChunk ? kCopyChunk : count), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) XFile::NoteReadFailure();
    if (n <= 0) return false;
    out += n;
    offset += n;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool PWriteAll(int fd, int64_t offset, const void* bytes, uint64_t count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, in, static_cast<size_t>(count > kCopyChunk ? kCopyChunk : count), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in += n;
    offset += n;
    count -= static_cast<uint64_t>(n);
  }
  return true;
}

bool CopyRange(int from, int64_t fromOffset, int to, int64_t toOffset, uint64_t count, std::vector<uint8_t>& chunk) {
  while (count > 0) {
    const uint64_t want = std::min<uint64_t>(count, chunk.size());
    if (!PReadAll(from, fromOffset, chunk.data(), want) || !PWriteAll(to, toOffset, chunk.data(), want)) return false;
    fromOffset += static_cast<int64_t>(want);
    toOffset += static_cast<int64_t>(want);
    count -= want;
  }
  return true;
}

// The path the descriptor's file has now, checked against the descriptor so that a file
// renamed or deleted meanwhile is never replaced by mistake.
bool PathOf(int fd, const struct stat& open, XStr& path) {
  const XStr link = XFile::GetLinkTarget((XStr(L"/proc/self/fd/") + XStr(fd)).p);
  if (link.IsEmpty() || link.p[0] != L'/') return false;
  struct stat named;
  if (::stat(XNativePath::Encode(link.p).c_str(), &named) != 0) return false;
  if (named.st_dev != open.st_dev || named.st_ino != open.st_ino || !S_ISREG(named.st_mode)) return false;
  path = link;
  return true;
}

bool Writable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ((flags & O_ACCMODE) == O_RDWR || (flags & O_ACCMODE) == O_WRONLY);
}

// Frames marked UTF-8 (text, comment, lyrics) whose strings are not: their values are
// read whole with the bytes that are not UTF-8 as Windows-1252, and the reader says so.
int CountMendedFrames(const id3parser::tag& t) {
  int count = 0;
  for (const id3parser::frame& f : t.frames) {
    if (!(f.isTextFrame() || f.hasLanguage()) || f.data.size() <= f.prefixSize() || f.data[0] != 3) continue;
    const uint8_t* bytes = f.data.data();
    bool valid = true;
    for (size_t at = f.prefixSize(); at < f.data.size() && valid;) {
      const void* zero = std::memchr(bytes + at, 0, f.data.size() - at);
      const size_t end = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : f.data.size();
      valid = id3parser::isValidUtf8(bytes + at, end - at);
      at = end + 1;
    }
    if (!valid) ++count;
  }
  return count;
}

}  // namespace

TagID3v2::TagID3v2(int fd, int64_t tagOffset) : TagOffset(tagOffset) { File.Adopt(fd); }

TagID3v2::TagID3v2(const XFileImage& image, int64_t tagOffset) : TagOffset(tagOffset) { File.Adopt(image); }

TagID3v2::TagID3v2(const wchar_t* path, bool write, int64_t tagOffset) : TagOffset(tagOffset) {
  File.OpenPath(path, write);
}

void TagID3v2::SetOption(const wchar_t* name) {
  if (!name) return;
  auto is = [name](const wchar_t* option) { return XStr::CompareStatic(name, option, 0, false) == 0; };
  if (is(L"ID3v2EncodeUni")) TextEncoding = 1;
  if (is(L"ID3v2EncodeUTF8")) TextEncoding = 2;
  if (is(L"ID3v2WriteV22")) VersionOption = 0;
  if (is(L"ID3v2WriteV221")) VersionOption = 1;
  if (is(L"ID3v2WriteV24")) VersionOption = 3;
  if (is(L"WriteFullDateInYearTag")) FullDateInYear = true;
  if (is(L"WriteStrictYearDate")) StrictYearDate = true;
  if (is(L"TPE2Orchestra")) SetOverrideName(L"TPE2", L"Orchestra");
  if (is(L"TIT1Style")) SetOverrideName(L"TIT1", L"Style");
}

XStr TagID3v2::GetTagType() { return XStr(L"ID3v2"); }

void TagID3v2::SetOverrideName(const wchar_t* identifier, const wchar_t* fieldName) {
  if (!identifier || !fieldName) return;
  OverrideNames.SetTag(identifier, fieldName);
}

bool TagID3v2::IsSlashName(const wchar_t* text) {
  const std::string value = Squeeze(XStr(text).GetUTF8());
  for (const char* name : kSlashNames)
    if (Squeeze(name) == value) return true;
  return false;
}

bool TagID3v2::ParseOverrideOption(STID3v2Overrides& overrides, const wchar_t* name, int64_t choice) {
  if (!name) return false;
  const int32_t mode = choice <= 0 ? STID3v2Overrides::Default : STID3v2Overrides::Override;
  if (XStr::CompareStatic(name, L"TPE2OptionOverride", 0, false) == 0) {
    overrides.TPE2Mode = mode;
    return true;
  }
  if (XStr::CompareStatic(name, L"TIT1OptionOverride", 0, false) == 0) {
    overrides.TIT1Mode = mode;
    return true;
  }
  return false;
}

void TagID3v2::ApplyOverrideOptions(TagID3v2& tag, const STID3v2Overrides& overrides) {
  if (overrides.TPE2Mode == STID3v2Overrides::Override) tag.SetOption(L"TPE2Orchestra");
  if (overrides.TIT1Mode == STID3v2Overrides::Override) tag.SetOption(L"TIT1Style");
}

uint64_t TagID3v2::GetTagSize() {
  if (!File.IsOpen() || TagOffset < 0) return 0;
  uint8_t header[10];
  if (!File.ReadAt(TagOffset, header, sizeof header)) return 0;
  if (std::memcmp(header, "ID3", 3) != 0 || (header[5] & 0x0F) != 0) return 0;
  uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (header[i] & 0x80) return 0;
    size = (size << 7) | header[i];
  }
  size += 10;
  if (header[5] & 0x10) size += 10;
  return size;
}

bool TagID3v2::HasTag() { return GetTagSize() != 0; }

void TagID3v2::CopyOverrides(id3parser::tag& t) {
  t.overrideNames.clear();
  for (int64_t i = 0; i < OverrideNames.Count(); ++i) {
    const STInternalTag* item = OverrideNames.GetAt(i);
    const std::string id = Utf8(item->Name);
    if (id.size() != 4) continue;
    const char chars[5] = {id[0], id[1], id[2], id[3], 0};
    t.overrideNames[id3parser::fid(chars)] = Utf8(item->Value);
  }
}

bool TagID3v2::ReadOldTag(id3parser::tag& t, bool* readFailed) {
  t.resetTag(0);
  if (readFailed) *readFailed = false;
  if (!File.IsOpen() || TagOffset < 0) return false;
  const int64_t size = File.Size();
  if (size < TagOffset) return false;
  FileStream file(File.File.Fd, TagOffset, File.ReadImage());
  id3parser::streamInCache cache(file);
  id3parser::acceptAll callback;
  try {
    // The tag is never taken larger than what the file holds from its start on.
    t.parseTag(cache, callback, static_cast<uint64_t>(size - TagOffset));
    if (file.Failed) {
      if (readFailed) *readFailed = true;
      t.resetTag(0);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    if (file.Failed) {
      if (readFailed) *readFailed = true;
      t.resetTag(0);
      return false;
    }
    // A tag damaged part way keeps the frames that came before the damage.
    if (t.headerVersion != 0 && !t.frames.empty()) {
      t.version = t.headerVersion;
      return true;
    }
    t.resetTag(0);
    return false;
  }
}

bool TagID3v2::ReadTags(NTag& tags, bool addVersion) {
  tags.Tags.DeleteAll();
  Mended = 0;
  id3parser::tag t;
  CopyOverrides(t);
  if (!ReadOldTag(t)) return true;
  Mended = CountMendedFrames(t);
  id3parser::fieldMap fields;
  id3parser::readFields(t, fields);
  if (addVersion) tags.AddTag(L"TagVersion", XStr::PrintFStatic(L"ID3v2.%i", t.version).p);
  for (const auto& [name, values] : fields) {
    if (!name.empty() && name[0] == '_') continue;
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? "\r" : "") + values[i];
    tags.AddTag(Wide(name).p, Wide(joined).p);
  }
  int pictures = 0;
  for (const id3parser::frame& f : t.frames) {
    if (!f.isPicture()) continue;
    try {
      const id3parser::pictureLayout layout = f.pictureInfo();
      const std::string description = f.pictureDescription();
      XStr typeName = NTag::AlbumArtTypeName(layout.type);
      if (typeName.IsEmpty()) typeName = L"_Undefined";
      XStr name = XStr::PrintFStatic(L"_albumart_%i", ++pictures);
      name += typeName;
      if (!description.empty()) {
        name += L"<subdesc>";
        name += Wide(description);
      }
      tags.AddTagData(name.p, f.data.data() + layout.dataStart, layout.dataLength);
    } catch (const id3parser::parseError&) {
    }
  }
  for (const id3parser::frame& f : t.frames) {
    if (f.identifier == id3parser::fid("MCDI")) {
      tags.AddTagData(L"_cdtoc", f.data.data(), f.data.size());
      break;
    }
  }
  RepairSlashName(tags.FindTag(L"Artist"));
  RepairSlashName(tags.FindTag(L"Album Artist"));
  return true;
}

bool TagID3v2::WriteTags(const NTag& tags, bool flag) {
  if (!File.IsOpen() || TagOffset < 0) return false;
  uint64_t oldLength = GetTagSize();
  if (File.HadReadError()) return false;
  if (SizeAlignment == 2 && (oldLength & 1)) ++oldLength;

  std::vector<uint8_t> rendered;
  try {
    id3parser::tag t;
    CopyOverrides(t);
    bool readFailed = false;
    if (oldLength == 0 || !ReadOldTag(t, &readFailed)) {
      if (readFailed) return false;
      CopyOverrides(t);
      t.resetTag(VersionOption == 3 ? 4 : 3);
    }
    id3parser::fieldMap fields;
    id3parser::readFields(t, fields);
    // The version setting reaches every tag written, also one already in the file (lame
    // writes 2.3): with 2.4 chosen, a 2.3 or 2.2 tag is written anew as 2.4 from what it
    // was read as. A 2.4 tag stays 2.4 under the 2.3 setting, since 2.3 holds less.
    if (VersionOption == 3 && t.version != 4) {
      if (t.version != 3) t.convertFramesToV23();
      t.version = 4;
    }

    for (int64_t i = 0; i < tags.Count(); ++i) {
      const STInternalTag* item = tags.GetAt(i);
      if (item->Name.IsEmpty() || item->Name.p[0] == L'_') continue;
      std::string name = Utf8(item->Name);
      if (SameName(item->Name.p, L"content group description")) name = "style";
      if (SameName(item->Name.p, L"ITUNNORM")) name = "COMMENT ITUNNORM";
      if (flag || item->Value.IsEmpty()) {
        fields.erase(name);
        continue;
      }
      auto it = fields.find(name);
      if (it == fields.end()) it = fields.emplace(name, std::vector<std::string>()).first;
      std::vector<std::string>& values = it->second;
      values.clear();
      const std::string value = Utf8(item->Value);
      if (SameName(Wide(name).p, L"year") && !FullDateInYear && !StrictYearDate) {
        size_t p = 0;
        while (p < value.size() && value[p] == ' ') ++p;
        bool negative = false;
        if (p < value.size() && (value[p] == '-' || value[p] == '+')) negative = value[p++] == '-';
        int64_t number = 0;
        while (p < value.size() && value[p] >= '0' && value[p] <= '9' && number < 100000000)
          number = number * 10 + (value[p++] - '0');
        values.push_back(std::to_string(negative ? -number : number));
      } else if (TagFieldIsSingleValueName(Wide(name).p)) {
        values.push_back(value);
      } else {
        size_t start = 0;
        for (;;) {
          const size_t cr = value.find('\r', start);
          values.push_back(value.substr(start, cr == std::string::npos ? std::string::npos : cr - start));
          if (cr == std::string::npos) break;
          start = cr + 1;
        }
      }
    }
    if (auto comments = fields.find("comments"); comments != fields.end()) {
      const std::vector<std::string> moved = comments->second;
      fields.erase(comments);
      auto& comment = fields["comment"];
      comment.insert(comment.end(), moved.begin(), moved.end());
    }
    id3parser::writeOptions options;
    options.encoding = TextEncoding == 0 ? 0 : TextEncoding == 2 ? 3 : 1;
    options.lenientYear = !StrictYearDate;
    options.skipRating = false;
    id3parser::writeFields(t, fields, options);

    // Pictures: the types the collection names replace the file's pictures of those types.
    std::vector<int> types;
    for (int64_t i = 0; i < tags.Count(); ++i) {
      const STInternalTag* item = tags.GetAt(i);
      if (XStr::CompareStatic(item->Name.p, L"_albumart_", 10, true) != 0) continue;
      XStr typeName, description;
      NTag::SplitAlbumArtName(item->Name.p, typeName, description);
      types.push_back(typeName.IsEmpty() || SameName(typeName.p, L"Undefined")
                          ? 0
                          : NTag::AlbumArtTypeFromName(typeName.p));
    }
    if (!types.empty()) {
      t.frames.remove_if([&types](const id3parser::frame& f) {
        if (!f.isPicture()) return false;
        try {
          const int type = f.pictureType();
          for (int wanted : types) {
            if (wanted == type) return true;
          }
          return false;
        } catch (const id3parser::parseError&) {
          return true;
        }
      });
      for (int64_t i = 0; !flag && i < tags.Count(); ++i) {
        const STInternalTag* item = tags.GetAt(i);
        if (XStr::CompareStatic(item->Name.p, L"_albumart_", 10, true) != 0 || item->Data.used == 0) continue;
        XStr typeName, description;
        NTag::SplitAlbumArtName(item->Name.p, typeName, description);
        const int type = typeName.IsEmpty() || SameName(typeName.p, L"Undefined")
                             ? 0
                             : NTag::AlbumArtTypeFromName(typeName.p);
        const uint8_t* data = item->Data.data;
        // What the picture is, by its bytes; bytes of no type known here are said to be
        // just that, never taken for a JPEG.
        const char* mime = VorbisPicture::MimeTypeOf(data, item->Data.used);
        if (*mime == 0) mime = "application/octet-stream";
        id3parser::frame f;
        f.makePicture(type, mime, Utf8(description), data, static_cast<size_t>(item->Data.used));
        t.frames.push_back(std::move(f));
      }
    }
    // The first "_cdtoc" item, looked up without a copy of the collection (its pictures).
    const STInternalTag* cdtoc = nullptr;
    for (int64_t i = 0; cdtoc == nullptr && i < tags.Count(); ++i) {
      if (SameName(tags.GetAt(i)->Name.p, L"_cdtoc")) cdtoc = tags.GetAt(i);
    }
    if (cdtoc != nullptr) {
      t.removeFrames(id3parser::fid("MCDI"));
      if (cdtoc->Data.used != 0) {
        id3parser::frame f(id3parser::fid("MCDI"));
        f.data.assign(cdtoc->Data.data, cdtoc->Data.data + cdtoc->Data.used);
        t.frames.push_back(std::move(f));
      }
    }
    t.orderPictures();
    id3parser::streamOutBuffer out;
    t.renderTag(out, oldLength, MaxPadding, SizeAlignment);
    rendered.swap(out.Data);
  } catch (const std::exception&) {
    return false;
  }
  return Splice(oldLength, rendered.data(), rendered.size());
}

bool TagID3v2::Splice(uint64_t oldLength, const uint8_t* bytes, uint64_t count) {
  // What is written would not show in the image read through.
  if (File.ReadImage()) return false;
  const int64_t size = File.Size();
  if (size < 0 || TagOffset > size || !Writable(File.File.Fd)) return false;
  // A tag that claims more than the file holds ends with the file.
  const uint64_t held = static_cast<uint64_t>(size - TagOffset);
  if (oldLength > held) oldLength = held;
  const int fd = File.File.Fd;
  // A tag of the same length is written in place when what changes lies within one page
  // (one write the kernel makes as a whole): a process killed in the middle of a longer
  // write would leave frames half old and half new.
  if (oldLength == count) {
    if (count == 0) return true;
    const XFileRegionWrite::Result result =
        XFileRegionWrite::Replace(fd, static_cast<uint64_t>(TagOffset), bytes, count, {});
    if (result != XFileRegionWrite::kNotInPlace) return result == XFileRegionWrite::kWritten;
  }

  // Any other change is written beside the old file and renamed over it, so a crash, a
  // kill or a full disk leaves the old file whole.
  struct stat open;
  if (::fstat(fd, &open) != 0) return false;
  XStr path;
  if (!PathOf(fd, open, path)) return false;
  XFileRewrite rewrite;
  rewrite.CommitOnFinish = false;
  if (!rewrite.Begin(path.p)) return false;
  if (::fchmod(rewrite.Fd, open.st_mode & 07777) != 0) return false;
  if (open.st_uid != ::geteuid() || open.st_gid != ::getegid()) {
    if (::fchown(rewrite.Fd, open.st_uid, open.st_gid) != 0 && ::geteuid() == 0) return false;
  }
  const int64_t restStart = TagOffset + static_cast<int64_t>(oldLength);
  // The copy buffer is no larger than the longest range it copies: most tags sit in small
  // files (or in front of a small rest), and a megabyte touched for ten bytes costs more
  // than the copy.
  const uint64_t longest = std::max<uint64_t>(static_cast<uint64_t>(TagOffset),
                                              static_cast<uint64_t>(size - restStart));
  std::vector<uint8_t> chunk(static_cast<size_t>(std::clamp<uint64_t>(longest, 1, kCopyChunk)));
  if (!CopyRange(fd, 0, rewrite.Fd, 0, static_cast<uint64_t>(TagOffset), chunk)) return false;
  if (count && !PWriteAll(rewrite.Fd, TagOffset, bytes, count)) return false;
  if (!CopyRange(fd, restStart, rewrite.Fd, TagOffset + static_cast<int64_t>(count),
                 static_cast<uint64_t>(size - restStart), chunk))
    return false;

  // A second descriptor on the new file outlives the commit, which closes the first; the
  // caller's descriptor is then moved onto the new file.
  const int kept = ::fcntl(rewrite.Fd, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return false;
  if (!rewrite.Commit()) {
    ::close(kept);
    return false;
  }
  const int fdFlags = ::fcntl(fd, F_GETFD);
  const int moved = ::dup3(kept, fd, (fdFlags >= 0 && (fdFlags & FD_CLOEXEC)) ? O_CLOEXEC : 0);
  if (moved < 0 && File.File.OwnsFd) {
    File.File.Close();
    File.File.Attach(kept);
    File.File.OwnsFd = true;
    return true;
  }
  ::close(kept);
  return true;
}

bool TagID3v2::RemoveTag() {
  uint64_t length = GetTagSize();
  if (length == 0 || File.HadReadError()) return false;
  if (SizeAlignment == 2 && (length & 1)) ++length;
  return Splice(length, nullptr, 0);
}

bool TagID3v2::DeleteATag(const wchar_t* name) {
  if (!name) return false;
  NTag one;
  one.AddTag(name, L"");
  return WriteTags(one, true);
}
