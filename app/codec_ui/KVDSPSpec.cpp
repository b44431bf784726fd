#include "app/codec_ui/KVDSPSpec.h"

std::optional<KVDSPSpec> KVDSPSpec::initWithData(const std::vector<XStr>& data) {
  if (data.size() != 2) return std::nullopt;
  return KVDSPSpec(data[0], data[1]);
}

std::optional<KVDSPSpec> KVDSPSpec::initWithData(const std::any& data) {
  if (const auto* texts = std::any_cast<std::vector<XStr>>(&data)) return initWithData(*texts);
  return std::nullopt;
}
