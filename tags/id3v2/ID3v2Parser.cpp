/*
 * Turns the bytes of a tag into a list of frames and back. parseTag checks the header, caps the
 * size with a streamLimited and hands the rest to the reader for that version, with a
 * streamFixSync on top where a 2.2 or 2.3 tag is unsynchronised; a 2.4 reading that fails is
 * repeated as 2.3. renderTag measures the frames first and then writes them, so both passes must
 * agree on each size. The other tag methods search or rework the list.
 */
#include "tags/id3v2/ID3v2Parser.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace id3parser {

namespace {

struct V22Pair {
  char from[4];
  char to[5];
};
constexpr V22Pair kV22Table[] = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TLA", "TLAN"}, {"TCO", "TCON"}, {"TAL", "TALB"},
    {"TRK", "TRCK"}, {"TRC", "TSRC"}, {"TYE", "TYER"}, {"TBP", "TBPM"}, {"TCR", "TCOP"}, {"TPB", "TPUB"},
    {"TEN", "TENC"}, {"TSS", "TSSE"}, {"TOA", "TOPE"}, {"TXX", "TXXX"}, {"TPA", "TPOS"}, {"WAF", "WOAF"},
    {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCP", "WCOP"}, {"WCM", "WCOM"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
    {"COM", "COMM"}, {"PIC", "APIC"}, {"TCP", "TCMP"},
};

uint32_t ReadBE(const uint8_t* p, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) v = (v << 8) | p[i];
  return v;
}

// Each byte carries seven bits: 00 00 02 01 is 2 * 128 + 1 = 257. A set top bit is refused, and in
// readFrames24 that refusal can reveal plain 32-bit sizes, such as 200 stored as 00 00 00 C8.
uint32_t ReadSyncsafe(const uint8_t* p) {
  for (int i = 0; i < 4; ++i) {
    if (p[i] & 0x80) throw parseError();
  }
  return (static_cast<uint32_t>(p[0]) << 21) | (static_cast<uint32_t>(p[1]) << 14) |
         (static_cast<uint32_t>(p[2]) << 7) | p[3];
}

void PutSyncsafe(std::vector<uint8_t>& out, uint64_t v) {
  if (v > 0xFFFFFFF) throw writeError();
  out.push_back(static_cast<uint8_t>((v >> 21) & 0x7F));
  out.push_back(static_cast<uint8_t>((v >> 14) & 0x7F));
  out.push_back(static_cast<uint8_t>((v >> 7) & 0x7F));
  out.push_back(static_cast<uint8_t>(v & 0x7F));
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A frame that claims more than its tag still holds lies about its size: it is refused
// before its body is allocated.
void CheckFrameSize(uint64_t size, const streamLimited& limit) {
  if (size > limit.remaining()) throw parseError();
}

// A version 2.4 frame body needs unsynchronisation when a 0xFF could start a false
// MPEG sync word (0xFF followed by 0xE0 or more) or could join the next frame's first
// byte (a last byte of 0xFF).
bool NeedsUnsync(const std::vector<uint8_t>& body) {
  if (body.empty()) return false;
  if (body.back() == 0xFF) return true;
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] == 0xFF && body[i + 1] >= 0xE0) return true;
  }
  return false;
}

