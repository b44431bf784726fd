#pragma once

#include <cstdint>

#include "engine/ModuleRecords.h"
#include "foundation/text/XStr.h"

class clkVDecoderImpl;

// The host's handle on one decoder module: a copy of its record, the extension or
// stream type it was chosen for, and at most one live instance. Every forwarding
// method answers 0 while there is no instance; loading another record, resetting or
// destroying the handle destroys the instance.
class clkVDecoder {
public:
  clkVDecoder();
  ~clkVDecoder();
  clkVDecoder(const clkVDecoder&) = delete;
  clkVDecoder& operator=(const clkVDecoder&) = delete;

  // Chooses and creates the decoder for a file (by its extension, with the dot) or, with
  // isStream, for a stream type: the first module in registry order whose "Decodes" (or
  // "StreamingDecodes") list holds the key, ASCII case ignored. A handle already holding
  // the module for the same key only gets a new instance. False, with the handle empty,
  // when no module takes the key.
  static bool LoadForFile(const wchar_t* pathOrType, clkVDecoder& decoder, const STNStdReport& report,
                          bool isStream = false);

  // The first registry record whose display name equals name exactly, kept with the
  // extension; no instance is created. False (and the handle empty) when none.
  bool LoadByName(const wchar_t* name, const wchar_t* extension);
  void LoadRecord(const STDecoderModule& record, const wchar_t* extension);
  // Destroys the instance and forgets the record and the extension.
  void Reset();

  // Destroys a live instance, then creates one; true when the module's Create gave one.
  bool CreateInstance(const STNStdReport& report);
  void DestroyInstance();
  bool IsCreated() const;
  bool HasRecord() const;
  // The module's display name; the empty text without a record.
  XStr GetName() const;
  XStr GetExtension() const;
  const STDecoderModule& GetRecord() const;

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int Open(STDecoderOpen* open);
  int Close(STEncoderBegin* begin);
  int DecodeBlock(STAudioBlock* block, double reserved = 0.0);
  int SetPosition(int64_t frame);
  int DeleteATag(const wchar_t* path, const wchar_t* names);

private:
  clkVDecoderImpl* impl;
};
