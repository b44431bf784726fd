#pragma once
// The module record of an encoder whose conversion entries write no "->->" and "<-<-"
// lines: the outside-process encoders hand the audio straight to another program and
// keep the debug log to what that program is doing. Create, Destroy, Get and Set are
// the engine's usual shims; BeginConversion, EncodeBlock and EndConversion answer 0
// for a null instance and turn an escaping exception into an error line, as the usual
// shims do, only without the trace.

#include "engine/ModuleShims.h"

namespace EncoderQuietShims {

template <class Body, class Call>
int Forward(tModuleInstance instance, const wchar_t* entry, Call&& call) {
  if (!instance)
    return 0;
  auto* holder = static_cast<ModuleShims::STModuleHolder<Body>*>(instance);
  try {
    return static_cast<int>(std::forward<Call>(call)(holder->Object));
  } catch (...) {
    ModuleShims::ReportEscapedException(holder->Report, entry);
    return 0;
  }
}

template <class Body>
int BeginConversion(tModuleInstance instance, STEncoderBegin* begin) {
  return Forward<Body>(instance, L"BeginConversion", [&](Body& body) { return body.BeginConversion(begin); });
}

template <class Body>
int EndConversion(tModuleInstance instance, STEncoderBegin* begin, uint32_t* tagsWanted) {
  return Forward<Body>(instance, L"EndConversion",
                       [&](Body& body) { return body.EndConversion(begin, tagsWanted); });
}

template <class Body>
int EncodeBlock(tModuleInstance instance, STAudioBlock* block) {
  return Forward<Body>(instance, L"EncodeBlock", [&](Body& body) { return body.EncodeBlock(block); });
}

}  // namespace EncoderQuietShims

template <EncoderBody Body>
constexpr STEncoderModule MakeQuietEncoderModule(const STFormatDescription* format = nullptr) {
  using namespace ModuleShims;
  return STEncoderModule{&Create<Body>,
                         &Destroy<Body>,
                         &Reserved1<Body>,
                         &Reserved2<Body>,
                         &EncoderQuietShims::BeginConversion<Body>,
                         &EncoderQuietShims::EndConversion<Body>,
                         &EncoderQuietShims::EncodeBlock<Body>,
                         &Get<Body>,
                         &Set<Body>,
                         format};
}
