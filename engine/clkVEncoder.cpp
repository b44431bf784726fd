/*
 * Runs an encoder module through the function pointers of a copied record. LoadRecord fills the
 * record, CreateInstance makes the live instance from it, and each forwarding call then checks
 * both the instance and its own pointer, so a record may leave entries null. The instance has to
 * go before its record does, because the record's Destroy entry is what releases it.
 */
#include "engine/clkVEncoder.h"

#include "engine/ModuleRegistry.h"

class clkVEncoderImpl {
public:
  STEncoderModule Record{};
  tModuleInstance Instance = nullptr;

  void DestroyInstance() {
    if (Instance && Record.Destroy)
      Record.Destroy(Instance);
    // Cleared even when the record has no Destroy, so that a repeated call does nothing.
    Instance = nullptr;
  }
};

clkVEncoder::clkVEncoder() : impl(new clkVEncoderImpl) {}

clkVEncoder::~clkVEncoder() {
  impl->DestroyInstance();
  delete impl;
}

bool clkVEncoder::LoadRecord(const wchar_t* name) {
  // Emptied before the lookup, so a name that is not found leaves no earlier encoder behind.
  Reset();
  const STEncoderModule* record = ModuleRegistry::FindEncoder(name);
  if (!record)
    return false;
  impl->Record = *record;
  return true;
}

void clkVEncoder::LoadRecord(const STEncoderModule& record) {
  Reset();
  impl->Record = record;
}

void clkVEncoder::Reset() {
  // Must come first: the next line wipes the Destroy pointer this call needs.
  impl->DestroyInstance();
  impl->Record = STEncoderModule{};
}

bool clkVEncoder::CreateInstance(const STNStdReport& report) {
  impl->DestroyInstance();
  if (!impl->Record.Create)
    return false;
  impl->Instance = impl->Record.Create(&report);
  return impl->Instance != nullptr;
}

void clkVEncoder::DestroyInstance() {
  impl->DestroyInstance();
}

bool clkVEncoder::IsCreated() const {
  return impl->Instance != nullptr;
}

bool clkVEncoder::HasRecord() const {
  // Create stands for the whole record: one loaded without it counts as absent here.
  return impl->Record.Create != nullptr;
}

const STEncoderModule& clkVEncoder::GetRecord() const {
  return impl->Record;
}

int clkVEncoder::Get(const wchar_t* key, STModuleValue* value) {
  return impl->Instance && impl->Record.Get ? impl->Record.Get(impl->Instance, key, value) : 0;
}

int clkVEncoder::Set(const wchar_t* key, STModuleValue* value) {
  return impl->Instance && impl->Record.Set ? impl->Record.Set(impl->Instance, key, value) : 0;
}

int clkVEncoder::BeginConversion(STEncoderBegin* begin) {
  return impl->Instance && impl->Record.BeginConversion ? impl->Record.BeginConversion(impl->Instance, begin) : 0;
}

int clkVEncoder::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  return impl->Instance && impl->Record.EndConversion
             ? impl->Record.EndConversion(impl->Instance, begin, tagsWanted)
             : 0;
}

int clkVEncoder::EncodeBlock(STAudioBlock* block) {
  return impl->Instance && impl->Record.EncodeBlock ? impl->Record.EncodeBlock(impl->Instance, block) : 0;
}

int clkVEncoder::Reserved1() {
  return impl->Instance && impl->Record.Reserved1 ? impl->Record.Reserved1(impl->Instance) : 0;
}

const wchar_t* clkVEncoder::Reserved2() {
  // Also null when the record has no such entry.
  return impl->Instance && impl->Record.Reserved2 ? impl->Record.Reserved2(impl->Instance) : nullptr;
}
