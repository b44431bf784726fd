#define DECODERS_WAVPACK_TABLE_DEFINITION 1
#include "decoders/WavPackFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

WavPackFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libwavpack.so.1", "libwavpack",
                                       {
#define DECODERS_WAVPACK_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           DECODERS_WAVPACK_FUNCTIONS(DECODERS_WAVPACK_ENTRY)
#undef DECODERS_WAVPACK_ENTRY
                                       });
  return library;
}

}  // namespace

bool WavPackFunctions::Load(std::string* error) { return Library().Load(error); }

const WavPackFunctions& WavPackFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
