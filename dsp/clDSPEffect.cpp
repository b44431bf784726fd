/*
 * Gives an effect its default answers and its message output. The conversion hooks return 1
 * without doing any work, Set returns 0, and the message helpers hand their lines to NStdReport
 * together with Report.
 */
#include "dsp/clDSPEffect.h"

#include <cwchar>

#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/text/XStr.h"

// The answer is the return value alone, and a null key gives 0.
int clDSPEffect::Get(const wchar_t* key, STModuleValue* /*value*/) {
  return IsLive && key && std::wcscmp(key, L"IsLive") == 0 ? 1 : 0;
}

int clDSPEffect::Set(const wchar_t* /*key*/, STModuleValue* /*value*/) { return 0; }

int clDSPEffect::EndConversion(STEncoderBegin* /*begin*/) { return 1; }

int clDSPEffect::AfterConversion(STEncoderBegin* /*begin*/) { return 1; }

int clDSPEffect::PassNonLive(const wchar_t*, STkVAudioInfo*, const wchar_t*, const wchar_t*) { return 1; }

void clDSPEffect::ReportActive(const wchar_t* title, const clWaveFormat& source, const clWaveFormat& target) const {
  Debug(title);
  // The temporary XStr lives until the full expression ends, so its p stays valid throughout the
  // Debug call.
  Debug((XStr(L"  Source Audio ") + source.Dump()).p);
  Debug((XStr(L"  Destination Audio ") + target.Dump()).p);
}

void clDSPEffect::Debug(const wchar_t* line) const { NStdReport::Debug(line, Report, nullptr, true); }

void clDSPEffect::Error(const wchar_t* line, const wchar_t* entry) const { NStdReport::Error(line, Report, entry); }

void clDSPEffect::Information(const wchar_t* line) const { NStdReport::Information(line, Report, nullptr); }
