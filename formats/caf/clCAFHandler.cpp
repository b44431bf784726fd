/*
 * Walks the chunk list of a CAF file and turns the description, tag and packet table chunks into
 * the handler's fields. Initialize attaches the descriptor and runs ScanFile, which records type,
 * size and position for the chunks it meets and hands three of the types to their payload readers.
 * Those readers share the file position with the walk, which seeks again before each header. The
 * packet table reader also depends on the packet sizes taken from the description. Two further
 * functions convert between the tag list and the payload layout of "info", and CalcAllChunks
 * rebuilds positions after an edit has changed sizes.
 */
#include "formats/caf/clCAFHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/NStdReport.h"
#include "foundation/text/XStr2Number.h"

namespace {

// Shifts the bytes in from the most significant end, so the result does not depend on the
// machine's byte order: 00 00 01 02 with count 4 gives 258. Count may be at most 8.
uint64_t ReadBE(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i)
    value = value << 8 | bytes[i];
  return value;
}

// Puts the first character in the lowest byte, as TextToFourCC does, so the two can be compared
// directly: "caff" becomes 0x66666163. FormatCode packs the other way round, so its values must
// not be mixed with chunk types.
uint32_t TypeFromBytes(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// A variable-length count of the packet table: 7 bits a byte, most significant group
// first, the high bit set while more bytes follow. At most 4 bytes; a count cut off by
// the end of the table is 0.
uint32_t ReadVarInt(const uint8_t* bytes, uint64_t length, uint64_t& offset) {
  // The bytes 0x81 0x00 give 1, then 1 << 7 | 0 = 128.
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (offset >= length)
      return 0;
    const uint8_t byte = bytes[offset++];
    value = value << 7 | (byte & 0x7Fu);
    if ((byte & 0x80u) == 0)
      return value;
  }
  // The fourth byte still announced another one. The 28 bits gathered so far are the count, and
  // the next count starts behind that byte.
  return value;
}

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

}  // namespace

clCAFHandler::clCAFHandler() : Report(STNStdReport::Silent()) { Reset(); }

clCAFHandler::~clCAFHandler() { ResetAndClose(); }

void clCAFHandler::Debug(const wchar_t* message, const wchar_t* function) const {
  NStdReport::Debug(message, Report, function, true);
}

void clCAFHandler::Error(const wchar_t* message, const wchar_t* function) {
  ++ErrorCount;
  NStdReport::Error(message, Report, function);
}

void clCAFHandler::Reset() {
  Chunks.Clear();
  while (InfoTags.Count() > 0)
    InfoTags.DeleteTagAt(0);
}

void clCAFHandler::ResetAndClose() {
  Chunks.Clear();
  // The descriptor is the caller's: detach rather than close it.
  Attach(-1);
  Report = STNStdReport::Silent();
}

bool clCAFHandler::Initialize(int fd, const STNStdReport& report, bool readInfoAndPackets) {
  Report = report;
  ErrorCount = 0;
  NStdReport::TraceIn(Report, L"Initialize");
  // ScanFile returns before its own Reset when the size cannot be read or the file is empty, so
  // chunks and tags of an earlier file have to go here.
  Reset();
  Attach(fd);
  return ScanFile(readInfoAndPackets);
}

// Repeats short reads until count bytes have arrived. False can mean a failed read or the end of
// the file; only a failed read sets ReadFailed, which lets callers tell a damaged scan from a
// short file.
bool clCAFHandler::ReadExact(void* buffer, uint64_t count) {
  auto* next = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Blocks of at most 1 GiB keep the byte count within the signed 32-bit result of Read.
    const uint32_t want = count > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count);
    bool failed = false;
    const int32_t got = Read(next, want, kFromCurrent, &failed);
    if (failed)
      ReadFailed = true;
    if (failed || got <= 0)
      return false;
    next += got;
    count -= static_cast<uint64_t>(got);
  }
  return true;
}

// Ignoring case accepts the text as given, wholly upper case or wholly lower case, not a mixture:
// "data" matches "DATA" but not "Data".
bool clCAFHandler::FourCCEquals(uint32_t type, const wchar_t* text, bool ignoreCase) {
  const uint32_t code = TextToFourCC(text);
  if (type == code)
    return true;
  if (!ignoreCase)
    return false;
  uint32_t upper = 0;
  uint32_t lower = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = static_cast<uint8_t>(code >> (8 * i));
    const uint8_t u = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
    const uint8_t l = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
    upper |= static_cast<uint32_t>(u) << (8 * i);
    lower |= static_cast<uint32_t>(l) << (8 * i);
  }
  return type == upper || type == lower;
}

