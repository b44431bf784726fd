#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// The ID3v2 reader and writer (versions 2.2, 2.3 and 2.4 read; 2.3 and 2.4 written). It
// works on bytes only: a tag becomes an ordered list of frames with typed access to their
// text, URL and picture content, and a frame list renders back into a tag with header,
// padding and size alignment. Files, tag collections and settings belong to TagID3v2.
// Every failure is an exception with a fixed text.
namespace id3parser {

struct parseError : std::runtime_error {
  parseError() : std::runtime_error("ID3v2 parse error") {}
};
struct writeError : std::runtime_error {
  writeError() : std::runtime_error("ID3v2 write error") {}
};
struct notSeekableError : std::runtime_error {
  notSeekableError() : std::runtime_error("Not seekable") {}
};

// One frame is never taken larger than this, whatever its header says.
constexpr uint64_t kMaxFrameSize = 0x4000000;  // 64 MiB

// The four identifier characters, the first in the most significant byte.
constexpr uint32_t fid(const char* id) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(id[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 8) | static_cast<uint8_t>(id[3]);
}

// --- input streams ---
class streamIn {
 public:
  virtual ~streamIn() = default;
  // Up to n bytes; fewer only at the end of the data. A null buffer skips.
  virtual size_t read(void* buffer, size_t n) = 0;
  virtual size_t skip(size_t n) = 0;
  void readExact(void* buffer, size_t n);
  void skipExact(size_t n);
  virtual uint64_t tell() = 0;
  virtual void seek(uint64_t position) = 0;
};

// A 16 KB cache in front of another stream; larger reads that miss it go straight through.
class streamInCache : public streamIn {
 public:
  static constexpr size_t kSize = 0x4000;
  explicit streamInCache(streamIn& inner) : Inner(inner), Cache(kSize) {}
  size_t read(void* buffer, size_t n) override;
  size_t skip(size_t n) override { return read(nullptr, n); }
  uint64_t tell() override { return Inner.tell() - (Fill - Pos); }
  void seek(uint64_t position) override {
    Inner.seek(position);
    Fill = Pos = 0;
  }

 private:
  streamIn& Inner;
  std::vector<uint8_t> Cache;
  size_t Fill = 0;
  size_t Pos = 0;
};

class streamInMem : public streamIn {
 public:
  streamInMem(const void* base, size_t size) : Base(static_cast<const uint8_t*>(base)), Size(size) {}
  size_t read(void* buffer, size_t n) override;
  size_t skip(size_t n) override { return read(nullptr, n); }
  uint64_t tell() override { return Pos; }
  void seek(uint64_t position) override;

 private:
  const uint8_t* Base;
  size_t Size;
  size_t Pos = 0;
};

// Lets at most total bytes of the inner stream through.
class streamLimited : public streamIn {
 public:
  streamLimited(streamIn& inner, uint64_t total) : Inner(inner), Total(total), Remaining(total) {}
  size_t read(void* buffer, size_t n) override;
  size_t skip(size_t n) override;
  uint64_t tell() override { return Total - Remaining; }
  void seek(uint64_t position) override;
  uint64_t remaining() const { return Remaining; }

 private:
  streamIn& Inner;
  uint64_t Total;
  uint64_t Remaining;
};

// Removes unsynchronisation: 0xFF 0x00 reads as 0xFF.
class streamFixSync : public streamIn {
 public:
  explicit streamFixSync(streamIn& inner) : Inner(inner) {}
  size_t read(void* buffer, size_t n) override;
  size_t skip(size_t n) override { return read(nullptr, n); }
  uint64_t tell() override { throw notSeekableError(); }
  void seek(uint64_t) override { throw notSeekableError(); }

 private:
  bool next(uint8_t& out);
  streamIn& Inner;
  uint8_t Pending = 0;
  bool HasPending = false;
};

class streamOut {
 public:
  virtual ~streamOut() = default;
  virtual void write(const void* bytes, size_t n) = 0;
  // What the writes will come to, when known beforehand.
  virtual void reserve(size_t) {}
};

class streamOutBuffer : public streamOut {
 public:
  void write(const void* bytes, size_t n) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    Data.insert(Data.end(), p, p + n);
  }
  void reserve(size_t n) override { Data.reserve(Data.size() + n); }
  std::vector<uint8_t> Data;
};

// Asked before a frame is stored; false skips it.
class parseCallback {
 public:
  virtual ~parseCallback() = default;
  virtual bool acceptFrame(uint32_t identifier) = 0;
};
class acceptAll : public parseCallback {
 public:
  bool acceptFrame(uint32_t) override { return true; }
};

