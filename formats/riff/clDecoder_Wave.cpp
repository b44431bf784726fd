#include "formats/riff/clDecoder_Wave.h"

#include <iterator>

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "formats/riff/STTagOption.h"

namespace {

const STListedType kDecodes[] = {
    {L".wav", L"Wave"},
    {L".bwf", L"Broadcast Wave Format"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/wav",  L"application/wav",  L"audio/x-wav",  L"application/x-wav",
    L"audio/wave", L"application/wave", L"audio/x-wave", L"application/x-wave",
};

constexpr ModuleTypeLists kTypes(kDecodes, kStreamingDecodes);

const STKeyText kTexts[] = {
    {L"Decoder Description", L"Wave Decoder"},
    {L"Property Elements", clWaveReaderCore::kPropertyElements},
    {L"Default Property Elements", clWaveReaderCore::kDefaultPropertyElements},
};

// The tag settings of this module (Get "ID Tag Options").
const STTagOption kTagOptions[] = {
    {L"Tag Creation", L"Tagging\\WaveTagDefault", {L"(default - LIST & ID3)", L"LIST", L"(none)", L"ID3", nullptr}},
    {L"LIST Chunk Position", L"Tagging\\WaveLISTPos", {L"[data]  [LIST]", L"[LIST]  [optional padding]  [data]"}},
    {L"LIST Album Tag", L"Tagging\\WaveLISTAlbum", {L"IPRD", L"ISRC"}},
    {L"LIST Track Tag", L"Tagging\\WaveLISTTrack", {L"ITRK", L"TRCK", L"itrk"}},
    {L"LIST Padding Type", L"Tagging\\WaveLISTPadding", {L"'JUNK' Chunk", L"'PAD ' Chunk", L"(none)"}},
    {L"LIST Padding Size", L"Tagging\\WaveLISTPaddingSize", {L"2 KB", L"1 KB", L"4 KB", L"8 KB", L"16 KB"}},
    {L"ID3v2 Version", L"Tagging\\WaveID3v2Version", {L"v2.3", L"v2.2", L"v2.21"}},
};

const clUncompressedDecoder::STDescription kDescription{kTypes, kTexts, std::size(kTexts), kTagOptions,
                                                       static_cast<int>(std::size(kTagOptions))};

}  // namespace

clDecoder_Wave::clDecoder_Wave(const STNStdReport& report) : clFileOrStreamDecoder(report, kDescription) {}

clDecoder_Wave::~clDecoder_Wave() = default;

int clDecoder_Wave::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

// The format the module reads.
constexpr STFormatDescription kFormats_Wave[] = {
    {L"Wave", STFormatDescription::Lossless, L".wav"},
    {nullptr, 0, nullptr},
};

extern const STDecoderModule kDecoderModule_Wave = MakeDecoderModule<clDecoder_Wave>(L"Wave", kFormats_Wave);
