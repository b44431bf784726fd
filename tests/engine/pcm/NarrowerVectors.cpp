// The tests of this program run with the sample blocks and the channel mix on vectors no
// wider than ORBISYNC_PCM_VECTOR_BITS.
#include "engine/pcm/clPCMSamples.h"

#include <gtest/gtest.h>

namespace {

class NarrowerVectors : public ::testing::Environment {
public:
  void SetUp() override { clPCMSamples::LimitVectorBits(ORBISYNC_PCM_VECTOR_BITS); }
};

::testing::Environment* const gNarrowerVectors = ::testing::AddGlobalTestEnvironment(new NarrowerVectors);

} // namespace
