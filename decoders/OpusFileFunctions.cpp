#define DECODERS_OPUSFILE_TABLE_DEFINITION 1
#include "decoders/OpusFileFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

OpusFileFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libopusfile.so.0", "libopusfile",
                                       {
#define DECODERS_OPUSFILE_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           DECODERS_OPUSFILE_FUNCTIONS(DECODERS_OPUSFILE_ENTRY)
#undef DECODERS_OPUSFILE_ENTRY
                                       });
  return library;
}

}  // namespace

bool OpusFileFunctions::Load(std::string* error) { return Library().Load(error); }

const OpusFileFunctions& OpusFileFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
