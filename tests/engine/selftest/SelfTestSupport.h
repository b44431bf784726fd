#pragma once
// Shared by the codec self-test tests: a scratch program data folder with the built-in
// modules installed, the loopback vector server as the test-vector server, and small
// WAV files made in memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/modules/BuiltinModules.h"
#include "engine/selftest/SelfTest.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XMD5.h"
#include "foundation/text/XStr.h"
#include "engine/selftest/VectorServer.h"

namespace selftesttest {

// A 16-bit PCM WAV file of a sine tone; pcm receives the sample bytes.
inline std::vector<uint8_t> MakeWav(int frames, int rate, int channels, std::vector<uint8_t>* pcm = nullptr) {
  std::vector<uint8_t> data;
  for (int i = 0; i < frames; ++i) {
    const auto value = static_cast<int16_t>(std::lround(12000.0 * std::sin(i * 2.0 * M_PI * 440.0 / rate)));
    for (int c = 0; c < channels; ++c) {
      data.push_back(static_cast<uint8_t>(value & 0xFF));
      data.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
  }
  if (pcm) *pcm = data;
  std::vector<uint8_t> out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto tag = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  tag("RIFF");
  put32(static_cast<uint32_t>(36 + data.size()));
  tag("WAVE");
  tag("fmt ");
  put32(16);
  put16(1);
  put16(static_cast<uint16_t>(channels));
  put32(static_cast<uint32_t>(rate));
  put32(static_cast<uint32_t>(rate * channels * 2));
  put16(static_cast<uint16_t>(channels * 2));
  put16(16);
  tag("data");
  put32(static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline std::string MD5Hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[16];
  XMD5::Digest(digest, bytes.data(), bytes.size());
  return std::string(XStr(digest, 16).GetUTF8());
}

inline std::string Narrow(XStr text) { return std::string(text.GetUTF8()); }
inline XStr Wide(const std::string& text) { return XStr::FromUTF8(text.c_str()); }

// Each test runs as a process of its own, so the program data folder and the server
// address set here stay with the test.
class SelfTestFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    appData = std::make_unique<ScopedEnv>("_APPDATA_OVERRIDE", scratch.File("appdata"));
    registry = std::make_unique<ScopedEnv>("XCLASS_XREGISTRY_LOCATION", scratch.File("XRegistry"));
    InstallBuiltinModules();
    ASSERT_TRUE(XPath::SetProgramDataFolder(L"Orbisync"));
    SelfTest::SetTestVectorServer(Wide(server.Base()).p);
  }
  void TearDown() override { SelfTest::SetTestVectorServer(L""); }

  std::string CachePath(const std::string& name) const {
    return Narrow(XPath::GetProgramDataFolder()) + "TestVectors/" + name;
  }

  ScratchFolder scratch;
  std::unique_ptr<ScopedEnv> appData;
  std::unique_ptr<ScopedEnv> registry;
  VectorServer server;
};

}  // namespace selftesttest