// Reads the four length bytes of an extended header. Some writers set the header's flag
// without writing one: when the four bytes are a frame identifier (capital letters and
// digits) they are taken for the first frame's, and true says so.
bool ReadExtendedLength(streamIn& in, uint8_t* bytes) {
  // The four bytes are consumed either way, so on true the caller has to use them as the start of
  // the first frame's header.
  in.readExact(bytes, 4);
  for (int i = 0; i < 4; ++i) {
    const bool ok = (bytes[i] >= 'A' && bytes[i] <= 'Z') || (bytes[i] >= '0' && bytes[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// --- streams ---

void streamIn::readExact(void* buffer, size_t n) {
  if (read(buffer, n) != n) throw parseError();
}

void streamIn::skipExact(size_t n) {
  if (skip(n) != n) throw parseError();
}

size_t streamInCache::read(void* buffer, size_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    if (Pos < Fill) {
      const size_t take = std::min(n - done, Fill - Pos);
      if (out) std::memcpy(out + done, Cache.data() + Pos, take);
      Pos += take;
      done += take;
      continue;
    }
    // The cache is used up at this point. With a kSize of 16384, a remainder above 8192 goes past
    // it and a short count there is final; a smaller one refills it.
    const size_t rest = n - done;
    if (rest > kSize / 2) {
      const size_t got = out ? Inner.read(out + done, rest) : Inner.skip(rest);
      return done + got;
    }
    Fill = Inner.read(Cache.data(), kSize);
    Pos = 0;
    if (Fill == 0) break;
  }
  return done;
}

size_t streamInMem::read(void* buffer, size_t n) {
  // Pos never exceeds Size, here or in seek, so the subtraction can't wrap; at the end of the data
  // it gives 0.
  const size_t take = std::min(n, Size - Pos);
  if (buffer && take) std::memcpy(buffer, Base + Pos, take);
  Pos += take;
  return take;
}

void streamInMem::seek(uint64_t position) {
  if (position > Size) throw parseError();
  Pos = static_cast<size_t>(position);
}

size_t streamLimited::read(void* buffer, size_t n) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, Remaining));
  const size_t got = Inner.read(buffer, want);
  Remaining -= got;
  return got;
}

size_t streamLimited::skip(size_t n) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, Remaining));
  const size_t got = Inner.skip(want);
  Remaining -= got;
  return got;
}

void streamLimited::seek(uint64_t position) {
  if (position > Total) throw parseError();
  // Inner.tell() - tell() is where this stream began in the inner one: at 60 after 50 bytes read,
  // position 0 goes back to 10. This holds only while the inner stream is moved through this one
  // alone.
  Inner.seek(Inner.tell() + position - tell());
  Remaining = Total - position;
}

bool streamFixSync::next(uint8_t& out) {
  if (HasPending) {
    HasPending = false;
    out = Pending;
    return true;
  }
  uint8_t b;
  if (Inner.read(&b, 1) != 1) return false;
  // The byte after 0xFF decides: 00 is dropped, 01 to DF waits in Pending for the next call, and
  // anything higher can't occur in unsynchronised data and is refused. So FF 00 E0 reads as FF E0.
  // A 0xFF as the last byte has no partner and throws through readExact.
  if (b == 0xFF) {
    uint8_t c;
    Inner.readExact(&c, 1);
    if (c > 0xDF) throw parseError();
    if (c != 0) {
      Pending = c;
      HasPending = true;
    }
  }
  out = b;
  return true;
}

size_t streamFixSync::read(void* buffer, size_t n) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  uint8_t b;
  while (done < n && next(b)) {
    if (out) out[done] = b;
    ++done;
  }
  return done;
}

// --- identifiers ---

uint32_t convertV22Identifier(const uint8_t* id3) {
  for (const V22Pair& pair : kV22Table) {
    if (std::memcmp(pair.from, id3, 3) == 0) return fid(pair.to);
  }
  return 0;
}

std::string identifierText(uint32_t identifier) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(identifier >> (24 - 8 * i));
  return text;
}

// --- reading ---

void tag::parseMemory(const void* bytes, size_t size, parseCallback& callback) {
  streamInMem in(bytes, size);
  parseTag(in, callback, size);
}

void tag::resetTag(int newVersion) {
  frames.clear();
  version = newVersion;
}

