/*
 * Describes the AIFF decoder to the engine: the file extensions and MIME types it takes, its
 * description text and its module record. The constructor passes kDescription to the
 * file-or-stream base class, while ListTypes answers from the same kTypes without an instance, so
 * both draw on one pair of lists.
 */
#include "formats/aiff/clDecoder_AIFF.h"

#include <iterator>

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"

namespace {

const STListedType kDecodes[] = {
    {L".aif", L"AIFF"},
    {L".aiff", L"AIFF"},
    {L".aifc", L"AIFC"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/aiff", L"application/aiff", L"audio/x-aiff", L"application/x-aiff",
    L"audio/aif",  L"application/aif",  L"audio/x-aif",  L"application/x-aif",
};

constexpr ModuleTypeLists kTypes(kDecodes, kStreamingDecodes);

const STKeyText kTexts[] = {
    {L"Decoder Description", L"Aiff Decoder"},
};

const clUncompressedDecoder::STDescription kDescription{kTypes, kTexts, std::size(kTexts)};

}  // namespace

clDecoder_AIFF::clDecoder_AIFF(const STNStdReport& report) : clFileOrStreamDecoder(report, kDescription) {}

clDecoder_AIFF::~clDecoder_AIFF() = default;

int clDecoder_AIFF::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

// The format the module reads.
constexpr STFormatDescription kFormats_AIFF[] = {
    {L"AIFF", STFormatDescription::Lossless, L".aif;.aiff"},
    {nullptr, 0, nullptr},
};

// A const at namespace scope would by itself be private to its source file; extern keeps the
// record visible to others.
extern const STDecoderModule kDecoderModule_AIFF = MakeDecoderModule<clDecoder_AIFF>(L"AIFF", kFormats_AIFF);
