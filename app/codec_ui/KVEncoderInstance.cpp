#include "app/codec_ui/KVEncoderInstance.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/codec_ui/KVEncoderDesc.h"
#include "engine/clkVEncoder.h"
#include "sync/KVCFileNaming.h"
#include "sync/KVNamingSourceInfo.h"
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
  return estimateOutputSizeFor(*info.AudioInfo(), args);
}

uint64_t KVEncoderInstance::estimateOutputSizeFor(const STkVAudioInfo& audio, const XStr& args) {
  if (audio.Lengthmsec == 0) return 0;
  STModuleValue value{};
  value.InValue = audio.Lengthmsec;
  value.Text1 = args.p;
  value.Data = const_cast<STkVAudioInfo*>(&audio);
  if (!mEncoder->Get(L"GetEstimatedFileSize", &value) || value.OutValue < 0) return 0;
  return static_cast<uint64_t>(value.OutValue);
}

std::optional<XStr> KVEncoderInstance::kBitrateFor(const KVMediaFileInfo& info, const XStr& args) {
  return kBitrateFor(*info.AudioInfo(), args);
}

std::optional<XStr> KVEncoderInstance::kBitrateFor(const STkVAudioInfo& audio, const XStr& args) {
  const int64_t length = audio.Lengthmsec;
  if (length <= 0) return std::nullopt;
  const uint64_t size = estimateOutputSizeFor(audio, args);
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
      [](const XStr& encoderName, const KVNamingSourceInfo* info, const XStr& args) -> std::optional<XStr> {
        KVEncoderDesc::Ptr entry = KVEncoderDesc::findEncoder(encoderName);
        if (!entry) return std::nullopt;
        std::unique_ptr<KVEncoderInstance> instance = entry->instantiate();
        if (!instance) return std::nullopt;
        if (!info) return instance->kBitrateForArgs(args);
        // The naming knows the source's plain format and length: the estimate of a
        // PCM source of that shape.
        STkVAudioInfo audio{};
        tWAVEFORMATEX& format = audio.WFXEx.Format;
        format.wFormatTag = 1;
        format.nChannels = info->AudioInfo.channels;
        format.nSamplesPerSec = info->AudioInfo.samplesPerSec;
        format.wBitsPerSample = info->AudioInfo.bitsPerSample;
        format.nBlockAlign = static_cast<uint16_t>(format.nChannels * ((format.wBitsPerSample + 7) / 8));
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        audio.bps = static_cast<int32_t>(std::min<int64_t>(info->bitRate * 1000, INT32_MAX));
        audio.Lengthmsec = info->lengthMS;
        return instance->kBitrateFor(audio, args);
      });
}
