#pragma once
// The entry shims: the plain functions that turn the calls of a module record into
// calls of its body class. A body's .cpp ends with its record, for example
//
//   extern const STDecoderModule kDecoderModule_Wave = MakeDecoderModule<clDecoder_Wave>(L"Wave", kFormats_Wave);
//
// and the registry's table lists the record. The maker's last argument points at the
// module's format descriptions (STFormatDescription): a decoder's list of the formats it
// reads, an encoder's format it writes.
//
// The rule for every entry: Create constructs the body with the report record; Destroy
// destroys it (1 in every case); every other entry answers 0 (null for texts) for a
// null instance without touching its arguments, else calls the body's method of the
// same name. Each entry traces "->->" and, when it succeeds, "<-<-" with its name on
// the debug descriptor; Get and Set trace their key instead. An exception escaping the
// body (the container and tag libraries throw) becomes an error line naming the entry
// and a failed call, since nothing above the record can catch it sensibly.

#include <exception>
#include <new>
#include <utility>

#include "engine/ModuleBodies.h"
#include "engine/ModuleRecords.h"
#include "engine/NStdReport.h"
#include "foundation/text/XStr.h"

namespace ModuleShims {

// What a module instance points at: the report copy the shims trace through, and the
// body.
template <class Body>
struct STModuleHolder {
  STNStdReport Report;
  Body Object;
  explicit STModuleHolder(const STNStdReport& report) : Report(report), Object(Report) {}
};

inline void ReportEscapedException(const STNStdReport& report, const wchar_t* entry) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    NStdReport::Error(L"Error: out of memory", report, entry);
  } catch (const std::exception& e) {
    const XStr message = XStr(L"Error: ") + XStr::FromUTF8(e.what());
    NStdReport::Error(message.p, report, entry);
  } catch (...) {
    NStdReport::Error(L"Error: unexpected failure", report, entry);
  }
}

template <class Body>
tModuleInstance Create(const STNStdReport* report) {
  const STNStdReport copy = report ? *report : STNStdReport::Silent();
  NStdReport::TraceIn(copy, L"Create");
  try {
    auto* holder = new STModuleHolder<Body>(copy);
    NStdReport::TraceOut(copy, L"Create");
    return holder;
  } catch (...) {
    ReportEscapedException(copy, L"Create");
    return nullptr;
  }
}

template <class Body>
int Destroy(tModuleInstance instance) {
  if (!instance)
    return 1;
  auto* holder = static_cast<STModuleHolder<Body>*>(instance);
  const STNStdReport report = holder->Report;
  NStdReport::TraceIn(report, L"Destroy");
  delete holder;
  NStdReport::TraceOut(report, L"Destroy");
  return 1;
}

// One entry other than Create, Destroy, Get and Set.
template <class Body, class Call>
int Forward(tModuleInstance instance, const wchar_t* entry, Call&& call) {
  if (!instance)
    return 0;
  auto* holder = static_cast<STModuleHolder<Body>*>(instance);
  NStdReport::TraceIn(holder->Report, entry);
  int result = 0;
  try {
    result = static_cast<int>(std::forward<Call>(call)(holder->Object));
  } catch (...) {
    ReportEscapedException(holder->Report, entry);
    return 0;
  }
  if (result != 0)
    NStdReport::TraceOut(holder->Report, entry);
  return result;
}

// Get and Set: the trace line is the key with the entry's name.
template <class Body, class Call>
int ForwardProperty(tModuleInstance instance, const wchar_t* entry, const wchar_t* key, Call&& call) {
  if (!instance)
    return 0;
  auto* holder = static_cast<STModuleHolder<Body>*>(instance);
  NStdReport::Debug(key, holder->Report, entry, true);
  try {
    return static_cast<int>(std::forward<Call>(call)(holder->Object));
  } catch (...) {
    ReportEscapedException(holder->Report, entry);
    return 0;
  }
}

template <class Body>
int Get(tModuleInstance instance, const wchar_t* key, STModuleValue* value) {
  return ForwardProperty<Body>(instance, L"Get", key, [&](Body& body) { return body.Get(key, value); });
}

// The type lists without an instance: only the two list keys, and 0 for a null key or
// value.
template <class Body>
int ListTypes(const wchar_t* key, STModuleValue* value) {
  if (value == nullptr || !ModuleBodies::IsTypeListKey(key))
    return 0;
  return static_cast<int>(Body::ListTypes(key, value));
}

template <class Body>
int Set(tModuleInstance instance, const wchar_t* key, STModuleValue* value) {
  return ForwardProperty<Body>(instance, L"Set", key, [&](Body& body) { return body.Set(key, value); });
}

template <class Body>
int Reserved1(tModuleInstance instance) {
  return Forward<Body>(instance, L"Reserved1", [](Body& body) {
    if constexpr (ModuleBodies::HasReserved<Body>)
      return static_cast<int>(body.Reserved1());
    else
      return 0;
  });
}

template <class Body>
const wchar_t* Reserved2(tModuleInstance instance) {
  const wchar_t* text = nullptr;
  Forward<Body>(instance, L"Reserved2", [&](Body& body) {
    if constexpr (ModuleBodies::HasReserved<Body>)
      text = body.Reserved2();
    else
      text = L"";
    return 1;
  });
  return text;
}

// --- decoders ---
template <class Body>
int DecoderOpen(tModuleInstance instance, STDecoderOpen* open) {
  return Forward<Body>(instance, L"Open", [&](Body& body) { return body.Open(open); });
}