// The old content is dropped before the header is checked. version is set only when the frames
// were read to the end, headerVersion as soon as the header is accepted; after a failure version
// is 0, while headerVersion can still tell what was found.
void tag::parseTag(streamIn& in, parseCallback& callback, uint64_t available) {
  frames.clear();
  version = 0;
  headerVersion = 0;
  uint8_t header[10];
  in.readExact(header, 10);
  if (std::memcmp(header, "ID3", 3) != 0) throw parseError();
  const int major = header[3];
  const uint8_t flags = header[5];
  uint64_t size = ReadSyncsafe(header + 6);
  if (major == 2) {
    if (flags & 0x7F) throw parseError();
  } else if (major == 3) {
    if (flags & 0x1F) throw parseError();
  } else if (major == 4) {
    if (flags & 0x0F) throw parseError();
  } else {
    throw parseError();
  }
  // A declared size beyond what the source holds is cut to it before anything else.
  const uint64_t held = available > 10 ? available - 10 : 0;
  size = std::min(size, held);
  headerVersion = major;
  streamLimited limited(in, size);

  if (major == 2 || major == 3) {
    // limited counts bytes as stored, fixed gives them decoded; the readers take both, as the size
    // check needs the count that fixed doesn't offer.
    if (flags & 0x80) {
      streamFixSync fixed(limited);
      if (major == 2)
        readFrames22(fixed, callback, limited);
      else
        readFrames23(fixed, callback, (flags & 0x40) != 0, limited);
    } else if (major == 2) {
      readFrames22(limited, callback, limited);
    } else {
      readFrames23(limited, callback, (flags & 0x40) != 0, limited);
    }
    version = major;
    return;
  }
  // The tag-wide flag 0x80 isn't consulted for 2.4: readFrames24 undoes unsynchronisation frame by
  // frame, by each frame's own format bit 0x02.
  try {
    readFrames24(limited, callback, (flags & 0x40) != 0, limited);
    version = 4;
  } catch (const parseError&) {
    // Many writers put plain 32-bit sizes into tags they call 2.4: read it again that way.
    limited.seek(0);
    std::list<frame> first;
    first.swap(frames);
    try {
      readFrames23(limited, callback, (flags & 0x40) != 0, limited);
    } catch (...) {
      // The 2.4 reading got further in the usual case: its frames are the ones to keep.
      if (frames.size() < first.size()) frames.swap(first);
      throw;
    }
    version = 3;
    headerVersion = 3;
  }
}

void tag::readFrames22(streamIn& in, parseCallback& callback, const streamLimited& limit) {
  for (;;) {
    uint8_t id[3];
    if (in.read(id, 3) < 3 || id[0] == 0) return;
    uint8_t sizeBytes[3];
    in.readExact(sizeBytes, 3);
    const uint32_t size = ReadBE(sizeBytes, 3);
    if (size == 0) continue;
    const uint32_t identifier = convertV22Identifier(id);
    if (identifier == 0 && !callback.acceptFrame(0)) {
      in.skipExact(size);
      continue;
    }
    CheckFrameSize(size, limit);
    frame f(identifier);
    f.data.resize(size);
    in.readExact(f.data.data(), size);
    // A 2.2 picture names its format in three letters where APIC has a zero-terminated MIME type.
    // The body is rewritten so that pictureInfo can read it: 00 "PNG" 03 becomes 00 "image/png" 00
    // 03. The + 1 copies the terminator, and begin() + 4 is the type byte.
    if (identifier == fid("APIC")) {
      if (f.data.size() < 4 || f.data[0] > 1) throw parseError();
      const char* mime = "image/x-unknown";
      if (std::memcmp(&f.data[1], "PNG", 3) == 0)
        mime = "image/png";
      else if (std::memcmp(&f.data[1], "JPG", 3) == 0)
        mime = "image/jpeg";
      else if (std::memcmp(&f.data[1], "GIF", 3) == 0)
        mime = "image/gif";
      std::vector<uint8_t> body;
      body.push_back(f.data[0]);
      body.insert(body.end(), mime, mime + std::strlen(mime) + 1);
      body.insert(body.end(), f.data.begin() + 4, f.data.end());
      f.data.swap(body);
    }
    frames.push_back(std::move(f));
  }
}

void tag::readFrames23(streamIn& in, parseCallback& callback, bool extended, const streamLimited& limit) {
  uint8_t first[4];
  const bool firstFrame = extended && ReadExtendedLength(in, first);
  // A 2.3 extended header's length leaves out its own four bytes, so all of it is still to be
  // skipped; readFrames24 subtracts 4 because a 2.4 length includes them.
  if (extended && !firstFrame) in.skipExact(ReadBE(first, 4));
  bool pending = firstFrame;
  for (;;) {
    uint8_t head[10];
    if (pending) {
      std::memcpy(head, first, 4);
      pending = false;
    } else if (in.read(head, 4) < 4) {
      return;
    }
    if (head[0] == 0) return;
    in.readExact(head + 4, 6);
    const uint32_t size = ReadBE(head + 4, 4);
    if (size >= kMaxFrameSize) throw parseError();
    const uint8_t format = head[9];
    // A zero fourth byte marks a 2.2 identifier in a later tag: 54 54 32 00, "TT2", becomes TIT2.
    // One outside the table becomes 0.
    const uint32_t identifier = head[3] == 0 ? convertV22Identifier(head) : ReadBE(head, 4);
    if (size == 0 || (format & 0x60) || !callback.acceptFrame(identifier)) {
      in.skipExact(size);
      continue;
    }
    frame f(identifier);
    if (format & 0x80) {
      // Compressed frames are passed over: nothing here inflates them.
      if (size < 4) throw parseError();
      in.skipExact(size);
      continue;
    }
    CheckFrameSize(size, limit);
    f.data.resize(size);
    in.readExact(f.data.data(), size);
    frames.push_back(std::move(f));
  }
}

