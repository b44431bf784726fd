#include "app/codec_ui/KVEncoderInstance.h"

#include <cmath>

#include "app/codec_ui/KVEncoderDesc.h"
#include "engine/clkVEncoder.h"
#include "sync/KVCFileNaming.h"
#include "tags/media/KVMediaFileInfo.h"

KVEncoderInstance::KVEncoderInstance() : mEncoder(std::make_unique<clkVEncoder>()) {}

KVEncoderInstance::~KVEncoderInstance() = default;

std::unique_ptr<KVEncoderInstance> KVEncoderInstance::initWithPath(const XStr& registryName) {
  std::unique_ptr<KVEncoderInstance> instance(new KVEncoderInstance());
  const STNStdReport report{};
  if (!instance->mEncoder->LoadRecord(registryName.p) || !instance->mEncoder->CreateInstance(report)) return nullptr;
  return instance;
}

uint64_t KVEncoderInstance::estimateOutputSizeFor(const KVMediaFileInfo& info, const XStr& args) {
  if (info.lengthMS() == 0) return 0;
  STModuleValue value{};
  value.InValue = info.lengthMS();
  value.Text1 = args.p;
  value.Data = const_cast<STkVAudioInfo*>(info.AudioInfo());
  if (!mEncoder->Get(L"GetEstimatedFileSize", &value) || value.OutValue < 0) return 0;
  return static_cast<uint64_t>(value.OutValue);
}

std::optional<XStr> KVEncoderInstance::kBitrateFor(const KVMediaFileInfo& info, const XStr& args) {
  const int64_t length = info.lengthMS();
  if (length <= 0) return std::nullopt;
  const uint64_t size = estimateOutputSizeFor(info, args);
  if (size == 0) return std::nullopt;
  const double kbps = std::floor(static_cast<double>(size) * 8.0 / static_cast<double>(length) + 0.5);
  return XStr(static_cast<long long>(kbps));
}

std::optional<XStr> KVEncoderInstance::kBitrateForArgs(const XStr& args) {
  KVMediaFileInfo::Ptr second = KVMediaFileInfo::cddaInfoWithLengthFrames(75, nullptr);
  return kBitrateFor(*second, args);
}

void KVEncoderInstance::installNamingEstimates() {
  KVCFileNaming::SetEncoderCatalogue(
      [](const XStr& encoderName, const KVMediaFileInfo* info, const XStr& args) -> std::optional<XStr> {
        KVEncoderDesc::Ptr entry = KVEncoderDesc::findEncoder(encoderName);
        if (!entry) return std::nullopt;
        std::unique_ptr<KVEncoderInstance> instance = entry->instantiate();
        if (!instance) return std::nullopt;
        return info ? instance->kBitrateFor(*info, args) : instance->kBitrateForArgs(args);
      });
}