XStr clCAFHandler::FourCCToText(uint32_t type) {
  wchar_t text[5];
  for (int i = 0; i < 4; ++i)
    text[i] = static_cast<wchar_t>((type >> (8 * i)) & 0xFFu);
  text[4] = 0;
  return XStr(text);
}

uint32_t clCAFHandler::TextToFourCC(const wchar_t* text) {
  uint32_t code = 0;
  for (int i = 0; i < 4 && text != nullptr && text[i] != 0; ++i)
    code |= (static_cast<uint32_t>(text[i]) & 0xFFu) << (8 * i);
  return code;
}

// Returns the first match and also makes it the list's ActiveObj; without a match ActiveObj stays
// as it was.
int64_t clCAFHandler::GetChunkIndex(const wchar_t* name) {
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    if (FourCCEquals(Chunks.GetAt(i)->Type, name, true)) {
      Chunks.ActiveObj = Chunks.GetAt(i);
      return i;
    }
  }
  return -1;
}

// Both results are 0 without a "data" chunk. For one at position 60 with size 1004, the audio
// starts at 76 (12 header bytes and the edit count) and is 1000 bytes long.
void clCAFHandler::GetDataRange(int64_t& start, int64_t& length) {
  start = 0;
  length = 0;
  const int64_t index = GetDataChunkIndex();
  if (index < 0)
    return;
  const STCAFChunk* data = Chunks.GetAt(index);
  // The payload opens with a 4-byte edit count; the audio follows it.
  start = data->Position + 16;
  length = std::max<int64_t>(0, data->Size - 4);
}

// Positions follow from the sizes alone, because chunks lie back to back behind the 8-byte file
// header. A first chunk of size 32 sits at 8 and the next at 8 + 12 + 32 = 52. Sizes must
// therefore be up to date before the call.
void clCAFHandler::CalcAllChunks() {
  int64_t position = 8;
  for (int64_t i = 0; i < Chunks.Count(); ++i) {
    STCAFChunk* entry = Chunks.GetAt(i);
    entry->Position = position;
    position += 12 + (entry->Size == -1 ? 0 : entry->Size);
  }
  Debug(L"clCAFHandler::CalcAllChunks: ", L"CalcAllChunks");
  Debug(L"Ok", L"CalcAllChunks");
}

void clCAFHandler::ReadDesc(const STCAFChunk& entry) {
  const wchar_t* const fn = L"ScanFile";
  uint8_t desc[32];
  if (!Seek(entry.Position + 12, 0) || !ReadExact(desc, sizeof desc))
    return;
  // The rate is stored as a big-endian 64-bit float, so its bits are assembled as an integer first
  // and then copied into the double.
  const uint64_t rateBits = ReadBE(desc, 8);
  double rate = 0;
  std::memcpy(&rate, &rateBits, sizeof rate);
  const uint32_t formatID = static_cast<uint32_t>(ReadBE(desc + 8, 4));
  const uint32_t flags = static_cast<uint32_t>(ReadBE(desc + 12, 4));
  const uint32_t bytesPerPacket = static_cast<uint32_t>(ReadBE(desc + 16, 4));
  const uint32_t framesPerPacket = static_cast<uint32_t>(ReadBE(desc + 20, 4));
  const uint32_t channels = static_cast<uint32_t>(ReadBE(desc + 24, 4));
  const uint32_t bits = static_cast<uint32_t>(ReadBE(desc + 28, 4));

  // A description the format record cannot hold leaves the file without one, which
  // the reader turns into "Invalid CAF File.". Compressed formats carry no bit depth
  // (0 by convention), so only linear PCM needs one.
  const bool lpcm = formatID == FormatCode("lpcm");
  // Bits are rounded up to whole bytes: two channels of 20 bits take 2 * 3 = 6 bytes. The 64-bit
  // product cannot wrap before it is checked.
  const uint64_t frameBytes = static_cast<uint64_t>(channels) * ((bits + 7u) / 8u);
  bool valid = std::isfinite(rate) && rate >= 1.0 && rate <= kMaxSampleRate && channels != 0 && channels <= 0xFFFFu &&
               bits <= 0xFFFFu && frameBytes <= 0xFFFFu;
  if (lpcm && bits == 0)
    valid = false;
  // The bytes per second must fit 32 bits. Testing valid first matters, since converting a NaN or
  // out-of-range rate to an integer is undefined.
  if (valid && static_cast<uint64_t>(rate) * frameBytes > 0xFFFFFFFFull)
    valid = false;
  if (!valid) {
    Debug(L"Unusable 'desc' chunk: a sample rate, channel or bit count out of range.", fn);
    return;
  }
  Format.SetPCM(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), static_cast<uint16_t>(bits));
  Format.RecalcBlockAlign();
  // Set only once the description has passed the checks, so a FormatID of 0 after a scan means no
  // usable "desc" was found.
  FormatID = formatID;
  if ((flags & 1u) != 0) {
    Format.SetFormatTag(kWaveFormatIEEEFloat);
    Format.RecalcBlockAlign();
  }
  LittleEndian = (flags & 2u) != 0;
  BytesPerPacket = bytesPerPacket;
  FramesPerPacket = framesPerPacket;
}

