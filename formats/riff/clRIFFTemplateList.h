#pragma once

#include <cstdint>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XObj.h"

// One chunk that a new WAV file is to have, with its payload when the caller knows it.
struct STRIFFTemplate {
  uint32_t ID = 0;
  XMemBuffer Data;
};

// The ordered list of chunks for a new file (the input of clRIFFHandler::InitializeNewWAV).
class clRIFFTemplateList : public XObj<STRIFFTemplate> {
 public:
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
