// Binds libjpeg at run time: Load and Get share one static library object, whose entries pair each
// function's name with its slot in the table. The define keeps those names from expanding into
// calls.
#define IMAGE_JPEG_TABLE_DEFINITION 1
#include "image/JpegFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

JpegFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libjpeg.so.62", "libjpeg",
                                       {
#define IMAGE_JPEG_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           IMAGE_JPEG_FUNCTIONS(IMAGE_JPEG_ENTRY)
#undef IMAGE_JPEG_ENTRY
                                       });
  return library;
}

}  // namespace

bool JpegFunctions::Load(std::string* error) { return Library().Load(error); }

const JpegFunctions& JpegFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
