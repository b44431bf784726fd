#pragma once
// clDSPEffect: what every effect body shares. It keeps the report record the engine
// created it with and gives the entries an effect does not need their plain answers:
// Get answers 1 to "IsLive" (exact case) for a live effect and 0 to everything else,
// Set answers 0, EndConversion, AfterConversion and a live effect's PassNonLive answer
// 1. The entry shims write the trace lines.

#include "engine/ModuleRecords.h"
#include "engine/STNStdReport.h"

class XStr;
class clWaveFormat;

class clDSPEffect {
public:
  clDSPEffect(const STNStdReport& report, bool live) : Report(report), IsLive(live) {}

  int Get(const wchar_t* key, STModuleValue* value);
  int Set(const wchar_t* key, STModuleValue* value);
  int EndConversion(STEncoderBegin* begin);
  int AfterConversion(STEncoderBegin* begin);
  int PassNonLive(const wchar_t* renderedPath, STkVAudioInfo* info, const wchar_t* settings,
                  const wchar_t* quitEventName);

protected:
  // The debug lines of an effect that becomes active: the title, then the source and
  // the destination format.
  void ReportActive(const wchar_t* title, const clWaveFormat& source, const clWaveFormat& target) const;
  void Debug(const wchar_t* line) const;
  void Error(const wchar_t* line, const wchar_t* entry) const;
  void Information(const wchar_t* line) const;

  STNStdReport Report;
  bool IsLive;
};
