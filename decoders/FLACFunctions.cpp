// Holds the program's one table of libFLAC entries and has it filled from the shared library. The
// define must precede the include, or the header's macros would rewrite the member names in
// &table.name.
#define DECODERS_FLAC_TABLE_DEFINITION 1
#include "decoders/FLACFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

FLACFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libFLAC.so.12", "libFLAC",
                                       {
#define DECODERS_FLAC_ENTRY(name) {#name, static_cast<void**>(static_cast<void*>(&table.name))},
                                           DECODERS_FLAC_FUNCTIONS(DECODERS_FLAC_ENTRY)
                                           DECODERS_FLAC_DATA(DECODERS_FLAC_ENTRY)
#undef DECODERS_FLAC_ENTRY
                                       });
  return library;
}

}  // namespace

bool FLACFunctions::Load(std::string* error) { return Library().Load(error); }

const FLACFunctions& FLACFunctions::Get() {
  // The result is dropped here, so entries can still be null.
  Library().Load(nullptr);
  return table;
}
