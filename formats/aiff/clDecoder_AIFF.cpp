#include "formats/aiff/clDecoder_AIFF.h"

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "engine/NStdReport.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "tags/id3v2/TagID3v2.h"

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

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

}  // namespace

clDecoder_AIFF::clDecoder_AIFF(const STNStdReport& report) : Report(report) {}

clDecoder_AIFF::~clDecoder_AIFF() = default;

clAIFFReaderCore& clDecoder_AIFF::Reader() {
  if (IsURLSource)
    return StreamReader;
  return FileReader;
}

int clDecoder_AIFF::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

int clDecoder_AIFF::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  NStdReport::Debug(key, Report, L"Get", true);
  if (ModuleBodies::IsTypeListKey(key))
    return ListTypes(key, value);
  return AnswerKeyText(kTexts, key, value) ? 1 : 0;
}

int clDecoder_AIFF::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  NStdReport::Debug(key, Report, L"Set", true);
  // The override modes name frames in the ID3v2 reader and writer; the call answers "no".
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
    return clAIFFFileDecoder::WriteIDTags(value->Text1, value->Data, static_cast<uint64_t>(value->Choice), Report,
                                          FileReader.Overrides);
  }
  return 0;
}

int clDecoder_AIFF::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  if (request == nullptr)
    return 0;
  if ((request->Flags & STDecoderOpen::ExternalPackets) != 0) {
    NStdReport::Error(L"Error cannot decode external-packet data.", Report, fn);
    return 0;
  }
  NStdReport::TraceIn(Report, fn);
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

  const uint32_t flags = request->Flags;
  XStr summary;
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0) {
    const XMemBuffer* tags = IsURLSource ? StreamReader.ReadIDTags(summary) : FileReader.ReadIDTags(summary);
    if (tags == nullptr)
      return 0;
    if ((flags & STDecoderOpen::ReadIDTags) != 0) {
      request->Tags = tags->data;
      request->TagsSize = static_cast<uint32_t>(tags->size);
    }
  }
  if ((flags & STDecoderOpen::FillAudioProps) != 0) {
    const XMemBuffer* properties = Reader().FillAIFFProps(summary.p);
    if (properties == nullptr)
      return 0;
    request->Properties = properties->data;
    request->PropertiesSize = static_cast<uint32_t>(properties->size);
  }
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    NStdReport::Debug(L"Writing Audio Information", Report, fn, true);
    if (!Reader().FillAudioInfo(request->AudioInfo))
      return 0;
    NStdReport::Debug(L"Written Audio Information", Report, fn, true);
  }
  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    NStdReport::Debug(L"Preparing to Decode", Report, fn, true);
    if (!Reader().PrepareAIFFDecoding(request->AudioInfo))
      return 0;
    NStdReport::Debug(L"Prepared Decoding", Report, fn, true);
  }
  NStdReport::TraceOut(Report, fn);
  return 1;
}

int clDecoder_AIFF::Close(STEncoderBegin*) {
  FileReader.Close();
  StreamReader.Close();
  XFileHTTP::Close();
  return 1;
}

int clDecoder_AIFF::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr)
    return 0;
  return Reader().DecodeBlock(*block);
}

int clDecoder_AIFF::SetPosition(int64_t frame) {
  return Reader().SetPosition(frame);
}

int clDecoder_AIFF::DeleteATag(const wchar_t* path, const wchar_t* names) {
  // The names come as texts each ended by a zero, the list ended by an empty text.
  XStrList list;
  if (names != nullptr) {
    for (const wchar_t* next = names; *next != 0;) {
      const XStr name(next);
      list.Add(name);
      next += name.Length() + 1;
    }
  }
  return clAIFFFileDecoder::DeleteTags(path, list, list.Count() == 0, Report, FileReader.Overrides);
}

extern const STDecoderModule kDecoderModule_AIFF = MakeDecoderModule<clDecoder_AIFF>(L"AIFF");