void clCAFHandler::ReadInfo(const STCAFChunk& entry) {
  XMemBuffer payload;
  // One byte more than the chunk is allocated, to hold a zero behind the last string.
  const uint64_t size = static_cast<uint64_t>(entry.Size);
  if (!payload.Alloc(size + 1, false, true) || payload.data == nullptr)
    return;
  if (!Seek(entry.Position + 12, 0) || !ReadExact(payload.data, size))
    return;
  payload.data[size] = 0;
  InitFromInfo(payload.data, size);
}

// BytesPerPacket and FramesPerPacket must already hold the values from "desc", so that chunk has
// to come earlier in the file.
void clCAFHandler::ReadPakt(const STCAFChunk& entry) {
  uint8_t head[24];
  if (entry.Size < 24 || !Seek(entry.Position + 12, 0) || !ReadExact(head, sizeof head))
    return;
  const int64_t packets = static_cast<int64_t>(ReadBE(head, 8));
  const int64_t valid = static_cast<int64_t>(ReadBE(head + 8, 8));
  const int32_t priming = static_cast<int32_t>(ReadBE(head + 16, 4));
  const int32_t remainder = static_cast<int32_t>(ReadBE(head + 20, 4));
  // Priming and remainder frames count as well: 44100 valid, 2112 priming and 892 remainder frames
  // make 47104. The total is set before the table is looked at, so it survives a table that is
  // absent or unreadable.
  TotalFrames = std::max<int64_t>(0, SaturatingAdd(SaturatingAdd(valid, priming), remainder));

  const uint64_t tableBytes = static_cast<uint64_t>(entry.Size - 24);
  if (tableBytes == 0 || packets <= 0)
    return;
  XMemBuffer table;
  // No seek is needed: the file position is right behind the 24-byte head just read.
  if (!table.Alloc(tableBytes, false, false) || table.data == nullptr || !ReadExact(table.data, tableBytes))
    return;
  // Each entry that reads a count takes at least one byte of the chunk, so the count
  // of packets is bounded by the bytes the table really has; a table of fixed-size
  // packets reads nothing and has a fixed cap.
  const bool readsBytes = BytesPerPacket == 0;
  const bool readsFrames = FramesPerPacket == 0;
  const uint64_t bound = (readsBytes || readsFrames) ? tableBytes : static_cast<uint64_t>(kMaxFixedPackets);
  // A header claiming 1000 packets over a 300-byte table yields 300 entries. If both counts are
  // read per packet, the table may run out sooner, and the remaining entries get counts of 0.
  const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(packets), bound);
  if (!PacketTable.Alloc(count * sizeof(STCAFPacket), false, true) || PacketTable.data == nullptr) {
    PacketTable.Free();
    return;
  }
  auto* out = reinterpret_cast<STCAFPacket*>(PacketTable.data);
  uint64_t offset = 0;
  int64_t sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The byte count precedes the frame count within an entry, so these two reads must keep their
    // order.
    const uint32_t bytes = readsBytes ? ReadVarInt(table.data, tableBytes, offset) : BytesPerPacket;
    const uint32_t frames = readsFrames ? ReadVarInt(table.data, tableBytes, offset) : FramesPerPacket;
    // The offset is the sum of the packets before this one, so sizes 100, 120 and 90 give offsets
    // 0, 100 and 220.
    out[i].ByteOffset = sum;
    out[i].FrameCount = frames;
    sum = SaturatingAdd(sum, bytes);
  }
  PacketTable.used = count * sizeof(STCAFPacket);
}

