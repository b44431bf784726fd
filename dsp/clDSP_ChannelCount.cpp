#include "dsp/clDSP_ChannelCount.h"

#include "dsp/clDSPArguments.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clAudioBuffer.h"

namespace {
int32_t KeepInRange(int32_t count) { return count < 1 || count > clChannelMixer::kMaxChannels ? 1 : count; }
}  // namespace

int clDSP_ChannelCount::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  active = false;
  minimum = 1;
  maximum = 3;
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  const clDSPArguments args(settings);
  bool present = false;
  const int32_t both = args.GetInt(L"channels", 0, &present);
  if (present)
    minimum = maximum = both;
  minimum = args.GetInt(L"minchannels", minimum);
  maximum = args.GetInt(L"maxchannels", maximum);
  minimum = KeepInRange(minimum);
  maximum = KeepInRange(maximum);

  source = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  target = source;
  const int channels = source.GetChannels();
  if (channels >= minimum && channels <= maximum)
    return 1;
  const int wanted = channels > maximum ? maximum : minimum;
  target.SetChannels(static_cast<uint16_t>(wanted));
  // The mixed channels are the speakers of the mixer's layout (5.1 down to three gives
  // left, right and sub-woofer), and the format says so, or players would take the third
  // channel for a centre speaker.
  clChannelMixer::LabelAsLayout(target);
  // The mixer knows the layouts of 1 to 8 channels of PCM or float samples only.
  if (!mixer.Prepare(source, wanted)) {
    Error(L"Error converting channels", L"BeginConversion");
    return 0;
  }
  active = true;
  stream.Announce(begin, target);
  ReportActive(L"DSP Channel Count is Active:", source, target);
  return 1;
}

int clDSP_ChannelCount::PassAudioBlock(STAudioBlock* block) {
  if (!active || !block || !block->Data || block->DataLen == 0)
    return 1;
  const clWaveFormat blockFormat = clDSPStreamFormat::FormatOf(block->Info);
  const clAudioBuffer wrapped(block->Data, block->DataLen, blockFormat, true);
  if (!mixer.Process(wrapped, target.GetChannels(), false, nullptr) || !mixer.output.data) {
    Error(L"Error converting channels", L"PassAudioBlock");
    return 0;
  }
  clDSPStreamFormat::SetBlock(block, mixer.output.data, mixer.output.used, target);
  return 1;
}

extern const STDSPModule kDSPModule_ChannelCount = MakeDSPModule<clDSP_ChannelCount>(L"Channel Count");
