#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "formats/caf/clCAFChunkList.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

// The chunk structure of Core Audio Format files: big-endian, 64-bit chunk sizes, no
// alignment. While it walks a file the handler reads the audio description ("desc"),
// the tags of the "info" chunk and the packet table ("pakt"); it edits the "info" chunk
// in place, moving the file's tail when a chunk grows or shrinks. The descriptor is
// never owned.
class clCAFHandler : public XFile {
 public:
  // A packet table entry needs at least one byte of the chunk for every count it
  // reads; a table of fixed-size packets costs nothing per entry and is capped here so
  // that a hostile count cannot claim unbounded memory.
  static constexpr int64_t kMaxFixedPackets = 1 << 20;
  // Sample rates above this are no audio this system can carry.
  static constexpr double kMaxSampleRate = 16000000.0;

  clCAFChunkList Chunks;
  STNStdReport Report;
  // Format ID of "desc" as its big-endian value ("lpcm" = 0x6C70636D); 0 until a valid
  // "desc" chunk was read.
  uint32_t FormatID = 0;
  clWaveFormat Format;
  bool LittleEndian = false;
  uint32_t BytesPerPacket = 0;
  uint32_t FramesPerPacket = 0;
  XMemBuffer PacketTable;
  int64_t TotalFrames = 0;
  NTag InfoTags;
  // The file ends inside a chunk whose header states more bytes than the file holds.
  bool CutShort = false;
  // A read of the file failed during the last scan (not merely met its end): what the
  // scan found does not describe the file, which is then neither edited nor taken for
  // another format.
  bool ReadFailed = false;
  // Index of the chunk whose header gives the size -1 (it runs to the end), or -1.
  int64_t OpenEndedIndex = -1;
  // Error lines written since the last Initialize.
  int ErrorCount = 0;

  clCAFHandler();
  ~clCAFHandler();
  clCAFHandler(const clCAFHandler&) = delete;
  clCAFHandler& operator=(const clCAFHandler&) = delete;

  void Reset();
  void ResetAndClose();
  bool Initialize(int fd, const STNStdReport& report, bool readInfoAndPackets);
  bool ScanFile(bool readInfoAndPackets);
  void CalcAllChunks();
  int64_t GetChunkIndex(const wchar_t* name);
  int64_t GetDataChunkIndex() { return GetChunkIndex(L"data"); }
  void GetDataRange(int64_t& start, int64_t& length);
  static bool FourCCEquals(uint32_t type, const wchar_t* text, bool ignoreCase);
  static XStr FourCCToText(uint32_t type);
  static uint32_t TextToFourCC(const wchar_t* text);
  // Format IDs as "desc" holds them: the four characters read big-endian.
  static constexpr uint32_t FormatCode(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
  }

  // Adds the entries of an "info" payload of length bytes to InfoTags.
  void InitFromInfo(const uint8_t* payload, uint64_t length);
  // The "info" payload for the tags; items with binary data are left out.
  bool TagsToInfo(const NTag& tags, XMemBuffer& out);
  // Tag name of an "info" key and back.
  static XStr KeyToTagName(const XStr& key);
  static XStr TagNameToKey(const XStr& name);

  bool InsertChunkInFile(int64_t index, const wchar_t* type, const XMemBuffer& payload, uint32_t padding);
  bool ReplaceChunkInFile(int64_t index, const XMemBuffer& payload, uint32_t padding);
  bool RemoveChunkFromFile(int64_t index);

 private:
  bool ReadExact(void* buffer, uint64_t count);
  bool WriteBytes(const void* bytes, uint64_t count);
  bool WriteChunkHeader(const STCAFChunk& entry);
  bool WriteChunk(const STCAFChunk& entry, const XMemBuffer& payload, uint64_t padding);
  void ReadDesc(const STCAFChunk& entry);
  void ReadInfo(const STCAFChunk& entry);
  void ReadPakt(const STCAFChunk& entry);
  void Debug(const wchar_t* message, const wchar_t* function) const;
  void Error(const wchar_t* message, const wchar_t* function);
};
