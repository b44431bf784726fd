#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"

class clkVEncoderImpl;

// The host's handle on one encoder module: a copy of its record and at most one live
// instance. Every forwarding method answers 0 while there is no instance; loading
// another record or destroying the handle destroys the instance.
class clkVEncoder {
public:
  clkVEncoder();
  ~clkVEncoder();
  clkVEncoder(const clkVEncoder&) = delete;
  clkVEncoder& operator=(const clkVEncoder&) = delete;

  // The registry's encoder of exactly that display name, copied without creating an
  // instance. False (and the handle empty) when there is none.
  bool LoadRecord(const wchar_t* name);
  void LoadRecord(const STEncoderModule& record);
  void Reset();

  // Destroys a live instance, then creates one; true when the module's Create gave one.
  bool CreateInstance(const STNStdReport& report);
  void DestroyInstance();
  bool IsCreated() const;
  bool HasRecord() const;
  const STEncoderModule& GetRecord() const;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int BeginConversion(STEncoderBegin* begin);
  int EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted);
  int EncodeBlock(STAudioBlock* block);
  int Reserved1();
  // Null without an instance.
  const wchar_t* Reserved2();

private:
  clkVEncoderImpl* impl;
};
