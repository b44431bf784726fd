/*
 * Finds the decoder module for a file or stream type, keeps a copy of its record and runs at most
 * one instance of it. LoadForFile first tries the record already loaded, then walks the registry
 * in order and takes the first module that lists the type and can be created. LoadByName only
 * loads a record, so CreateInstance must follow before any forwarded call can reach the module.
 */
#include "engine/clkVDecoder.h"

#include "engine/ModuleRegistry.h"
#include "foundation/files/XPath.h"

class clkVDecoderImpl {
public:
  STDecoderModule Record{};
  // The key the record was loaded for: a file extension, a stream's media type, or whatever
  // LoadByName was given. LoadForFile compares it to decide whether the record can be used again.
  XStr Extension;
  tModuleInstance Instance = nullptr;

  // Needs the record that made the instance, so it must run before Record is replaced or cleared.
  void DestroyInstance() {
    if (Instance && Record.Destroy)
      Record.Destroy(Instance);
    Instance = nullptr;
  }
};

namespace {

// Whether a list, asked entry by entry through get(value) from Index 0 until it answers
// 0 or no text, names the key text (ASCII case ignored).
template <class Get>
bool Lists(const Get& get, const XStr& key) {
  // The upper bound ends the search even for a module that never answers 0.
  for (int index = 0; index < ModuleRegistry::MaxListedExtensions; ++index) {
    // A fresh record for each entry, so text left from the previous one cannot pass for an answer.
    STModuleValue value{};
    value.Index = index;
    if (get(&value) == 0 || value.Text1 == nullptr)
      return false;
    if (key.Comparei(value.Text1) == 0)
      return true;
  }
  return false;
}

}  // namespace

clkVDecoder::clkVDecoder() : impl(new clkVDecoderImpl) {}

clkVDecoder::~clkVDecoder() {
  impl->DestroyInstance();
  delete impl;
}

bool clkVDecoder::LoadForFile(const wchar_t* pathOrType, clkVDecoder& decoder, const STNStdReport& report,
                              bool isStream) {
  // Drops only the instance and keeps the record, which the shortcut below may use again.
  decoder.DestroyInstance();
  const XStr key = isStream ? XStr(pathOrType ? pathOrType : L"") : XPath::GetExtension(XStr(pathOrType));

  // A second file with the same extension, say ".wav" after ".WAV", gets a new instance from the
  // same record without any list being read. An empty key never matches here.
  if (!key.IsEmpty() && decoder.HasRecord() && key.Comparei(decoder.impl->Extension.p) == 0)
    return decoder.CreateInstance(report);

  const wchar_t* listKey = isStream ? L"StreamingDecodes" : L"Decodes";
  for (int i = 0; i < ModuleRegistry::DecoderCount(); ++i) {
    const STDecoderModule* record = ModuleRegistry::DecoderAt(i);
    if (!record)
      continue;
    if (record->ListTypes) {
      // The module's lists need no instance: only the module that takes the type is
      // created (a module's creation can cost more than a short conversion's work).
      if (!Lists([&](STModuleValue* value) { return record->ListTypes(listKey, value); }, key))
        continue;
      decoder.LoadRecord(*record, key.p);
      if (decoder.CreateInstance(report))
        return true;
      // A module that lists the type but cannot be created is cleared away, and the search goes on
      // with the next one.
      decoder.Reset();
      continue;
    }
    decoder.LoadRecord(*record, key.p);
    // Without static lists the module has to be created before it can be asked, as Get answers 0
    // with no instance. On a match that same instance is kept for the caller.
    if (decoder.CreateInstance(report) &&
        Lists([&](STModuleValue* value) { return decoder.Get(listKey, value); }, key))
      return true;
    decoder.Reset();
  }
  return false;
}

bool clkVDecoder::LoadByName(const wchar_t* name, const wchar_t* extension) {
  // Clearing first means that an unknown name leaves the handle empty rather than holding the
  // previous decoder.
  Reset();
  const STDecoderModule* record = ModuleRegistry::FindDecoder(name);
  if (!record)
    return false;
  LoadRecord(*record, extension);
  return true;
}

void clkVDecoder::LoadRecord(const STDecoderModule& record, const wchar_t* extension) {
  Reset();
  impl->Record = record;
  impl->Extension = extension ? extension : L"";
}

void clkVDecoder::Reset() {
  // The instance goes first, while Record still holds its Destroy.
  impl->DestroyInstance();
  impl->Extension = L"";
  impl->Record = STDecoderModule{};
}

bool clkVDecoder::CreateInstance(const STNStdReport& report) {
  impl->DestroyInstance();
  if (!impl->Record.Create)
    return false;
  // A failed creation leaves the instance null but keeps the record, so HasRecord can be true
  // while IsCreated is false.
  impl->Instance = impl->Record.Create(&report);
  return impl->Instance != nullptr;
}

void clkVDecoder::DestroyInstance() {
  impl->DestroyInstance();
}

bool clkVDecoder::IsCreated() const {
  return impl->Instance != nullptr;
}

bool clkVDecoder::HasRecord() const {
  return impl->Record.Create != nullptr;
}

XStr clkVDecoder::GetName() const {
  return XStr(impl->Record.Name ? impl->Record.Name : L"");
}

XStr clkVDecoder::GetExtension() const {
  return impl->Extension;
}

const STDecoderModule& clkVDecoder::GetRecord() const {
  return impl->Record;
}

int clkVDecoder::Get(const wchar_t* key, STModuleValue* value) {
  // As in the forwarders below, 0 can mean no instance, a null entry in the record or the module's
  // own refusal; the caller cannot tell these apart.
  return impl->Instance && impl->Record.Get ? impl->Record.Get(impl->Instance, key, value) : 0;
}

int clkVDecoder::Set(const wchar_t* key, STModuleValue* value) {
  return impl->Instance && impl->Record.Set ? impl->Record.Set(impl->Instance, key, value) : 0;
}

int clkVDecoder::Open(STDecoderOpen* open) {
  return impl->Instance && impl->Record.Open ? impl->Record.Open(impl->Instance, open) : 0;
}

int clkVDecoder::Close(STEncoderBegin* begin) {
  // Closing does not destroy the instance: IsCreated stays true until DestroyInstance, Reset or
  // another load.
  return impl->Instance && impl->Record.Close ? impl->Record.Close(impl->Instance, begin) : 0;
}

int clkVDecoder::DecodeBlock(STAudioBlock* block, double reserved) {
  return impl->Instance && impl->Record.DecodeBlock ? impl->Record.DecodeBlock(impl->Instance, block, reserved) : 0;
}

int clkVDecoder::SetPosition(int64_t frame) {
  return impl->Instance && impl->Record.SetPosition ? impl->Record.SetPosition(impl->Instance, frame) : 0;
}

int clkVDecoder::DeleteATag(const wchar_t* path, const wchar_t* names) {
  return impl->Instance && impl->Record.DeleteATag ? impl->Record.DeleteATag(impl->Instance, path, names) : 0;
}
