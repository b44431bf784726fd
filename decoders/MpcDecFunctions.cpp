// Fills a table of libmpcdec function pointers through one lazy library; the define keeps the
// header's macros from rewriting the member names used here.
#define DECODERS_MPCDEC_TABLE_DEFINITION 1
#include "decoders/MpcDecFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

MpcDecFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libmpcdec.so.6", "libmpcdec",
                                       {
#define DECODERS_MPCDEC_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           DECODERS_MPCDEC_FUNCTIONS(DECODERS_MPCDEC_ENTRY)
#undef DECODERS_MPCDEC_ENTRY
                                       });
  return library;
}

}  // namespace

bool MpcDecFunctions::Load(std::string* error) { return Library().Load(error); }

// Drops the reason for a failed load, so only Load tells the caller of it.
const MpcDecFunctions& MpcDecFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
