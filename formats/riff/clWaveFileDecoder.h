#pragma once

#include <cstdint>

#include "formats/riff/clRIFFHandler.h"
#include "formats/riff/clFileReader.h"
#include "formats/riff/clWaveReaderCore.h"
#include "foundation/files/XFile.h"
#include "tags/STID3v2Overrides.h"

class XStrList;

// Decodes a WAV, RF64 or broadcast-wave file that is a local, seekable file: the chunk
// handler finds "fmt " and "data", the shared reader core delivers the audio of the
// requested range, and the tag functions read the LIST INFO, bext and "id3 " chunks and
// write them back in place (by path, with their own descriptor and chunk handler).
class clWaveFileDecoder : public clFileReader<clWaveReaderCore> {
 public:
  clWaveFileDecoder();
  ~clWaveFileDecoder() override;

  // Adopts the module's descriptor (not owned) and scans the chunks.
  bool Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool PullOutFMTnDATA() override;

  // Reads exactly size bytes at offset of file; the messages name ReadFileIntoMemory.
  static bool ReadFileIntoMemory(void* buffer, uint64_t size, uint64_t offset, XFile& file,
                                 const STNStdReport& report);

  // --- tags ---
  // The file's tags as a raw tag blob (owned by the reader), with the hidden "_riff_"
  // items of the chunks a conversion carries over; summary names the tag chunks found.
  const XMemBuffer* ReadIDTags(XStr& summary) override;
  // The tags of the "id3 " chunk, then of each LIST INFO and bext chunk in file order;
  // an earlier source wins for a name. listIndex/id3Index: the chunk decoded as INFO and
  // the last "id3 " chunk, -1 when none.
  static bool ReadTagChunks(XFile& file, clRIFFHandler& riff, NTag& tags, int64_t& listIndex, int64_t& id3Index,
                            const STNStdReport& report, const STID3v2Overrides& overrides);
  // Adds the hidden item "_riff_" + the next number: the chunk's identifier and
  // payloadSize bytes of its payload (0 for the markers of "fmt " and "data"). A chunk
  // larger than a conversion carries is left out with an information line; false when
  // it is left out or cannot be read.
  static bool CarryChunk(NTag& tags, int& number, uint64_t& carried, uint32_t id, uint64_t payloadSize,
                         uint64_t dataPosition, XFile& file, const STNStdReport& report);
  // The debug list of the tags read: their count, then (with a debug report) one line
  // an item, data items shown by their length and first bytes.
  static void DebugTagItems(const NTag& tags, const STNStdReport& report, const wchar_t* fn);
  static bool IDTagWriter(const wchar_t* path, NTag& tags, bool deleteNamed, bool removeAll,
                          const STNStdReport& report, const STID3v2Overrides& overrides);
  static bool BEXTWriter(const wchar_t* path, NTag& tags, bool deleteNamed, bool removeAll,
                         const STNStdReport& report, const STID3v2Overrides& overrides);
  static bool WriteIDTags(const wchar_t* path, const void* blob, uint64_t size, const STNStdReport& report,
                          const STID3v2Overrides& overrides);
  static bool DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll, const STNStdReport& report,
                         const STID3v2Overrides& overrides);

  STID3v2Overrides Overrides;
  clRIFFHandler RIFF;

 protected:
  int64_t FmtSizeForHeaderText() override;
  bool RiffChunksText(XStr& text) override;
};