// True means the walk ended without a fatal error, not that a description or audio was found; an
// empty file also returns true. Callers have to look at FormatID, Chunks, CutShort and ReadFailed.
bool clCAFHandler::ScanFile(bool readInfoAndPackets) {
  const wchar_t* const fn = L"ScanFile";
  TotalFrames = 0;
  FormatID = 0;
  PacketTable.Free();
  NStdReport::TraceIn(Report, fn);
  ReadFailed = false;
  bool failed = false;
  const int64_t fileSize = GetSize(&failed);
  if (failed || fileSize < 0) {
    ReadFailed = true;
    Error(L"Error reading File Size.", fn);
    return false;
  }
  CutShort = false;
  OpenEndedIndex = -1;
  if (fileSize == 0)
    return true;
  Reset();
  if (!Seek(0, 0)) {
    Error(L"Error Setting File Position to 0.", fn);
    return false;
  }
  uint8_t header[12];
  if (!ReadExact(header, 8)) {
    Error(L"Error: File too small for CAF.", fn);
    return false;
  }
  const uint32_t fileType = TypeFromBytes(header);
  // The remaining four bytes of the file header are read but not checked.
  if (fileType != TextToFourCC(L"caff") && fileType != TextToFourCC(L"CAFF")) {
    Error((XStr(L"Error first chunk unknown: ") + FourCCToText(fileType)).p, fn);
    return false;
  }

  // Every next header is read at Position + 12 + Size of the previous chunk, whatever
  // its payload reader consumed, so a payload larger than its known part cannot put the
  // walk out of step.
  int64_t position = 8;
  int64_t bytesLeft = fileSize - 8;
  while (bytesLeft > 0) {
    if (!Seek(position, 0)) {
      Error(L"Error reading File Position.", fn);
      return false;
    }
    if (!ReadExact(header, 12)) {
      // A remainder too short for a header ends the walk quietly. With more than 12 bytes left the
      // failure is reported, but the chunks found so far are kept and the scan still returns true.
      if (bytesLeft > 12)
        Error(L"File error reading chunk.", fn);
      break;
    }
    const uint32_t type = TypeFromBytes(header);
    int64_t size = static_cast<int64_t>(ReadBE(header + 4, 8));
    const int64_t room = std::max<int64_t>(0, bytesLeft - 12);
    const bool openEnded = size == -1;
    // The entry stores the real length instead of -1, so position arithmetic works on it;
    // OpenEndedIndex remembers that the header in the file says otherwise.
    if (openEnded)
      size = room;
    Debug((XStr(L"  Got Chunk '") + FourCCToText(type) + L"'  Length: " + XStr2Number::Int64_Str(size)).p, fn);
    if (size < 0) {
      Error(L"Error Chunk has minus size.", fn);
      return false;
    }
    // For a chunk at 900 in a 1000-byte file, room is 100 - 12 = 88, so a stated size of 500
    // becomes 88. Nothing is then left and the walk ends after this chunk.
    if (size > room) {
      Error(L"Error Chunk is out of file.", fn);
      Debug((XStr(L"Clamped chunk to: ") + XStr2Number::Int64_Str(room)).p, fn);
      size = room;
      CutShort = true;
    }
    // Taken before AddNew, the count equals the index the new entry will get.
    if (openEnded)
      OpenEndedIndex = Chunks.Count();
    STCAFChunk* entry = Chunks.AddNew();
    if (entry == nullptr) {
      Error(L"Error allocating chunk table.", fn);
      return false;
    }
    entry->Type = type;
    entry->Size = size;
    entry->Position = position;
    // A "desc" shorter than 32 bytes stays in the chunk list but supplies no format.
    if (FourCCEquals(type, L"desc", true) && size >= 32)
      ReadDesc(*entry);
    else if (readInfoAndPackets && FourCCEquals(type, L"info", true))
      ReadInfo(*entry);
    else if (readInfoAndPackets && FourCCEquals(type, L"pakt", true))
      ReadPakt(*entry);
    position += 12 + size;
    bytesLeft = std::max<int64_t>(0, room - size);
  }
  NStdReport::TraceOut(Report, fn);
  return true;
}

