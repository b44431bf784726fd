/*
 * Turns command-line options into a run of one self-test tool. The arguments are scanned in full
 * before anything runs, so their order does not matter and a repeated option keeps its last value.
 * The decode test wins when both tools are asked for; the server address affects only the
 * benchmark and selects no tool by itself.
 */
#include "engine/selftest/SelfTestMain.h"

#include <cstdio>
#include <cstring>

#include "engine/selftest/CodecBenchmark.h"
#include "engine/selftest/DecodeTest.h"
#include "engine/selftest/SelfTest.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/ProductInfo.h"
#include "foundation/text/XStr.h"

namespace {

constexpr char kDecodeTest[] = "-decodetest=";
constexpr char kBenchmark[] = "-benchmark";
constexpr char kServer[] = "-testvectors=";

// The result points into argument, not to a copy; a bare prefix yields an empty string rather than
// null, so it still counts as given.
const char* ValueOf(const char* argument, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return std::strncmp(argument, prefix, length) == 0 ? argument + length : nullptr;
}

}  // namespace

bool SelfTestMain(int argc, const char* const* argv, int& status) {
  const char* decodePath = nullptr;
  const char* server = nullptr;
  bool benchmark = false;
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] == nullptr) continue;
    if (const char* value = ValueOf(argv[i], kDecodeTest)) decodePath = value;
    else if (const char* address = ValueOf(argv[i], kServer)) server = address;
    else if (std::strcmp(argv[i], kBenchmark) == 0) benchmark = true;
  }
  if (decodePath == nullptr && !benchmark) return false;

  if (decodePath != nullptr) {
    status = DecodeTest(decodePath);
    return true;
  }
  if (server != nullptr) SelfTest::SetTestVectorServer(XStr::FromUTF8(server).p);
  // The vectors are cached in the program data folder.
  if (XPath::GetProgramDataFolder().IsEmpty()) XPath::SetProgramDataFolder(XStr::FromUTF8(ProductInfo::Name()).p);
  const bool passed = CodecBenchmark([](const XStr& line) {
    XStr text(line);
    std::printf("%s\n", text.GetUTF8());
    // A piped stdout is usually block-buffered, so without the flush progress lines would arrive
    // late.
    std::fflush(stdout);
  });
  status = passed ? 0 : 1;
  return true;
}
