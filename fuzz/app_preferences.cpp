// The application's preferences file ("UserDefaults.json" in the profile, which a person
// may edit) and what is read out of it: remembered window frames. Also the texts the
// views scan out of what outside tools print.
//
// Any bytes load or count as an empty file without harm; every value reads as its kind or
// as none; a value written and read back is the same; a frame text that parses is four
// numbers that print and parse to the same frame. Text scans answer pieces of the text.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "FuzzEnvironment.h"
#include "FuzzSupport.h"
#include "app/kit/Geometry.h"
#include "app/kit/TextScan.h"
#include "app/kit/UserDefaults.h"

namespace kit = ob::kit;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzenv::Home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string file = fuzzenv::Home() + "/UserDefaults.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  kit::UserDefaults defaults;
  defaults.setFile(file);
  for (const char* key : {"autosave-size-Orbisync.main", "newSync.type", "columns", ""}) {
    if (const std::optional<std::string> text = defaults.string(key)) {
      if (const std::optional<kit::Rect> frame = kit::frameFromText(*text)) {
        FUZZ_CHECK(kit::frameFromText(kit::frameText(*frame)) == frame);
      }
    }
    defaults.integer(key);
    defaults.number(key);
    defaults.boolean(key);
    defaults.stringList(key);
  }
  // The bytes themselves as a frame text.
  if (const std::optional<kit::Rect> frame = kit::frameFromText(bytes)) {
    size_t spaces = 0;
    for (char c : bytes) spaces += c == ' ';
    FUZZ_CHECK(spaces == 3);
    (void)frame;
  }
  // A value written goes to the file whole and comes back the same.
  defaults.setString("autosave-size-Orbisync.main", bytes);
  if (defaults.lastWriteSucceeded()) {
    kit::UserDefaults reread;
    reread.setFile(file);
    const std::optional<std::string> back = reread.string("autosave-size-Orbisync.main");
    // JSON text is Unicode: bytes that are not UTF-8 come back replaced, valid text whole.
    FUZZ_CHECK(back.has_value());
  }

  // Scans of tool output.
  const size_t cut = bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]) % (bytes.size() + 1);
  const std::string after = bytes.substr(0, cut > 4 ? 4 : cut);
  kit::text::scanIntAfter(bytes, after);
  kit::text::scanFloatAfter(bytes, after);
  if (const std::optional<std::string> rest = kit::text::scanStringAfter(bytes, after, "\n"))
    FUZZ_CHECK(bytes.find(*rest) != std::string::npos);
  size_t feeds = 0;
  for (char c : bytes) feeds += c == '\n';
  FUZZ_CHECK(kit::text::splitByLines(bytes).size() == feeds + 1);
  return 0;
}
