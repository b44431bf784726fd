/*
 * Keeps one effect module's record together with the instance made from it, and passes calls on
 * through the record's function pointers. The usual order is LoadRecord, CreateInstance, the
 * conversion calls, then DestroyInstance. The record outlives the instance, so CreateInstance can
 * be called again without another registry search.
 */
#include "engine/clkVDSP.h"

#include "engine/ModuleRegistry.h"

class clkVDSPImpl {
public:
  tModuleInstance Instance = nullptr;
  STDSPModule Record{};

  // The instance must go back to the Destroy of the record that created it, so this has to run
  // before Record is overwritten. Clearing the pointer makes a second call harmless.
  void DestroyInstance() {
    if (Instance && Record.Destroy)
      Record.Destroy(Instance);
    Instance = nullptr;
  }

  bool LoadRecord(const wchar_t* name) {
    DestroyInstance();
    const STDSPModule* record = ModuleRegistry::FindDSP(name);
    // An unknown name leaves an all-null record, which HasRecord reports as empty and
    // CreateInstance refuses.
    Record = record ? *record : STDSPModule{};
    return record != nullptr;
  }
};

clkVDSP::clkVDSP() : impl(new clkVDSPImpl) {}

clkVDSP::~clkVDSP() {
  // The impl class has no destructor of its own, so deleting it alone would leave the module's
  // instance alive.
  impl->DestroyInstance();
  delete impl;
}

bool clkVDSP::LoadRecord(const wchar_t* name) {
  return impl->LoadRecord(name);
}

void clkVDSP::Reset() {
  impl->DestroyInstance();
  impl->Record = STDSPModule{};
}

bool clkVDSP::CreateInstance(const STNStdReport& report) {
  impl->DestroyInstance();
  if (!impl->Record.Create)
    return false;
  impl->Instance = impl->Record.Create(&report);
  return impl->Instance != nullptr;
}

void clkVDSP::DestroyInstance() {
  impl->DestroyInstance();
}

bool clkVDSP::IsCreated() const {
  return impl->Instance != nullptr;
}

bool clkVDSP::HasRecord() const {
  // Create stands for the whole record, because nothing else can be called without an instance.
  return impl->Record.Create != nullptr;
}

XStr clkVDSP::GetName() const {
  return XStr(impl->Record.Name ? impl->Record.Name : L"");
}

const STDSPModule& clkVDSP::GetRecord() const {
  // The reference is to the handle's own copy, so its contents change with the next LoadRecord or
  // Reset.
  return impl->Record;
}

int clkVDSP::Get(const wchar_t* key, STModuleValue* value) {
  // Both tests are needed: a record may leave an entry null even while its instance lives. The
  // other forwarders follow the same pattern.
  return impl->Instance && impl->Record.Get ? impl->Record.Get(impl->Instance, key, value) : 0;
}

int clkVDSP::Set(const wchar_t* key, STModuleValue* value) {
  return impl->Instance && impl->Record.Set ? impl->Record.Set(impl->Instance, key, value) : 0;
}

int clkVDSP::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  return impl->Instance && impl->Record.BeginConversion
             ? impl->Record.BeginConversion(impl->Instance, begin, settings)
             : 0;
}

int clkVDSP::EndConversion(STEncoderBegin* begin) {
  return impl->Instance && impl->Record.EndConversion ? impl->Record.EndConversion(impl->Instance, begin) : 0;
}

int clkVDSP::AfterConversion(STEncoderBegin* begin) {
  return impl->Instance && impl->Record.AfterConversion ? impl->Record.AfterConversion(impl->Instance, begin) : 0;
}

int clkVDSP::PassNonLive(const wchar_t* renderedPath, STkVAudioInfo* info, const wchar_t* settings,
                         const wchar_t* quitEventName) {
  return impl->Instance && impl->Record.PassNonLive
             ? impl->Record.PassNonLive(impl->Instance, renderedPath, info, settings, quitEventName)
             : 0;
}

int clkVDSP::PassAudioBlock(STAudioBlock* block) {
  return impl->Instance && impl->Record.PassAudioBlock ? impl->Record.PassAudioBlock(impl->Instance, block) : 0;
}

int clkVDSP::Reserved1() {
  return impl->Instance && impl->Record.Reserved1 ? impl->Record.Reserved1(impl->Instance) : 0;
}

const wchar_t* clkVDSP::Reserved2() {
  // Null here differs from an empty text, which the entry shim returns for a live body without the
  // reserved methods.
  return impl->Instance && impl->Record.Reserved2 ? impl->Record.Reserved2(impl->Instance) : nullptr;
}
