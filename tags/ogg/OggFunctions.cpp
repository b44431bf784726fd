#define OGGTAGS_OGG_TABLE_DEFINITION 1
#include "tags/ogg/OggFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

OggFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libogg.so.0", "libogg",
                                       {
#define OGGTAGS_OGG_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           OGGTAGS_OGG_FUNCTIONS(OGGTAGS_OGG_ENTRY)
#undef OGGTAGS_OGG_ENTRY
                                       });
  return library;
}

}  // namespace

bool OggFunctions::Load(std::string* error) { return Library().Load(error); }

const OggFunctions& OggFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
