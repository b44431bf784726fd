#include "formats/w64/clDecoder_Wave64.h"

#include <iterator>

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "engine/NStdReport.h"
#include "formats/riff/STTagOption.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"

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

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

}  // namespace

clDecoder_Wave64::clDecoder_Wave64(const STNStdReport& report) : Report(report) {}

clDecoder_Wave64::~clDecoder_Wave64() = default;

int clDecoder_Wave64::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

int clDecoder_Wave64::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  if (ModuleBodies::IsTypeListKey(key))
    return ListTypes(key, value);
  if (AnswerKeyText(kTexts, key, value))
    return 1;
  if (KeyIs(key, L"ID Tag Options"))
    return STTagOption::Answer(kTagOptions, static_cast<int>(std::size(kTagOptions)), value);
  return 0;
}

int clDecoder_Wave64::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  if (KeyIs(key, L"Set Decode Range")) {
    DecodeRangeStart = value->InValue;
    DecodeRangeEnd = value->OutValue;
    return 1;
  }
  if (KeyIs(key, L"IDTags")) {
    if (value->Choice < 0)
      return 0;
    return clWave64FileDecoder::WriteIDTags(value->Text1, value->Data, static_cast<uint64_t>(value->Choice), Report);
  }
  return 0;
}

int clDecoder_Wave64::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  if (request == nullptr)
    return 0;
  if ((request->Flags & STDecoderOpen::ExternalPackets) != 0) {
    NStdReport::Error(L"Error cannot decode external-packet data.", Report, fn);
    return 0;
  }
  const wchar_t* name = request->FileName;
  NStdReport::Debug((XStr(L"Opening file '") + (name ? name : L"") + L"' for read access: ").p, Report, fn, true);
  if (name == nullptr || *name == 0 || !File.OpenReadMedia(name)) {
    NStdReport::Error(XPath::OpenErrorText(name).p, Report, fn);
    return 0;
  }
  NStdReport::Debug(L"Opened", Report, fn, true);
  NStdReport::Debug(L"Reading Audio Information", Report, fn, true);
  if (!Reader.Initialize(File.Fd, Report, DecodeRangeStart, DecodeRangeEnd))
    return 0;
  NStdReport::Debug(L"Read Audio Information", Report, fn, true);
  return Reader.RunOpenSteps(*request, fn) ? 1 : 0;
}

int clDecoder_Wave64::Close(STEncoderBegin*) {
  Reader.Close();
  File.Close();
  return 1;
}

int clDecoder_Wave64::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr)
    return 0;
  return Reader.DecodeBlock(*block);
}

int clDecoder_Wave64::SetPosition(int64_t frame) {
  return Reader.SetPosition(frame);
}

int clDecoder_Wave64::DeleteATag(const wchar_t* path, const wchar_t* names) {
  // Null or empty: the whole tag chunk goes.
  XStrList list;
  const bool removeAll = names == nullptr || *names == 0;
  if (!removeAll)
    list.FromMultiString(names, kMaxNamesBytes, 0, 0, false);
  return clWave64FileDecoder::DeleteTags(path, list, removeAll, Report);
}

extern const STDecoderModule kDecoderModule_Wave64 = MakeDecoderModule<clDecoder_Wave64>(L"Wave64");