// Turns "title" into "Title" and "artist-sort" into "Artist Sort". Only an ASCII first letter
// changes case.
XStr clCAFHandler::KeyToTagName(const XStr& key) {
  XStr name(key);
  if (name.Length() > 0 && name.p[0] >= L'a' && name.p[0] <= L'z')
    name.p[0] = static_cast<wchar_t>(name.p[0] - 32);
  name.Replace(L"-sort", L" Sort", true);
  return name;
}

// Lowers just the first letter, so a key that began with a capital in the file comes back in lower
// case after a round trip.
XStr clCAFHandler::TagNameToKey(const XStr& name) {
  XStr key(name);
  key.Replace(L" Sort", L"-sort", true);
  if (key.Length() > 0 && key.p[0] >= L'A' && key.p[0] <= L'Z')
    key.p[0] = static_cast<wchar_t>(key.p[0] + 32);
  return key;
}

// The payload is a 4-byte count followed by pairs of zero-terminated strings. With "title" and
// "Abc" behind the count, the key starts at 4, the value at 10 and the next pair at 14. Fewer than
// 5 bytes leave no room for an entry.
void clCAFHandler::InitFromInfo(const uint8_t* payload, uint64_t length) {
  if (payload == nullptr || length < 5)
    return;
  const uint32_t entries = static_cast<uint32_t>(ReadBE(payload, 4));
  uint64_t offset = 4;
  // Length of the string at the given offset; one without a terminator runs to the end of the
  // payload. The offset must lie inside the payload, which the checks against length ensure.
  auto nextString = [&](uint64_t& at) -> uint64_t {
    const void* end = std::memchr(payload + at, 0, length - at);
    return end == nullptr ? length - at : static_cast<uint64_t>(static_cast<const uint8_t*>(end) - (payload + at));
  };
  // The stated count keeps zero padding behind the last pair from being read as entries, and the
  // length check stops a count that is too high.
  for (uint32_t i = 0; i < entries && offset < length; ++i) {
    const uint64_t keyLength = nextString(offset);
    const uint64_t keyStart = offset;
    offset += keyLength + 1;
    // A key with no value behind it ends the entries.
    if (offset >= length)
      break;
    const uint64_t valueStart = offset;
    const uint64_t valueLength = nextString(offset);
    offset += valueLength + 1;
    // The value has already been stepped over, so skipping an empty key keeps the pairs in step.
    if (keyLength == 0)
      continue;
    const XStr key = XStr::FromUTF8N(reinterpret_cast<const char*>(payload + keyStart), keyLength);
    const XStr value = XStr::FromUTF8N(reinterpret_cast<const char*>(payload + valueStart), valueLength);
    InfoTags.AddTag(KeyToTagName(key).p, value.p);
  }
}

// Builds the layout InitFromInfo reads. Without text items the payload is still the four count
// bytes, not empty.
bool clCAFHandler::TagsToInfo(const NTag& tags, XMemBuffer& out) {
  XMemBuffer work;
  if (!work.Alloc(65536, false, false) || work.data == nullptr)
    return false;
  // Holds the place of the count, which is known only after the loop has left out the binary
  // items.
  uint8_t zero[4] = {0, 0, 0, 0};
  work.used = 0;
  if (!work.WriteAt(-1, zero, 4))
    return false;
  uint32_t count = 0;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (item == nullptr || item->Data.size != 0)
      continue;
    XStr key = TagNameToKey(item->Name);
    XStr value(item->Value);
    const char* keyText = key.GetUTF8();
    const char* valueText = value.GetUTF8();
    // The extra byte writes each string's terminating zero, which separates key from value when
    // the payload is read back.
    if (!work.WriteAt(-1, keyText, std::strlen(keyText) + 1, 65536) ||
        !work.WriteAt(-1, valueText, std::strlen(valueText) + 1, 65536))
      return false;
    ++count;
  }
  // The count goes in big-endian, so 258 is stored as 00 00 01 02. The address is taken from
  // work.data afresh, as appending may have moved the buffer.
  work.data[0] = static_cast<uint8_t>(count >> 24);
  work.data[1] = static_cast<uint8_t>(count >> 16);
  work.data[2] = static_cast<uint8_t>(count >> 8);
  work.data[3] = static_cast<uint8_t>(count);
  return out.Set(work.data, work.used);
}
