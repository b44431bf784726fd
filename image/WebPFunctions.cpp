#define IMAGE_WEBP_TABLE_DEFINITION 1
#include "image/WebPFunctions.h"

#include "platform/LazyLibrary.h"

namespace {

WebPFunctions table;

platform::LazyLibrary& Library() {
  static platform::LazyLibrary library("libwebp.so.7", "libwebp",
                                       {
#define IMAGE_WEBP_ENTRY(name) {#name, reinterpret_cast<void**>(&table.name)},
                                           IMAGE_WEBP_FUNCTIONS(IMAGE_WEBP_ENTRY)
#undef IMAGE_WEBP_ENTRY
                                       });
  return library;
}

}  // namespace

bool WebPFunctions::Load(std::string* error) { return Library().Load(error); }

const WebPFunctions& WebPFunctions::Get() {
  Library().Load(nullptr);
  return table;
}
