#include "app/modules/BuiltinModules.h"

#include "decoders/clDecoder_APE.h"
#include "decoders/clDecoder_FLAC.h"
#include "decoders/clDecoder_M4A.h"
#include "decoders/clDecoder_MP3.h"
#include "decoders/clDecoder_Musepack.h"
#include "decoders/clDecoder_OggVorbis.h"
#include "decoders/clDecoder_Opus.h"
#include "decoders/clDecoder_WavPack.h"
#include "dsp/clDSP_BitDepth.h"
#include "dsp/clDSP_CPUThrottle.h"
#include "dsp/clDSP_ChannelCount.h"
#include "dsp/clDSP_ChannelMapper.h"
#include "dsp/clDSP_DynamicRange.h"
#include "dsp/clDSP_Fade.h"
#include "dsp/clDSP_GraphicEQ.h"
#include "dsp/clDSP_HiddenTrackSilence.h"
#include "dsp/clDSP_Karaoke.h"
#include "dsp/clDSP_Lowpass.h"
#include "dsp/clDSP_MaximumLength.h"
#include "dsp/clDSP_PreserveAttributes.h"
#include "dsp/clDSP_ReplayGain.h"
#include "dsp/clDSP_ReplayGainApply.h"
#include "dsp/clDSP_Resample.h"
#include "dsp/clDSP_TrimSilence.h"
#include "dsp/clDSP_VolumeNormalize.h"
#include "encoders/clEncoder_ALAC.h"
#include "encoders/clEncoder_APE.h"
#include "encoders/clEncoder_AppleAAC.h"
#include "encoders/clEncoder_FDKAAC.h"
#include "encoders/clEncoder_FLAC.h"
#include "encoders/clEncoder_Lame.h"
#include "encoders/clEncoder_Opus.h"
#include "encoders/clEncoder_Vorbis.h"
#include "encoders/clEncoder_WavPack.h"
#include "engine/ModuleRegistry.h"
#include "formats/aiff/clDecoder_AIFF.h"
#include "formats/aiff/clEncoder_AIFF.h"
#include "formats/caf/clDecoder_CAF.h"
#include "formats/dsd/clDecoder_DSD.h"
#include "formats/riff/clDecoder_Wave.h"
#include "formats/riff/clEncoder_Wave.h"
#include "formats/w64/clDecoder_Wave64.h"
#include "tags/processing/clDSP_IDTagProcessing.h"

// Every built-in module, one line each, in registry order: the order decides which
// decoder a file extension finds, so a module goes at its place in these lists (add
// the header that declares its record above). Each table ends with its null entry.
//
// Decoders: "AIFF", "FLAC", "M4A", "MP3-mpeg123", "Musepack", "Ogg Vorbis", "Opus",
// "Wave", "Wave64", "WavPack", "DSD-sacd", "Monkey's Audio", "CAF".
// Encoders: "mp3 (Lame)", "AIFF", "Apple Lossless", "FLAC", "Monkey's Audio",
// "Ogg Vorbis", "Opus", "Wave", "WavPack", "m4a FDK (AAC)", "Apple AAC".
// Effects: "Bit Depth", "CPU Throttle", "Channel Count", "Channel Mapper", "Fade",
// "Graphic Equalizer", "ID Tag Processing", "Karaoke (Voice, Instrument Removal)",
// "Lowpass", "Maximum Length", "Preserve Source Attributes", "ReplayGain",
// "ReplayGain (Apply)", "Resample", "Trim Silence", "Volume Normalize",
// "Dynamic Range Compression", "Audio CD - Hidden Track Silence Removal".
//
// Only modules whose bodies exist are listed: a listed module must work.

namespace {

const STDecoderModule* const kDecoders[] = {
    &kDecoderModule_AIFF,
    &kDecoderModule_FLAC,
    &kDecoderModule_M4A,
    &kDecoderModule_MP3,
    &kDecoderModule_Musepack,
    &kDecoderModule_OggVorbis,
    &kDecoderModule_Opus,
    &kDecoderModule_Wave,
    &kDecoderModule_Wave64,
    &kDecoderModule_WavPack,
    &kDecoderModule_DSD,
    &kDecoderModule_APE,
    &kDecoderModule_CAF,
    nullptr,
};

const STEncoderEntry kEncoders[] = {
    {L"mp3 (Lame)", &kEncoderModule_Lame},
    {L"AIFF", &kEncoderModule_AIFF},
    {L"Apple Lossless", &kEncoderModule_ALAC},
    {L"FLAC", &kEncoderModule_FLAC},
    {L"Monkey's Audio", &kEncoderModule_APE},
    {L"Ogg Vorbis", &kEncoderModule_Vorbis},
    {L"Opus", &kEncoderModule_Opus},
    {L"Wave", &kEncoderModule_Wave},
    {L"WavPack", &kEncoderModule_WavPack},
    {L"m4a FDK (AAC)", &kEncoderModule_FDKAAC},
    {L"Apple AAC", &kEncoderModule_AppleAAC},
    {nullptr, nullptr},
};

const STDSPModule* const kDSPs[] = {
    &kDSPModule_BitDepth,
    &kDSPModule_CPUThrottle,
    &kDSPModule_ChannelCount,
    &kDSPModule_ChannelMapper,
    &kDSPModule_Fade,
    &kDSPModule_GraphicEQ,
    &kDSPModule_IDTagProcessing,
    &kDSPModule_Karaoke,
    &kDSPModule_Lowpass,
    &kDSPModule_MaximumLength,
    &kDSPModule_PreserveAttributes,
    &kDSPModule_ReplayGain,
    &kDSPModule_ReplayGainApply,
    &kDSPModule_Resample,
    &kDSPModule_TrimSilence,
    &kDSPModule_VolumeNormalize,
    &kDSPModule_DynamicRange,
    &kDSPModule_HiddenTrackSilence,
    nullptr,
};

}  // namespace

void InstallBuiltinModules() {
  ModuleRegistry::Install(STModuleTables{kDecoders, kEncoders, kDSPs});
}
