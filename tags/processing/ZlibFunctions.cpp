#define TAGPROCESSING_ZLIB_TABLE_DEFINITION 1
#include "tags/processing/ZlibFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

ZlibFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libz.so.1", "zlib",
                                       {
#define TAGPROCESSING_ZLIB_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           TAGPROCESSING_ZLIB_FUNCTIONS(TAGPROCESSING_ZLIB_ENTRY)
#undef TAGPROCESSING_ZLIB_ENTRY
                                       });
  return library;
}

}  // namespace

bool ZlibFunctions::Load(std::string* error) { return Library().Load(error); }

const ZlibFunctions& ZlibFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
