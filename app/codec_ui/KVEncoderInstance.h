#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/text/XStr.h"

class clkVEncoder;
class KVMediaFileInfo;
struct STkVAudioInfo;

// One encoder module kept loaded so that the views (and the naming of output files) can
// ask it how large and how dense its output of a file would be. Estimates never fail
// loudly: every problem gives 0 or nothing.
class KVEncoderInstance {
 public:
  ~KVEncoderInstance();
  // Null when the registry has no such encoder or its Create fails.
  static std::unique_ptr<KVEncoderInstance> initWithPath(const XStr& registryName);

  uint64_t estimateOutputSizeFor(const KVMediaFileInfo& info, const XStr& args);
  uint64_t estimateOutputSizeFor(const STkVAudioInfo& audio, const XStr& args);
  // Kilobits per second, rounded half up, as decimal text.
  std::optional<XStr> kBitrateFor(const KVMediaFileInfo& info, const XStr& args);
  std::optional<XStr> kBitrateFor(const STkVAudioInfo& audio, const XStr& args);
  // The same for one second of CD audio.
  std::optional<XStr> kBitrateForArgs(const XStr& args);

  // Gives the naming of output files ("[k_bitrate]") the catalogue's estimate of the
  // chosen encoder's bit rate.
  static void installNamingEstimates();

 private:
  KVEncoderInstance();
  std::unique_ptr<clkVEncoder> mEncoder;
};
