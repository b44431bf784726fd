#pragma once
// What the host needs of a module's body class: the methods its entry shims call. A
// body keeps a copy of the report record it is constructed with and writes its error,
// information and trace lines through it. Method results convert to int: 0 for failure
// or "no", anything else for success or "yes".
//
// The shims trace every entry ("->->" and "<-<-", or the key for Get and Set) and turn
// an escaping exception into an error line, so a body traces only its inner steps.

#include <concepts>
#include <cstdint>
#include <cwchar>

#include "engine/ModuleRecords.h"

namespace ModuleBodies {

template <class T>
concept IntResult = std::convertible_to<T, int>;

// Get and Set by property key ("Decodes", "Extension", "IsLive", "BatchID", ...).
template <class Body>
concept HasProperties = requires(Body& body, const wchar_t* key, STModuleValue* value) {
  { body.Get(key, value) } -> IntResult;
  { body.Set(key, value) } -> IntResult;
};

// The reserved pair of encoders and effects: 0 and an empty wide text. A body without
// them gets exactly those answers from its shims.
template <class Body>
concept HasReserved = requires(Body& body) {
  { body.Reserved1() } -> IntResult;
  { body.Reserved2() } -> std::convertible_to<const wchar_t*>;
};

// The file-type lists given by a static function of the body, so that they can be read
// without creating it.
template <class Body>
concept HasStaticTypeLists = requires(const wchar_t* key, STModuleValue* value) {
  { Body::ListTypes(key, value) } -> IntResult;
};

// The keys of the file-type lists.
inline bool IsTypeListKey(const wchar_t* key) {
  return key != nullptr && (std::wcscmp(key, L"Decodes") == 0 || std::wcscmp(key, L"StreamingDecodes") == 0);
}

}  // namespace ModuleBodies

// A decoder body: Open fills the audio information, tags and properties that the
// Flags ask for; DecodeBlock fills Data, DataLen, Info, Position and LastBlock;
// DeleteATag may be a static function of the body (it needs only the file).
template <class Body>
concept DecoderBody =
    std::constructible_from<Body, const STNStdReport&> && ModuleBodies::HasProperties<Body> &&
    requires(Body& body, STDecoderOpen* open, STEncoderBegin* begin, STAudioBlock* block, int64_t frame,
             const wchar_t* path, const wchar_t* names) {
      { body.Open(open) } -> ModuleBodies::IntResult;
      { body.Close(begin) } -> ModuleBodies::IntResult;
      { body.DecodeBlock(block, 0.0) } -> ModuleBodies::IntResult;
      { body.SetPosition(frame) } -> ModuleBodies::IntResult;
      { body.DeleteATag(path, names) } -> ModuleBodies::IntResult;
    };

// An encoder body: BeginConversion creates the output at OutFile, EncodeBlock consumes
// one block, EndConversion finishes the file and says whether the host should write
// tags into it. EndConversion may take the begin record by value (a copy).
template <class Body>
concept EncoderBody =
    std::constructible_from<Body, const STNStdReport&> && ModuleBodies::HasProperties<Body> &&
    requires(Body& body, STEncoderBegin* begin, STAudioBlock* block, uint32_t* tagsWanted) {
      { body.BeginConversion(begin) } -> ModuleBodies::IntResult;
      { body.EncodeBlock(block) } -> ModuleBodies::IntResult;
    } &&
    (requires(Body& body, STEncoderBegin* begin, uint32_t* tagsWanted) {
      { body.EndConversion(begin, tagsWanted) } -> ModuleBodies::IntResult;
    } || requires(Body& body, STEncoderBegin copy, uint32_t* tagsWanted) {
      { body.EndConversion(copy, tagsWanted) } -> ModuleBodies::IntResult;
    });

// A DSP effect body: live effects work block by block between BeginConversion and
// EndConversion; non-live ones (Get("IsLive") answers 0) get the whole rendered file in
// PassNonLive. AfterConversion comes once per output file.
template <class Body>
concept DSPBody =
    std::constructible_from<Body, const STNStdReport&> && ModuleBodies::HasProperties<Body> &&
    requires(Body& body, STEncoderBegin* begin, const wchar_t* text, STkVAudioInfo* info, STAudioBlock* block) {
      { body.BeginConversion(begin, text) } -> ModuleBodies::IntResult;
      { body.EndConversion(begin) } -> ModuleBodies::IntResult;
      { body.AfterConversion(begin) } -> ModuleBodies::IntResult;
      { body.PassNonLive(text, info, text, text) } -> ModuleBodies::IntResult;
      { body.PassAudioBlock(block) } -> ModuleBodies::IntResult;
    };
