#pragma once

#include <cstdint>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XObj.h"
#include "foundation/text/XStr.h"

// One chunk that a new WAV file is to have, with its payload when the caller knows it.
struct STRIFFTemplate {
  uint32_t ID = 0;
  XMemBuffer Data;
};

// The ordered list of chunks for a new file (the input of clRIFFHandler::InitializeNewWAV).
class clRIFFTemplateList : public XObj<STRIFFTemplate> {
 public:
  // Chunks a conversion carries from its source travel in memory, inside the tag blob
  // that the reader, the engine and the encoder each copy: a chunk larger than
  // kMaxCarriedChunk, or one that would take the chunks carried so far past
  // kMaxCarriedTotal, is left out (with an information line), so that a file with a
  // huge unknown chunk cannot take gigabytes of memory or outgrow the blob's 32-bit size.
  static constexpr uint64_t kMaxCarriedChunk = 16ull << 20;
  static constexpr uint64_t kMaxCarriedTotal = 32ull << 20;
  // Whether a payload of size bytes may still be carried after carried bytes; adds it
  // to carried when it may.
  static bool MayCarry(uint64_t size, uint64_t& carried);
  // The information line for a chunk that is left out.
  static XStr LeftOutText(uint32_t code, uint64_t size);

  clRIFFTemplateList() = default;
  ~clRIFFTemplateList() { Clear(); }

  // Inserts a template before the last "data" template (any letter case) when beforeData
  // is set and there is one, else appends. The payload is copied when both payload and
  // length are given. False when memory ran out.
  bool Add(uint32_t code, const void* payload, uint64_t length, bool beforeData);
  // Index of the first template whose code matches the text, or -1.
  int64_t Find(const wchar_t* text, bool ignoreCase) const;
  void Clear() { DeleteAll(); }
};
