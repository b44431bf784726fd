#define OGGTAGS_VORBIS_TABLE_DEFINITION 1
#include "tags/ogg/VorbisFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

VorbisFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libvorbis.so.0", "libvorbis",
                                       {
#define OGGTAGS_VORBIS_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           OGGTAGS_VORBIS_FUNCTIONS(OGGTAGS_VORBIS_ENTRY)
#undef OGGTAGS_VORBIS_ENTRY
                                       });
  return library;
}

}  // namespace

bool VorbisFunctions::Load(std::string* error) { return Library().Load(error); }

const VorbisFunctions& VorbisFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
