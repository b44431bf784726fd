#pragma once

#include <cstdint>

#include "formats/riff/clFileReader.h"
#include "formats/riff/clWaveReaderCore.h"
#include "formats/w64/clWave64Handler.h"
#include "foundation/files/XFile.h"

class XStrList;

// Decodes a local Wave64 file: the chunk handler finds "fmt ", "fact" and "data" by
// their GUIDs, the WAV reader core delivers the audio of the requested range, and the
// tag functions read the SUMMARYLIST chunk and write it back (by path, on a copy of the
// file that then takes its place, with their own descriptor and chunk handler).
class clWave64FileDecoder : public clFileReader<clWaveReaderCore> {
 public:
  clWave64FileDecoder();
  ~clWave64FileDecoder() override;

  // Adopts the module's descriptor (not owned) and scans the chunks.
  bool Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool PullOutFMTnDATA() override;
  void Close();

  // --- tags ---
  // The file's tags as a raw tag blob (owned by the reader), with the hidden "_riff_"
  // items of the chunks a conversion carries over; summary names the tag chunk found.
  const XMemBuffer* ReadIDTags(XStr& summary) override;
  // The tags of every non-empty SUMMARYLIST chunk in file order (an earlier chunk wins
  // for a name); tagIndex: the first chunk that gave tags, -1 when none.
  static bool ReadTagChunks(XFile& file, clWave64Handler& handler, NTag& tags, int64_t& tagIndex,
                            const STNStdReport& report);
  static bool IDTagWriter(const wchar_t* path, NTag& tags, bool removeItems, bool removeAll,
                          const STNStdReport& report);
  static bool WriteIDTags(const wchar_t* path, const void* blob, uint64_t size, const STNStdReport& report);
  static bool DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll, const STNStdReport& report);

  clWave64Handler Handler;

 protected:
  // The tag chunk's edit inside a file open in handler (a copy of the user's file):
  // changed tells whether the file was changed.
  static bool EditTagChunk(XFile& file, clWave64Handler& handler, NTag& tags, bool removeItems, bool removeAll,
                           const STNStdReport& report, bool& changed);
  // Wave64 files report their length from a "fact" count whatever their format.
  bool FactGivesLength() const override { return true; }
  int64_t FmtSizeForHeaderText() override;
  bool RiffChunksText(XStr& text) override;
  bool SampleCountProperty(uint64_t& count) const override;
};