class FIDFilter {
 public:
  virtual ~FIDFilter() = default;
  virtual bool match(uint32_t identifier) const = 0;
};
class FIDFilterAny : public FIDFilter {
 public:
  bool match(uint32_t) const override { return true; }
};
class FIDFilterOne : public FIDFilter {
 public:
  explicit FIDFilterOne(uint32_t identifier) : Identifier(identifier) {}
  bool match(uint32_t identifier) const override { return identifier == Identifier; }

 private:
  uint32_t Identifier;
};
class FIDFilter23date : public FIDFilter {
 public:
  bool match(uint32_t identifier) const override { return identifier == fid("TDAT") || identifier == fid("TYER"); }
};

struct pictureLayout {
  int type = 0;
  size_t mimeStart = 0, mimeLength = 0;
  size_t descriptionStart = 0, descriptionLength = 0;
  size_t dataStart = 0, dataLength = 0;
};

// One frame: its identifier and its body as stored (without header, unsynchronisation
// or data-length indicator). Text frames begin with their encoding byte: 0 Windows-1252,
// 1 UTF-16 with byte-order mark, 2 UTF-16 big-endian, 3 UTF-8.
class frame {
 public:
  frame() = default;
  explicit frame(uint32_t identifier) : identifier(identifier) {}

  uint32_t identifier = 0;
  std::vector<uint8_t> data;

  // Strings after the encoding byte (and, for COMM and USLT, the language).
  size_t stringCount() const;
  // String index decoded to UTF-8; past the last string, the empty text.
  std::string getString(size_t index, bool strict = false) const;
  void setText(const std::string& text, int encoding);
  void appendText(const std::string& text);
  void setLatin1Text(const std::string& text);
  std::string getUrl() const;
  void setUrl(const std::string& text);
  std::string getUserUrl() const;
  void setUserUrl(const std::string& description, const std::string& url, int encoding);
  void setBinary(uint8_t prefix, const void* bytes, size_t count, size_t zeros);

  pictureLayout pictureInfo() const;
  int pictureType() const { return pictureInfo().type; }
  std::string pictureDescription() const;
  std::string pictureMime() const;
  void makePicture(int type, const std::string& mime, const std::string& description, const void* bytes,
                   size_t count);

  bool isTextFrame() const { return (identifier >> 24) == 'T'; }
  bool isPlainTextFrame() const { return isTextFrame() && identifier != fid("TXXX"); }
  bool isUserText() const { return identifier == fid("TXXX"); }
  bool isPicture() const { return identifier == fid("APIC"); }
  bool hasLanguage() const { return identifier == fid("COMM") || identifier == fid("USLT"); }
  size_t prefixSize() const { return hasLanguage() ? 4 : 1; }

 private:
  // Decodes bytes [start, end) of the body in the given encoding.
  std::string decode(int encoding, size_t start, size_t end, bool strict) const;
  // The end of the string that starts at start (the position of its terminator, or the
  // body's end) and where the next one starts.
  size_t stringEnd(int encoding, size_t start, size_t& next) const;
};

class tag {
 public:
  std::list<frame> frames;
  // Frame identifier to the field name it is presented under.
  std::map<uint32_t, std::string> overrideNames;
  // 0 when no tag is held, else 2, 3 or 4.
  int version = 0;
  // The version of the last header read, even when its frames then failed: what a
  // damaged tag's surviving frames were read by.
  int headerVersion = 0;

  // Reads one tag at the stream's position. available caps the tag's declared size:
  // a size beyond the bytes the source holds is cut down to them before anything is
  // read or allocated. On an exception the frames read before it stay.
  void parseTag(streamIn& in, parseCallback& callback, uint64_t available = UINT64_MAX);
  void parseMemory(const void* bytes, size_t size, parseCallback& callback);
  void resetTag(int newVersion);
  void renderTag(streamOut& out, uint64_t available, uint32_t maxPadding, uint32_t alignment) const;
  size_t removeFrames(uint32_t identifier);
  void orderPictures();
  void convertFramesToV23();
  bool findItunSmpb(uint64_t& delay, uint64_t& samples) const;
  bool removeComments(const std::string& description);
  bool getComment(const std::string& description, std::string& text) const;

 private:
  // limit is the stream over the tag's bytes: no frame is allocated larger than what
  // it still holds.
  void readFrames22(streamIn& in, parseCallback& callback, const streamLimited& limit);
  void readFrames23(streamIn& in, parseCallback& callback, bool extended, const streamLimited& limit);
  void readFrames24(streamIn& in, parseCallback& callback, bool extended, const streamLimited& limit);
};

// "TT2" to "TIT2" and the rest of the 2.2 table; 0 for an identifier outside it.
uint32_t convertV22Identifier(const uint8_t* id3);
// The four characters of an identifier as text.
std::string identifierText(uint32_t identifier);

}  // namespace id3parser