template <class Body>
int DecoderClose(tModuleInstance instance, STEncoderBegin* begin) {
  return Forward<Body>(instance, L"Close", [&](Body& body) {
    const int closed = body.Close(begin);
    // What the module handed over at Open is the caller's to read only until Close.
    if constexpr (requires { body.ReleaseHandedOverTags(); })
      body.ReleaseHandedOverTags();
    return closed;
  });
}

template <class Body>
int DecodeBlock(tModuleInstance instance, STAudioBlock* block, double reserved) {
  return Forward<Body>(instance, L"DecodeBlock", [&](Body& body) { return body.DecodeBlock(block, reserved); });
}

template <class Body>
int SetPosition(tModuleInstance instance, int64_t frame) {
  return Forward<Body>(instance, L"SetPosition", [&](Body& body) { return body.SetPosition(frame); });
}

template <class Body>
int DeleteATag(tModuleInstance instance, const wchar_t* path, const wchar_t* names) {
  return Forward<Body>(instance, L"DeleteATag", [&](Body& body) { return body.DeleteATag(path, names); });
}

// --- encoders ---
template <class Body>
int EncoderBeginConversion(tModuleInstance instance, STEncoderBegin* begin) {
  return Forward<Body>(instance, L"BeginConversion", [&](Body& body) { return body.BeginConversion(begin); });
}

template <class Body>
int EncoderEndConversion(tModuleInstance instance, STEncoderBegin* begin, uint32_t* tagsWanted) {
  return Forward<Body>(instance, L"EndConversion", [&](Body& body) {
    if constexpr (requires { body.EndConversion(begin, tagsWanted); }) {
      return body.EndConversion(begin, tagsWanted);
    } else {
      // A body that takes the record by value works on a copy: what it changes there
      // stays with it.
      STEncoderBegin copy{};
      if (begin)
        copy = *begin;
      return body.EndConversion(copy, tagsWanted);
    }
  });
}

template <class Body>
int EncodeBlock(tModuleInstance instance, STAudioBlock* block) {
  return Forward<Body>(instance, L"EncodeBlock", [&](Body& body) { return body.EncodeBlock(block); });
}

// --- effects ---
template <class Body>
int DSPBeginConversion(tModuleInstance instance, STEncoderBegin* begin, const wchar_t* settings) {
  return Forward<Body>(instance, L"BeginConversion",
                       [&](Body& body) { return body.BeginConversion(begin, settings); });
}

template <class Body>
int DSPEndConversion(tModuleInstance instance, STEncoderBegin* begin) {
  return Forward<Body>(instance, L"EndConversion", [&](Body& body) { return body.EndConversion(begin); });
}

template <class Body>
int AfterConversion(tModuleInstance instance, STEncoderBegin* begin) {
  return Forward<Body>(instance, L"AfterConversion", [&](Body& body) { return body.AfterConversion(begin); });
}

template <class Body>
int PassNonLive(tModuleInstance instance, const wchar_t* renderedPath, STkVAudioInfo* info,
                const wchar_t* settings, const wchar_t* quitEventName) {
  return Forward<Body>(instance, L"PassNonLive", [&](Body& body) {
    return body.PassNonLive(renderedPath, info, settings, quitEventName);
  });
}

template <class Body>
int PassAudioBlock(tModuleInstance instance, STAudioBlock* block) {
  return Forward<Body>(instance, L"PassAudioBlock", [&](Body& body) { return body.PassAudioBlock(block); });
}

}  // namespace ModuleShims

template <DecoderBody Body>
constexpr STDecoderModule MakeDecoderModule(const wchar_t* displayName,
                                            const STFormatDescription* formats = nullptr) {
  using namespace ModuleShims;
  int (*listTypes)(const wchar_t*, STModuleValue*) = nullptr;
  if constexpr (ModuleBodies::HasStaticTypeLists<Body>)
    listTypes = &ListTypes<Body>;
  return STDecoderModule{&Create<Body>,      &Destroy<Body>,     &Get<Body>,
                         &Set<Body>,         &DecoderOpen<Body>, &DecoderClose<Body>,
                         &DecodeBlock<Body>, &SetPosition<Body>, &DeleteATag<Body>,
                         displayName,        listTypes,           formats};
}

template <EncoderBody Body>
constexpr STEncoderModule MakeEncoderModule(const STFormatDescription* format = nullptr) {
  using namespace ModuleShims;
  return STEncoderModule{&Create<Body>,
                         &Destroy<Body>,
                         &Reserved1<Body>,
                         &Reserved2<Body>,
                         &EncoderBeginConversion<Body>,
                         &EncoderEndConversion<Body>,
                         &EncodeBlock<Body>,
                         &Get<Body>,
                         &Set<Body>,
                         format};
}

template <DSPBody Body>
constexpr STDSPModule MakeDSPModule(const wchar_t* displayName) {
  using namespace ModuleShims;
  return STDSPModule{&Create<Body>,
                     &Destroy<Body>,
                     &Reserved1<Body>,
                     &Reserved2<Body>,
                     &DSPBeginConversion<Body>,
                     &DSPEndConversion<Body>,
                     &AfterConversion<Body>,
                     &PassNonLive<Body>,
                     &PassAudioBlock<Body>,
                     &Get<Body>,
                     &Set<Body>,
                     displayName};
}