void tag::readFrames24(streamIn& in, parseCallback& callback, bool extended, const streamLimited& limit) {
  uint8_t first[4];
  const bool firstFrame = extended && ReadExtendedLength(in, first);
  if (extended && !firstFrame) {
    const uint32_t size = ReadSyncsafe(first);
    if (size < 6) throw parseError();
    in.skipExact(size - 4);
  }
  bool pending = firstFrame;
  for (;;) {
    uint8_t head[10];
    if (pending) {
      std::memcpy(head, first, 4);
      pending = false;
    } else if (in.read(head, 4) < 4) {
      return;
    }
    if (head[0] == 0) return;
    in.readExact(head + 4, 6);
    uint32_t size = ReadSyncsafe(head + 4);
    if (size >= kMaxFrameSize) throw parseError();
    const uint8_t status = head[8];
    const uint8_t format = head[9];
    const uint32_t identifier = head[3] == 0 ? convertV22Identifier(head) : ReadBE(head, 4);
    if (size == 0 || (status & 0x70) || (format & 0x44) || !callback.acceptFrame(identifier)) {
      in.skipExact(size);
      continue;
    }
    CheckFrameSize(size, limit);
    frame f(identifier);
    // The data-length indicator is part of the frame's size but not of its body. It is skipped
    // before unsynchronisation is undone, matching the order renderTag writes; its value isn't
    // used.
    if (format & 0x01) {
      if (size < 4) throw parseError();
      in.skipExact(4);
      size -= 4;
    }
    if (format & 0x02) {
      streamLimited body(in, size);
      streamFixSync fixed(body);
      // The decoded length isn't known beforehand, so the buffer doubles while reads fill it. With
      // 300 decoded bytes, 256 fill it, it grows to 512, 44 more leave it short, and it is cut to
      // 300. Reading until short also uses up the frame's stored bytes, leaving in at the next
      // frame.
      f.data.resize(256);
      size_t used = 0;
      for (;;) {
        const size_t got = fixed.read(f.data.data() + used, f.data.size() - used);
        used += got;
        if (used < f.data.size()) break;
        if (f.data.size() > SIZE_MAX / 2) throw std::overflow_error("overflow");
        f.data.resize(f.data.size() * 2);
      }
      f.data.resize(used);
    } else {
      f.data.resize(size);
      in.readExact(f.data.data(), size);
    }
    if (format & 0x08) throw parseError();
    frames.push_back(std::move(f));
  }
}

// --- writing ---

namespace {

// Where unsynchronisation puts a zero byte behind a 0xFF of a 2.4 frame body.
bool TakesUnsyncZero(const std::vector<uint8_t>& body, size_t i) {
  // FF 00 takes a zero as well: the reader drops one zero behind each 0xFF, so the body's own
  // would be lost otherwise. NeedsUnsync leaves this case out because FF 00 alone doesn't call for
  // unsynchronisation.
  return body[i] == 0xFF && (i + 1 == body.size() || body[i + 1] == 0 || body[i + 1] >= 0xE0);
}

size_t UnsyncZeros(const std::vector<uint8_t>& body) {
  size_t zeros = 0;
  for (size_t i = 0; i < body.size(); ++i) zeros += TakesUnsyncZero(body, i) ? 1 : 0;
  return zeros;
}

}  // namespace

