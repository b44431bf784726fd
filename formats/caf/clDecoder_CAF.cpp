/*
 * Connects a file reader for CAF audio to the module interface. Fixed texts, type lists and tag
 * options sit in constant tables handed to the base class, so the class itself supplies just the
 * opening, setup and closing of its source. OpenSource has to come before InitializeReader,
 * because that passes the open Fd on to Reader together with the decode range. From then on Reader
 * and XFileHTTP share one descriptor.
 */
#include "formats/caf/clDecoder_CAF.h"

#include <iterator>

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "engine/NStdReport.h"
#include "formats/riff/STTagOption.h"

namespace {

const STListedType kDecodes[] = {
    {L".caf", L"Core Audio Format"},
};

constexpr ModuleTypeLists kTypes(kDecodes);

const STKeyText kTexts[] = {
    {L"Decoder Description", L"Core Audio Format Decoder"},
    {L"Property Elements",
     L"Audio Quality\rChannel Mapping\rEncoder Settings\rWave Header\rRiff Chunks\rSample Count\rGapless\rID "
     L"Tag\rContains"},
    {L"Default Property Elements", L"Audio Quality\rEncoder Settings\rContains"},
};

// The tag settings of this module (Get "ID Tag Options").
const STTagOption kTagOptions[] = {
    {L"Info Chunk Position", L"Tagging\\CAFInfoPos", {L"[data]  [info]", L"[info]  [optional padding]  [data]"}},
    {L"Info Padding Size",
     L"Tagging\\CAFInfoPaddingSize",
     {L"(no padding)", L"1 KB", L"2 KB", L"4 KB", L"8 KB", L"16 KB"}},
};

const clUncompressedDecoder::STDescription kDescription{kTypes, kTexts, std::size(kTexts), kTagOptions,
                                                       static_cast<int>(std::size(kTagOptions))};

}  // namespace

clDecoder_CAF::clDecoder_CAF(const STNStdReport& report) : clFileOnlyDecoder(report, kDescription) {}

clDecoder_CAF::~clDecoder_CAF() = default;

int clDecoder_CAF::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

bool clDecoder_CAF::OpenSource(const wchar_t* name) {
  return XFileHTTP::Open(name, 0);
}

bool clDecoder_CAF::InitializeReader() {
  if (IsURLSource) {
    NStdReport::Error(L"Error cannot decode internet data.", Report, L"Open");
    return false;
  }
  return Reader.Initialize(Fd, Report, DecodeRangeStart, DecodeRangeEnd);
}

// Reader lets go first: its File is set to -1, which is no descriptor, before XFileHTTP closes the
// real one. In another order Reader could be left holding a number that the system may already
// have given to another file.
void clDecoder_CAF::CloseSource() {
  Reader.Close();
  Reader.File.Attach(-1);
  XFileHTTP::Close();
}

// The format the module reads: a CAF file holds PCM or a compressed stream.
constexpr STFormatDescription kFormats_CAF[] = {
    {L"CAF", STFormatDescription::Lossless | STFormatDescription::Lossy, L".caf"},
    {nullptr, 0, nullptr},
};

extern const STDecoderModule kDecoderModule_CAF = MakeDecoderModule<clDecoder_CAF>(L"CAF", kFormats_CAF);
