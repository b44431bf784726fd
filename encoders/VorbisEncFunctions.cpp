// Keeps one table of libvorbisenc's function pointers, which Load and Get fill through the same
// loader.
#define ENCODERS_VORBISENC_TABLE_DEFINITION 1
#include "encoders/VorbisEncFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

VorbisEncFunctions table;

platform::LazyLibrary& Library() {
  // Built on the first call; each entry pairs a function's name with the address of its pointer,
  // where the loader stores what it finds.
  static platform::LazyLibrary library("libvorbisenc.so.2", "libvorbisenc",
                                       {
#define ENCODERS_VORBISENC_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           ENCODERS_VORBISENC_FUNCTIONS(ENCODERS_VORBISENC_ENTRY)
#undef ENCODERS_VORBISENC_ENTRY
                                       });
  return library;
}

}  // namespace

bool VorbisEncFunctions::Load(std::string* error) { return Library().Load(error); }

const VorbisEncFunctions& VorbisEncFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
