// What a drop or a paste hands an album-art target: a URI list, a plain text that may be
// a web link, or picture bytes under a picture type. URI lists give absolute local paths
// only; a web link is the text itself; picture bytes are taken only when the header
// probe names a type and a size and the toolkit decodes them, and the picture taken
// then probes as that type and size.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "app/kit/DragData.h"
#include "app/shell/AlbumArtPasteboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      for (const std::string& path : AlbumArtPasteboard::filePathsFromURIList(bytes)) {
        FUZZ_CHECK(!path.empty() && path[0] == '/');
        FUZZ_CHECK(path.find('\0') == std::string::npos);
      }
      break;
    case 1: {
      ob::kit::DragData text;
      text.set("text/plain", bytes);
      if (auto link = AlbumArtPasteboard::albumArtGetWebLink(text)) FUZZ_CHECK(*link == bytes);
      // A plain text is never album art.
      FUZZ_CHECK(!AlbumArtPasteboard::albumArtAvailable(text));
      break;
    }
    default: {
      ob::kit::DragData pasted;
      pasted.set(data[0] % 2 ? "image/png" : "image/jpeg", bytes);
      std::string error;
      const auto picture = AlbumArtPasteboard::albumArtGetPicture(pasted, &error);
      FUZZ_CHECK(picture.has_value() == error.empty());
      if (picture) {
        FUZZ_CHECK(picture->info.TypeName != nullptr && picture->info.Width > 0 && picture->info.Height > 0);
        FUZZ_CHECK(picture->bytes.size() == bytes.size());
      }
      break;
    }
  }
  return 0;
}
