#pragma once
// Small module bodies for the registry and host tests, bound to records by the real
// entry shims, and a guard that installs test tables for one test.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"

namespace testmodules {

// What the bodies did, for the assertions: lives and calls per module.
struct Counters {
  int Created = 0;
  int Destroyed = 0;
  int ListCalls = 0;  // Get("Decodes") / Get("StreamingDecodes")
  int Live() const { return Created - Destroyed; }
};

// A decoder that lists a fixed set of (extension, description) pairs; Open fails with
// an error line for a file name containing "bad".
struct DecoderSpec {
  std::vector<std::pair<const wchar_t*, const wchar_t*>> Decodes;
  std::vector<const wchar_t*> StreamingDecodes;
  Counters* Count;
};

template <const DecoderSpec& Spec>
class ListingDecoder {
public:
  explicit ListingDecoder(const STNStdReport& report) : report(report) { ++Spec.Count->Created; }
  ~ListingDecoder() { ++Spec.Count->Destroyed; }

  int Get(const wchar_t* key, STModuleValue* value) {
    if (XStr::CompareStatic(key, L"Decodes") == 0) {
      ++Spec.Count->ListCalls;
      if (value->Index < 0 || value->Index >= static_cast<int>(Spec.Decodes.size()))
        return 0;
      value->Text1 = Spec.Decodes[value->Index].first;
      value->Text2 = Spec.Decodes[value->Index].second;
      return 1;
    }
    if (XStr::CompareStatic(key, L"StreamingDecodes") == 0) {
      ++Spec.Count->ListCalls;
      if (value->Index < 0 || value->Index >= static_cast<int>(Spec.StreamingDecodes.size()))
        return 0;
      value->Text1 = Spec.StreamingDecodes[value->Index];
      return 1;
    }
    return 0;
  }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int Open(STDecoderOpen* open) {
    if (XStr(open->FileName).Find(L"bad") != 0) {
      NStdReport::Error(L"Error opening file.", report, L"Open");
      return 0;
    }
    open->AudioInfo.Lengthmsec = 1234;
    return 1;
  }
  int Close(STEncoderBegin*) { return 1; }
  int DecodeBlock(STAudioBlock* block, double) {
    block->LastBlock = 1;
    return 1;
  }
  int SetPosition(int64_t frame) { return frame >= 0; }
  static int DeleteATag(const wchar_t*, const wchar_t*) { return 1; }

private:
  STNStdReport report;
};

// The same decoder with its lists also given without an instance (the record's ListTypes
// entry), counted apart.
template <const DecoderSpec& Spec>
class StaticListingDecoder : public ListingDecoder<Spec> {
public:
  using ListingDecoder<Spec>::ListingDecoder;
  static inline int StaticListCalls = 0;
  static int ListTypes(const wchar_t* key, STModuleValue* value) {
    ++StaticListCalls;
    const bool files = XStr::CompareStatic(key, L"Decodes") == 0;
    const int count = static_cast<int>(files ? Spec.Decodes.size() : Spec.StreamingDecodes.size());
    if (value->Index < 0 || value->Index >= count)
      return 0;
    value->Text1 = files ? Spec.Decodes[value->Index].first : Spec.StreamingDecodes[value->Index];
    value->Text2 = files ? Spec.Decodes[value->Index].second : nullptr;
    return 1;
  }
};

// An encoder whose output extension is given; a null extension answers nothing.
struct EncoderSpec {
  const wchar_t* Extension;
  Counters* Count;
};

template <const EncoderSpec& Spec>
class PlainEncoder {
public:
  explicit PlainEncoder(const STNStdReport&) { ++Spec.Count->Created; }
  ~PlainEncoder() { ++Spec.Count->Destroyed; }
  int Get(const wchar_t* key, STModuleValue* value) {
    if (XStr::CompareStatic(key, L"Extension") == 0 && Spec.Extension) {
      value->Text1 = Spec.Extension;
      return 1;
    }
    return 0;
  }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int Reserved1() { return 0; }
  const wchar_t* Reserved2() { return L""; }
  int BeginConversion(STEncoderBegin*) { return 1; }
  int EndConversion(STEncoderBegin*, uint32_t* tagsWanted) {
    *tagsWanted = 1;
    return 1;
  }
  int EncodeBlock(STAudioBlock*) { return 1; }
};

template <Counters* Count>
class PlainEffect {
public:
  explicit PlainEffect(const STNStdReport&) { ++Count->Created; }
  ~PlainEffect() { ++Count->Destroyed; }
  int Get(const wchar_t* key, STModuleValue*) { return XStr::CompareStatic(key, L"IsLive") == 0; }
  int Set(const wchar_t*, STModuleValue*) { return 0; }
  int BeginConversion(STEncoderBegin*, const wchar_t*) { return 1; }
  int EndConversion(STEncoderBegin*) { return 1; }
  int AfterConversion(STEncoderBegin*) { return 1; }
  int PassNonLive(const wchar_t*, STkVAudioInfo*, const wchar_t*, const wchar_t*) { return 0; }
  int PassAudioBlock(STAudioBlock*) { return 1; }
};

// Installs tables for the lifetime of the guard and puts the previous ones back.
class ScopedModuleTables {
public:
  explicit ScopedModuleTables(const STModuleTables& tables) : previous(ModuleRegistry::Install(tables)) {}
  ~ScopedModuleTables() { ModuleRegistry::Install(previous); }
  ScopedModuleTables(const ScopedModuleTables&) = delete;
  ScopedModuleTables& operator=(const ScopedModuleTables&) = delete;

private:
  STModuleTables previous;
};

}  // namespace testmodules
