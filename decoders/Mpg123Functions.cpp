// Fills a table of libmpg123 function pointers through one lazy library; the define has to come
// before the header, whose macros would otherwise replace the member names.
#define DECODERS_MPG123_TABLE_DEFINITION 1
#include "decoders/Mpg123Functions.h"

#include "platform/LazyLibrary.h"

namespace {

Mpg123Functions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libmpg123.so.0", "libmpg123",
                                       {
#define DECODERS_MPG123_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           DECODERS_MPG123_FUNCTIONS(DECODERS_MPG123_ENTRY)
#undef DECODERS_MPG123_ENTRY
                                       });
  return library;
}

}  // namespace

bool Mpg123Functions::Load(std::string* error) { return Library().Load(error); }

// Loads on demand but discards any failure, which only Load reports.
const Mpg123Functions& Mpg123Functions::Get() {
  Library().Load(nullptr);
  return table;
}
