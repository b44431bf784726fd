/*
 * Presents the Wave64 reader as a decoder module: it supplies the type list, descriptive texts and
 * tag settings, and connects the reader to a local file. File owns the open descriptor and Reader
 * only borrows it, so OpenSource has to come before InitializeReader, and CloseSource lets the
 * reader go first. Deleting tags works from a path and uses neither of them.
 */
#include "formats/w64/clDecoder_Wave64.h"

#include <iterator>

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "formats/riff/STTagOption.h"
#include "foundation/containers/XStrList.h"

namespace {

const STListedType kDecodes[] = {
    {L".w64", L"Wave64"},
};

constexpr ModuleTypeLists kTypes(kDecodes);

const STKeyText kTexts[] = {
    {L"Decoder Description", L"Wave64 Decoder"},
    {L"Property Elements", clWaveReaderCore::kPropertyElements},
    {L"Default Property Elements", clWaveReaderCore::kDefaultPropertyElements},
};

// The tag settings of this module (Get "ID Tag Options").
const STTagOption kTagOptions[] = {
    {L"Tag Creation", L"Tagging\\Wave64TagDefault", {L"(default)", L"LIST", L"(none)"}},
    {L"LIST Chunk Position", L"Tagging\\Wave64LISTPos", {L"[data]  [LIST]", L"[LIST]  [optional padding]  [data]"}},
    {L"LIST Album Tag", L"Tagging\\Wave64LISTAlbum", {L"IPRD", L"ISRC"}},
    {L"LIST Track Tag", L"Tagging\\Wave64LISTTrack", {L"itrk", L"TRCK"}},
    {L"LIST Padding Type", L"Tagging\\Wave64LISTPadding", {L"'JUNK' Chunk", L"'PAD ' Chunk", L"(none)"}},
    {L"LIST Padding Size", L"Tagging\\Wave64LISTPaddingSize", {L"2 KB", L"1 KB", L"4 KB", L"8 KB", L"16 KB"}},
};

// Tag deletion takes the names as one multi-string; it is read to its ending empty text,
// never further than this.
constexpr size_t kMaxNamesBytes = 2000000000;

// Refers to the tables above, with their lengths taken by std::size, so an added row is counted
// without further change.
const clUncompressedDecoder::STDescription kDescription{kTypes, kTexts, std::size(kTexts), kTagOptions,
                                                       static_cast<int>(std::size(kTagOptions))};

}  // namespace

clDecoder_Wave64::clDecoder_Wave64(const STNStdReport& report) : clFileOnlyDecoder(report, kDescription) {}

clDecoder_Wave64::~clDecoder_Wave64() = default;

// Answers from the constant table alone, which is why it can be static.
int clDecoder_Wave64::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

bool clDecoder_Wave64::OpenSource(const wchar_t* name) {
  return File.OpenReadMedia(name);
}

bool clDecoder_Wave64::InitializeReader() {
  // Passes on the bare descriptor; it must stay open for as long as the reader is in use.
  return Reader.Initialize(File.Fd, Report, DecodeRangeStart, DecodeRangeEnd);
}

void clDecoder_Wave64::CloseSource() {
  // The reader gives up its borrowed descriptor before File closes it; the other order would leave
  // it holding a closed one.
  Reader.Close();
  File.Close();
}

int clDecoder_Wave64::DeleteATag(const wchar_t* path, const wchar_t* names) {
  // Null or empty: the whole tag chunk goes.
  XStrList list;
  // With removeAll the list stays empty, and the flag alone asks for the removal of the chunk.
  const bool removeAll = names == nullptr || *names == 0;
  if (!removeAll)
    list.FromMultiString(names, kMaxNamesBytes, 0, 0, false);
  return DeleteTags(path, list, removeAll) ? 1 : 0;
}

// The format the module reads.
constexpr STFormatDescription kFormats_Wave64[] = {
    {L"Wave64", STFormatDescription::Lossless, L".w64"},
    {nullptr, 0, nullptr},
};

extern const STDecoderModule kDecoderModule_Wave64 = MakeDecoderModule<clDecoder_Wave64>(L"Wave64", kFormats_Wave64);
