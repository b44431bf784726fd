#define DECODERS_VORBISFILE_TABLE_DEFINITION 1
#include "decoders/VorbisFileFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

VorbisFileFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libvorbisfile.so.3", "libvorbisfile",
                                       {
#define DECODERS_VORBISFILE_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           DECODERS_VORBISFILE_FUNCTIONS(DECODERS_VORBISFILE_ENTRY)
#undef DECODERS_VORBISFILE_ENTRY
                                       });
  return library;
}

}  // namespace

bool VorbisFileFunctions::Load(std::string* error) { return Library().Load(error); }

const VorbisFileFunctions& VorbisFileFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
