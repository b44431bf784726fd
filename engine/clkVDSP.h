#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "foundation/text/XStr.h"

class clkVDSPImpl;

// The host's handle on one DSP effect module: a copy of its record and at most one live
// instance. Every forwarding method answers 0 while there is no instance; loading
// another record or destroying the handle destroys the instance.
class clkVDSP {
public:
  clkVDSP();
  ~clkVDSP();
  clkVDSP(const clkVDSP&) = delete;
  clkVDSP& operator=(const clkVDSP&) = delete;

  // The registry's effect of exactly that display name (case counts); destroys a live
  // instance first. False (and the handle empty) when there is none.
  bool LoadRecord(const wchar_t* name);
  void Reset();

  // Destroys a live instance, then creates one; true when the module's Create gave one.
  bool CreateInstance(const STNStdReport& report);
  void DestroyInstance();
  bool IsCreated() const;
  bool HasRecord() const;
  // The effect's display name; the empty text without a record.
  XStr GetName() const;
  const STDSPModule& GetRecord() const;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int EndConversion(STEncoderBegin* begin);
  int AfterConversion(STEncoderBegin* begin);
  int PassNonLive(const wchar_t* renderedPath, STkVAudioInfo* info, const wchar_t* settings,
                  const wchar_t* quitEventName);
  int PassAudioBlock(STAudioBlock* block);
  int Reserved1();
  // Null without an instance.
  const wchar_t* Reserved2();

private:
  clkVDSPImpl* impl;
};
