#pragma once

#include <cstdint>

#include "formats/aiff/clAIFFHandler.h"
#include "formats/aiff/clAIFFReaderCore.h"
#include "formats/riff/clFileReader.h"
#include "foundation/files/XFile.h"
#include "tags/STID3v2Overrides.h"

class NTag;
class XStrList;

// Decodes a local AIFF or AIFF-C file: the chunk handler finds "COMM" and "SSND" (exact
// spelling), the shared core delivers the samples of the requested range in the
// program's byte order, and the tag functions find the "ID3 " chunk and edit it in place
// (by path, with their own descriptor and handler).
class clAIFFFileDecoder : public clFileReader<clAIFFReaderCore> {
 public:
  clAIFFFileDecoder();
  ~clAIFFFileDecoder() override;

  // Adopts the module's descriptor (not owned) and scans the chunks.
  bool Initialize(int fd, const STNStdReport& report, int64_t rangeStart, int64_t rangeEnd);
  bool PullOutCOMMnSSND() override;
  void Close();

  // --- tags ---
  // The file's tags as a raw tag blob (owned by the reader); summary names the tag
  // chunks found.
  const XMemBuffer* ReadIDTags(XStr& summary) override;
  // Reads every "ID3 " chunk into tags; index is the last one's, -1 when there is none.
  static bool InternalReadTags(XFile& file, clAIFFHandler& handler, NTag& tags, int64_t& index,
                               const STNStdReport& report, const STID3v2Overrides& overrides);
  static bool IDTagWriter(const wchar_t* path, NTag& tags, bool removeItems, bool removeAll,
                          const STNStdReport& report, const STID3v2Overrides& overrides);
  static bool WriteIDTags(const wchar_t* path, const void* blob, uint64_t size, const STNStdReport& report,
                          const STID3v2Overrides& overrides);
  static bool DeleteTags(const wchar_t* path, const XStrList& names, bool removeAll, const STNStdReport& report,
                         const STID3v2Overrides& overrides);

  STID3v2Overrides Overrides;
  clAIFFHandler AIFF;

 protected:
  bool RiffChunksText(XStr& text) override;
};
