// Settings texts as the settings views read them: the input is split as a DSP string
// (the sync's "DSPSettings") and given to the mp3 encoder's command-line builder (the
// mp3 page's preview). Splitting never fails; a chain of plain effect names and
// arguments survives a merge and a split unchanged; lame's arguments with an output file
// end in that file, quoted.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "app/codec_ui/KVConversionSpec.h"
#include "encoders/clEncoder_Lame.h"
#include "engine/pcm/clWaveFormat.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

namespace {

// Texts the writer keeps as they are: no double quote in a name, no backslash (the
// reader's escape), no "{qt}" (the writer's own escape) and no "=" in a name.
bool Plain(const KVDSPSpec& spec) {
  for (const XStr* text : {&spec.path, &spec.args}) {
    if (text->FindChar(L'\\') != 0 || text->Find(L"{qt}") != 0) return false;
  }
  return !spec.path.IsEmpty() && spec.path.FindChar(L'"') == 0 && spec.path.FindChar(L'=') == 0 &&
         spec.path.FindChar(L' ') == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  const XStr text = XStr::FromUTF8(reinterpret_cast<const char*>(data), size);

  const std::vector<KVDSPSpec> effects = KVConversionSpec::splitDSPString(text);
  std::vector<KVDSPSpec> plain;
  for (const KVDSPSpec& effect : effects)
    if (Plain(effect)) plain.push_back(effect);
  const XStr merged = KVConversionSpec::mergeDSPString(plain);
  FUZZ_CHECK(KVConversionSpec::splitDSPString(merged) == plain);
  const XStr combined = KVConversionSpec::combineDSPString(merged, merged);
  FUZZ_CHECK(KVConversionSpec::splitDSPString(combined).size() == 2 * plain.size());

  const clWaveFormat cd(2, 44100, 16);
  const XStr preview = clEncoder_Lame::BuildCommandLine(text.p, nullptr, cd);
  FUZZ_CHECK(preview.Length() == 0 || preview.p[0] != L' ');
  const XStr withOutput = clEncoder_Lame::BuildCommandLine(text.p, L"/tmp/out.mp3", cd);
  FUZZ_CHECK(withOutput.EndsWith(L" - \"/tmp/out.mp3\""));
  return 0;
}
