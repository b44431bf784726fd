// Binds libpng at run time: Load and Get share one static library object, whose entries pair each
// function's name with its slot in the table. The define keeps those names from expanding into
// calls.
#define IMAGE_PNG_TABLE_DEFINITION 1
#include "image/PngFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

PngFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libpng16.so.16", "libpng",
                                       {
#define IMAGE_PNG_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           IMAGE_PNG_FUNCTIONS(IMAGE_PNG_ENTRY)
#undef IMAGE_PNG_ENTRY
                                       });
  return library;
}

}  // namespace

bool PngFunctions::Load(std::string* error) { return Library().Load(error); }

const PngFunctions& PngFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
