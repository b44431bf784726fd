#include "app/modules/BuiltinModules.h"

#include "engine/ModuleRegistry.h"
#include "formats/caf/clDecoder_CAF.h"
#include "formats/dsd/clDecoder_DSD.h"
#include "formats/riff/clDecoder_Wave.h"
#include "formats/riff/clEncoder_Wave.h"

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
    &kDecoderModule_Wave,
    &kDecoderModule_DSD,
    &kDecoderModule_CAF,
    nullptr,
};

const STEncoderEntry kEncoders[] = {
    {L"Wave", &kEncoderModule_Wave},
    {nullptr, nullptr},
};

const STDSPModule* const kDSPs[] = {
    nullptr,
};

}  // namespace

void InstallBuiltinModules() {
  ModuleRegistry::Install(STModuleTables{kDecoders, kEncoders, kDSPs});
}
