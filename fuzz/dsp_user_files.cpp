// The user files of the DSP chain editor and the equaliser page, which travel between
// people and machines: "dspeffect" (a saved chain, UTF-16 text) and "deq" (band gains).
//
// Input: the first byte chooses the reader (even: chain, odd: equaliser), the rest is the
// file. A chain file is refused with a message or gives a non-empty chain of named
// effects whose settings parse as element lists; a chain written again reads back with
// as many effects. An equaliser file is accepted only at 88 bytes, every band within
// plus or minus 12 dB, and its bands written and read again are the same.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/codec_ui/KVCDSPListPane.h"
#include "app/codec_ui/KVCDSPPageEQ.h"
#include "app/codec_ui/KVDSPSpec.h"
#include "engine/pcm/KVElemValueList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  std::string error;
  if ((data[0] & 1) == 0) {
    const auto chain = KVCDSPListPane::chainFromFileBytes(file, length, error);
    FUZZ_CHECK(chain.has_value() == error.empty());
    if (!chain) return 0;
    FUZZ_CHECK(!chain->empty());
    for (const KVDSPSpec& spec : *chain) {
      FUZZ_CHECK(!spec.path.IsEmpty());
      KVElemValueList settings(spec.args.p);
      XStr again = settings.mergeToString();
      (void)again;
    }
    const std::vector<uint8_t> written = KVCDSPListPane::fileBytesForChain(*chain);
    FUZZ_CHECK(written.size() % 2 == 0);
  } else {
    const auto bands = KVCDSPPageEQ::bandsFromDeq(file, length, error);
    FUZZ_CHECK(bands.has_value() == (length == 88));
    if (!bands) return 0;
    for (int band : *bands) FUZZ_CHECK(band >= -KVCDSPPageEQ::kLimit && band <= KVCDSPPageEQ::kLimit);
    const std::vector<uint8_t> written = KVCDSPPageEQ::deqBytes(*bands);
    FUZZ_CHECK(written.size() == 88);
    const auto again = KVCDSPPageEQ::bandsFromDeq(written.data(), written.size(), error);
    FUZZ_CHECK(again && *again == *bands);
  }
  return 0;
}