void tag::renderTag(streamOut& out, uint64_t available, uint32_t maxPadding, uint32_t alignment) const {
  if (version != 3 && version != 4) throw writeError();
  // The frames go straight from their bodies to out: the tag's size is known first, from
  // each frame's header and body (with the zeros unsynchronisation adds), so that a
  // picture of many megabytes is not gathered into a second buffer on its way.
  struct Rendered {
    const frame* Frame;
    bool Unsync;
    size_t Zeros;
  };
  std::vector<Rendered> parts;
  uint64_t framesSize = 0;
  bool anyUnsync = false;
  for (const frame& f : frames) {
    // An identifier beginning with a zero byte (a 2.2 frame of no known 2.3 name) would
    // read as the start of padding and hide every frame behind it: it is left out.
    if ((f.identifier >> 24) == 0) continue;
    Rendered part{&f, false, 0};
    if (version == 3) {
      if (f.data.size() > 0xFFFFFFF) throw writeError();
      framesSize += 10 + f.data.size();
    } else if (!NeedsUnsync(f.data)) {
      if (f.data.size() > 0xFFFFFFF) throw writeError();
      framesSize += 10 + f.data.size();
    } else {
      part.Unsync = true;
      part.Zeros = UnsyncZeros(f.data);
      // The frame's size covers the four data-length bytes, the body and the added zeros. A body
      // FF E0 takes one zero: size 2 + 1 + 4 = 7, and 17 bytes with the frame header.
      if (f.data.size() + part.Zeros + 4 > 0xFFFFFFF) throw writeError();
      framesSize += 10 + 4 + f.data.size() + part.Zeros;
      anyUnsync = true;
    }
    parts.push_back(part);
  }
  const uint64_t f = framesSize + 10;
  // A tag that fits the available space with no more than maxPadding to spare fills it exactly;
  // otherwise it gets fresh padding of at most 2048. With f = 5000 and available = 8192, a
  // maxPadding of 4096 gives padding 3192 and total 8192; a maxPadding of 1000 gives 1000 and
  // 6000. f > available is tested first so that the subtraction can't wrap.
  uint64_t padding;
  if (f > available || available - f > maxPadding)
    padding = std::min<uint64_t>(maxPadding, 2048);
  else
    padding = available - f;
  const uint64_t align = alignment ? alignment : 1;
  uint64_t total = f + padding;
  // Rounds up: 6000 with an alignment of 4096 becomes 8192. An alignment of 0 means none.
  total = (total + align - 1) / align * align;
  if (total - 10 >= (1ull << 32)) throw std::overflow_error("overflow");

  out.reserve(static_cast<size_t>(total));
  std::vector<uint8_t> header = {'I', 'D', '3', static_cast<uint8_t>(version), 0};
  // The tag-wide flag only says that some frame carries unsynchronisation; a tag
  // without such a frame must not claim it.
  header.push_back(version == 4 && anyUnsync ? 0x80 : 0);
  // A size above 28 bits throws here, before the first write, so nothing of the tag has gone out.
  PutSyncsafe(header, total - 10);
  out.write(header.data(), header.size());
  for (const Rendered& part : parts) {
    const std::vector<uint8_t>& body = part.Frame->data;
    header.clear();
    PutBE32(header, part.Frame->identifier);
    if (version == 3) {
      PutBE32(header, static_cast<uint32_t>(body.size()));
      header.push_back(0);
      header.push_back(0);
    } else if (!part.Unsync) {
      PutSyncsafe(header, body.size());
      header.push_back(0);
      header.push_back(0);
    } else {
      // Format bit 0x02 says unsynchronised, 0x01 that a data-length indicator follows; the
      // indicator holds the length without the zeros.
      PutSyncsafe(header, body.size() + part.Zeros + 4);
      header.push_back(0);
      header.push_back(0x03);
      PutSyncsafe(header, body.size());
    }
    out.write(header.data(), header.size());
    if (!part.Unsync) {
      if (!body.empty()) out.write(body.data(), body.size());
      continue;
    }
    static const uint8_t kZero = 0;
    size_t from = 0;
    // Each piece ends with the 0xFF that needs a zero behind it. The test must be the one
    // UnsyncZeros counted with, or the size already written would be wrong.
    for (size_t i = 0; i < body.size(); ++i) {
      if (!TakesUnsyncZero(body, i)) continue;
      out.write(body.data() + from, i + 1 - from);
      out.write(&kZero, 1);
      from = i + 1;
    }
    if (from < body.size()) out.write(body.data() + from, body.size() - from);
  }
  static const uint8_t kZeros[256] = {};
  for (uint64_t left = total - f; left > 0;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, sizeof kZeros));
    out.write(kZeros, piece);
    left -= piece;
  }
}

