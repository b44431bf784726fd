#pragma once
// The fixture of the reader tests that write their own inputs: a scratch folder with a
// settings store of its own, the inputs written into it, and the report lines the
// readers write.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/ScratchFolder.h"
#include "formats/RIFFTestSupport.h"
#include "formats/WaveTestSupport.h"

class ReaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.Valid());
    settings = std::make_unique<wavetest::ScopedSettings>(scratch.File("XRegistry"));
  }
  // The bytes as a file of the scratch folder; its path.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = scratch.File(name);
    WriteFileBytes(path, bytes);
    return path;
  }

  ScratchFolder scratch;
  std::unique_ptr<wavetest::ScopedSettings> settings;
  ReportCapture capture;
};
