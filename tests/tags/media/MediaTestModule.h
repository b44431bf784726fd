/*
 * Supplies a decoder module made of free functions, gathered in kModule, and a single shared
 * record through which tests steer and observe it. A test constructs Tables, which clears the
 * record and installs the module, then may fill the record's tags and props. Open passes those on
 * through the instance that Create made, while Open, Set and DeleteATag note what they were given.
 * Tables must come first, since its constructor wipes whatever the record held.
 */
#pragma once
// A decoder record for the facade's tests, written against the bare entry table (no
// shims) so that an exception from Open reaches the caller as it would from a module
// that lets one escape. It takes ".apl" and ".ape" files and remembers what it was
// asked.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ModuleRegistry.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace mediatest {

struct Record {
  // Create adds one and Destroy takes one away, so 0 after a test means that no instance was left
  // behind.
  int live = 0;
  uint32_t openFlags = 0;
  int openCalls = 0;
  std::vector<uint8_t> setBlob;
  std::wstring setPath;
  int deleteCalls = 0;
  // Tells a null list from an empty one; both leave deleteNames empty.
  bool deleteNamesNull = false;
  std::vector<std::wstring> deleteNames;
  // Handed out by Open.
  XMemBuffer tags;
  XMemBuffer props;
};

inline Record& State() {
  // A static inside an inline function is one object for the whole program, so a test and the
  // module see the same record.
  static Record record;
  return record;
}

// The pointers that Open gives out lead into these buffers, so they have to be read before
// Destroy.
struct Instance {
  XMemBuffer tags;
  XMemBuffer props;
};

inline void* Create(const STNStdReport*) {
  ++State().live;
  return new Instance;
}
inline int Destroy(void* instance) {
  if (!instance) return 0;
  --State().live;
  // The cast is needed: deleting through void* would not run the destructors of the buffers.
  delete static_cast<Instance*>(instance);
  return 1;
}
// Answers one key, "Decodes", as a numbered list: index 0 is ".apl", index 1 is ".ape", and index
// 2 returns 0, which ends a caller's loop. The texts are literals, so the pointers stay valid.
inline int Get(void* instance, const wchar_t* key, STModuleValue* value) {
  static const wchar_t* const kList[][2] = {{L".apl", L"Monkeys Audio Link"}, {L".ape", L"Monkeys Audio"}};
  if (!instance || XStr::CompareStatic(key, L"Decodes") != 0) return 0;
  if (value->Index < 0 || value->Index >= 2) return 0;
  value->Text1 = kList[value->Index][0];
  value->Text2 = kList[value->Index][1];
  return 1;
}
inline int Set(void* instance, const wchar_t* key, STModuleValue* value) {
  if (!instance || XStr::CompareStatic(key, L"IDTags") != 0) return 0;
  // A std::wstring must not be built from a null pointer, so a missing path is stored as empty.
  State().setPath = value->Text1 ? value->Text1 : L"";
  const uint8_t* bytes = static_cast<const uint8_t*>(value->Data);
  // Choice carries the length of Data in bytes.
  State().setBlob.assign(bytes, bytes + value->Choice);
  return 1;
}
inline int Open(void* instance, STDecoderOpen* open) {
  if (!instance) return 0;
  Record& state = State();
  // Counted before the name is examined, so refused and throwing calls show up in the record too.
  ++state.openCalls;
  state.openFlags = open->Flags;
  const std::wstring name = open->FileName ? open->FileName : L"";
  // The words are searched in the full path, so a folder name containing "throw" or "fail" would
  // trigger them as well.
  if (name.find(L"throw") != std::wstring::npos) throw std::runtime_error("damaged header");
  if (name.find(L"fail") != std::wstring::npos) return 0;
  open->AudioInfo.bps = 127499;
  open->AudioInfo.Lengthmsec = 5000;
  open->AudioInfo.FileSize = 12345;
  auto* mine = static_cast<Instance*>(instance);
  mine->tags.Set(state.tags.data, state.tags.size);
  mine->props.Set(state.props.data, state.props.size);
  // With nothing to hand out, the caller's fields stay as they were.
  if (mine->tags.size) {
    open->Tags = mine->tags.data;
    open->TagsSize = static_cast<uint32_t>(mine->tags.size);
  }
  if (mine->props.size) {
    open->Properties = mine->props.data;
    open->PropertiesSize = static_cast<uint32_t>(mine->props.size);
  }
  return 1;
}
// These tests need no audio, so the three entries do no work.
inline int Close(void*, STEncoderBegin*) { return 1; }
inline int DecodeBlock(void*, STAudioBlock*, double) { return 0; }
inline int SetPosition(void*, int64_t) { return 0; }
inline int DeleteATag(void* instance, const wchar_t*, const wchar_t* names) {
  if (!instance) return 0;
  Record& state = State();
  ++state.deleteCalls;
  state.deleteNamesNull = names == nullptr;
  state.deleteNames.clear();
  // Walks strings laid end to end until an empty one: "Title", "Genre", "" stores two names. A
  // null list skips the loop.
  for (const wchar_t* at = names; at && *at; at += std::wcslen(at) + 1) state.deleteNames.emplace_back(at);
  return 1;
}

// The entries are filled by position, so their order must follow the fields of STDecoderModule.
inline const STDecoderModule kModule = {Create, Destroy,     Get,         Set,        Open,
                                        Close,  DecodeBlock, SetPosition, DeleteATag, L"Monkey's Audio",
                                        nullptr, nullptr};

// Installs a table with this module (and the given others) for one test.
class Tables {
public:
  explicit Tables(std::vector<const STDecoderModule*> others = {}) : list(std::move(others)) {
    // The list becomes this module, the others, then a null that marks its end. The data pointer
    // is taken after the last insertion, because growing the vector could move it.
    list.insert(list.begin(), &kModule);
    list.push_back(nullptr);
    State() = Record();
    previous = ModuleRegistry::Install(STModuleTables{list.data(), nullptr, nullptr});
  }
  // The previous tables return before the list is freed, since members are destroyed after this
  // body. Nested objects must therefore end in reverse order, as scopes do.
  ~Tables() { ModuleRegistry::Install(previous); }

private:
  std::vector<const STDecoderModule*> list;
  STModuleTables previous{};
};

}  // namespace mediatest