size_t tag::removeFrames(uint32_t identifier) {
  const size_t before = frames.size();
  frames.remove_if([identifier](const frame& f) { return f.identifier == identifier; });
  return before - frames.size();
}

// Other frames stay in front, then come pictures of type 3 (front cover), then the remaining
// pictures, each group in its old order. A picture that can't be read keeps type -1 and goes with
// the last group.
void tag::orderPictures() {
  std::list<frame> others, fronts, rest;
  for (auto it = frames.begin(); it != frames.end();) {
    // The successor is taken before the splice, after which the current iterator belongs to
    // another list and no longer leads on through frames.
    auto next = std::next(it);
    if (it->isPicture()) {
      int type = -1;
      try {
        type = it->pictureType();
      } catch (const parseError&) {
      }
      (type == 3 ? fronts : rest).splice((type == 3 ? fronts : rest).end(), frames, it);
    }
    it = next;
  }
  frames.splice(frames.end(), fronts);
  frames.splice(frames.end(), rest);
}

// Only COMM, USLT and APIC frames survive, so whatever else the tag is to hold has to be added
// after this call. version isn't changed.
void tag::convertFramesToV23() {
  for (auto it = frames.begin(); it != frames.end();) {
    if (!it->hasLanguage() && !it->isPicture()) {
      it = frames.erase(it);
      continue;
    }
    if (it->hasLanguage()) {
      try {
        if (it->data.size() <= 3 || it->data[0] > 3) throw parseError();
        const int encoding = it->data[0];
        // 2.3 knows only encodings 0 and 1, so 2 and 3 are rewritten as 1. The strings and the
        // language are read out first, since setText replaces the body and puts "eng" into bytes 1
        // to 3.
        if (encoding >= 2) {
          const size_t count = it->stringCount();
          if (count == 0) throw parseError();
          std::vector<std::string> strings;
          for (size_t i = 0; i < count; ++i) strings.push_back(it->getString(i));
          const uint8_t language[3] = {it->data[1], it->data[2], it->data[3]};
          it->setText(strings[0], 1);
          for (size_t i = 1; i < count; ++i) it->appendText(strings[i]);
          std::memcpy(&it->data[1], language, 3);
        }
      } catch (const parseError&) {
        it = frames.erase(it);
        continue;
      }
    }
    ++it;
  }
}

bool tag::findItunSmpb(uint64_t& delay, uint64_t& samples) const {
  for (const frame& f : frames) {
    if (f.identifier != fid("COMM")) continue;
    try {
      if (f.getString(0) != "iTunSMPB") continue;
      const std::string text = f.getString(1);
      // The text is a row of hexadecimal numbers divided by spaces. " 0 840 1C0 1000" gives 0,
      // 2112, 448 and 4096, so delay is 2112 and samples 4096.
      std::vector<uint64_t> numbers;
      size_t i = 0;
      while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        uint64_t v = 0;
        for (; i < text.size() && text[i] != ' '; ++i) {
          const char c = text[i];
          int digit = 0;
          if (c >= '0' && c <= '9')
            digit = c - '0';
          else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
          else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
          v = (v << 4) | static_cast<uint64_t>(digit);
        }
        numbers.push_back(v);
      }
      // With fewer than four numbers, or a fourth of zero, the search goes on to the next COMM
      // frame; delay and samples are written only on success.
      if (numbers.size() >= 4 && numbers[3] > 0) {
        delay = numbers[1];
        samples = numbers[3];
        return true;
      }
    } catch (const parseError&) {
    }
  }
  return false;
}

bool tag::removeComments(const std::string& description) {
  bool removed = false;
  for (auto it = frames.begin(); it != frames.end();) {
    bool match = false;
    if (it->identifier == fid("COMM")) {
      try {
        // A comment that can't be read matches nothing and stays.
        match = it->getString(0) == description;
      } catch (const parseError&) {
      }
    }
    if (match) {
      it = frames.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

bool tag::getComment(const std::string& description, std::string& text) const {
  for (const frame& f : frames) {
    if (f.identifier != fid("COMM")) continue;
    try {
      // The first readable match in list order wins, and one without a second string still counts
      // as found, with empty text. A false return leaves text as it was.
      if (f.getString(0) == description) {
        text = f.getString(1);
        return true;
      }
    } catch (const parseError&) {
    }
  }
  return false;
}

}  // namespace id3parser
