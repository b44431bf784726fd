#include "formats/riff/clDecoder_Wave.h"

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "engine/NStdReport.h"
#include "formats/riff/STTagOption.h"
#include "foundation/files/XPath.h"
#include "foundation/containers/XStrList.h"
#include "tags/id3v2/TagID3v2.h"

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

template <class T, size_t N>
constexpr int CountOf(const T (&)[N]) {
  return static_cast<int>(N);
}

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

}  // namespace

clDecoder_Wave::clDecoder_Wave(const STNStdReport& report) : Report(report) {}

clDecoder_Wave::~clDecoder_Wave() = default;

clWaveReaderCore& clDecoder_Wave::Reader() {
  if (IsURLSource)
    return StreamReader;
  return FileReader;
}

int clDecoder_Wave::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

int clDecoder_Wave::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  if (ModuleBodies::IsTypeListKey(key))
    return ListTypes(key, value);
  if (AnswerKeyText(kTexts, key, value))
    return 1;
  if (KeyIs(key, L"ID Tag Options")) {
    return STTagOption::Answer(kTagOptions, CountOf(kTagOptions), value);
  }
  return 0;
}

int clDecoder_Wave::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  // The override modes name frames in the ID3v2 reader and writer; the call itself answers "no",
  // as for every module that writes ID3v2.
  if (TagID3v2::ParseOverrideOption(FileReader.Overrides, key, value->Choice))
    return 0;
  if (KeyIs(key, L"Set Decode Range")) {
    DecodeRangeStart = value->InValue;
    DecodeRangeEnd = value->OutValue;
    return 1;
  }
  if (KeyIs(key, L"IDTags")) {
    if (value->Choice < 0)
      return 0;
    return clWaveFileDecoder::WriteIDTags(value->Text1, value->Data, static_cast<uint64_t>(value->Choice), Report,
                                          FileReader.Overrides);
  }
  return 0;
}

int clDecoder_Wave::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  if (request == nullptr)
    return 0;
  if ((request->Flags & STDecoderOpen::ExternalPackets) != 0) {
    NStdReport::Error(L"Error cannot decode external-packet data.", Report, fn);
    return 0;
  }
  const wchar_t* name = request->FileName;
  NStdReport::Debug((XStr(L"Opening file '") + (name ? name : L"") + L"' for read access: ").p, Report, fn, true);
  if (name == nullptr || *name == 0 || !XFileHTTP::Open(name, 0)) {
    NStdReport::Error(XPath::OpenErrorText(name).p, Report, fn);
    return 0;
  }
  NStdReport::Debug(L"Opened", Report, fn, true);
  NStdReport::Debug(L"Reading Audio Information", Report, fn, true);
  const bool initialized = IsURLSource
                               ? StreamReader.Initialize(this, Report, DecodeRangeStart, DecodeRangeEnd)
                               : FileReader.Initialize(Fd, Report, DecodeRangeStart, DecodeRangeEnd);
  if (!initialized)
    return 0;
  NStdReport::Debug(L"Read Audio Information", Report, fn, true);

  return Reader().RunOpenSteps(*request, fn) ? 1 : 0;
}

int clDecoder_Wave::Close(STEncoderBegin*) {
  FileReader.Close();
  StreamReader.Close();
  XFileHTTP::Close();
  return 1;
}

int clDecoder_Wave::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr)
    return 0;
  return Reader().DecodeBlock(*block);
}

int clDecoder_Wave::SetPosition(int64_t frame) {
  return Reader().SetPosition(frame);
}

int clDecoder_Wave::DeleteATag(const wchar_t* path, const wchar_t* names) {
  // The names come as texts each ended by a zero, the list ended by an empty text.
  XStrList list;
  if (names != nullptr) {
    for (const wchar_t* next = names; *next != 0;) {
      const XStr name(next);
      list.Add(name);
      next += name.Length() + 1;
    }
  }
  const bool removeAll = list.Count() == 0;
  return clWaveFileDecoder::DeleteATag(path, list, removeAll, Report, FileReader.Overrides);
}

extern const STDecoderModule kDecoderModule_Wave = MakeDecoderModule<clDecoder_Wave>(L"Wave");
