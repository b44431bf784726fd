#include "formats/caf/clDecoder_CAF.h"

#include <iterator>

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "engine/NStdReport.h"
#include "formats/riff/STTagOption.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"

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

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return XStr::CompareStatic(key, name) == 0;
}

}  // namespace

clDecoder_CAF::clDecoder_CAF(const STNStdReport& report) : Report(report) {}

clDecoder_CAF::~clDecoder_CAF() = default;

int clDecoder_CAF::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

int clDecoder_CAF::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  NStdReport::Debug(key, Report, L"Get", true);
  if (ModuleBodies::IsTypeListKey(key))
    return ListTypes(key, value);
  if (AnswerKeyText(kTexts, key, value))
    return 1;
  if (KeyIs(key, L"ID Tag Options"))
    return STTagOption::Answer(kTagOptions, static_cast<int>(std::size(kTagOptions)), value);
  return 0;
}

int clDecoder_CAF::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  NStdReport::Debug(key, Report, L"Set", true);
  if (KeyIs(key, L"Set Decode Range")) {
    DecodeRangeStart = value->InValue;
    DecodeRangeEnd = value->OutValue;
    return 1;
  }
  if (KeyIs(key, L"IDTags")) {
    if (value->Choice < 0)
      return 0;
    return clCAFFileDecoder::WriteIDTags(value->Text1, value->Data, static_cast<uint64_t>(value->Choice), Report);
  }
  return 0;
}

int clDecoder_CAF::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  if (request == nullptr)
    return 0;
  NStdReport::TraceIn(Report, fn);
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
  if (IsURLSource) {
    NStdReport::Error(L"Error cannot decode internet data.", Report, fn);
    return 0;
  }
  if (!Reader.Initialize(Fd, Report, DecodeRangeStart, DecodeRangeEnd))
    return 0;
  NStdReport::Debug(L"Read Audio Information", Report, fn, true);

  const uint32_t flags = request->Flags;
  XStr tagKinds;
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0) {
    const XMemBuffer* tags = Reader.ReadIDTags(tagKinds);
    if (tags == nullptr)
      return 0;
    if ((flags & STDecoderOpen::ReadIDTags) != 0) {
      request->Tags = tags->data;
      request->TagsSize = static_cast<uint32_t>(tags->size);
    }
  }
  if ((flags & STDecoderOpen::FillAudioProps) != 0) {
    const XMemBuffer* properties = Reader.FillAudioProps(tagKinds.p);
    if (properties == nullptr)
      return 0;
    request->Properties = properties->data;
    request->PropertiesSize = static_cast<uint32_t>(properties->size);
  }
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    NStdReport::Debug(L"Writing Audio Information", Report, fn, true);
    Reader.FillAudioInfo(request->AudioInfo);
    NStdReport::Debug(L"Written Audio Information", Report, fn, true);
  }
  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    NStdReport::Debug(L"Preparing to Decode", Report, fn, true);
    if (!Reader.PrepareToDecodeAudio(request->AudioInfo))
      return 0;
    NStdReport::Debug(L"Prepared Decoding", Report, fn, true);
  }
  NStdReport::TraceOut(Report, fn);
  return 1;
}

int clDecoder_CAF::Close(STEncoderBegin*) {
  NStdReport::TraceIn(Report, L"Close");
  Reader.Close();
  Reader.File.Attach(-1);
  XFileHTTP::Close();
  NStdReport::TraceOut(Report, L"Close");
  return 1;
}

int clDecoder_CAF::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr)
    return 0;
  return Reader.DecodeBlock(*block);
}

int clDecoder_CAF::SetPosition(int64_t frame) {
  NStdReport::TraceIn(Report, L"SetPosition");
  if (!Reader.SetPosition(frame))
    return 0;
  NStdReport::TraceOut(Report, L"SetPosition");
  return 1;
}

int clDecoder_CAF::DeleteATag(const wchar_t* path, const wchar_t* names) {
  const wchar_t* const fn = L"DeleteATag";
  NStdReport::TraceIn(Report, fn);
  // The names come as texts each ended by a zero, the list ended by an empty text; no
  // names at all removes the whole "info" chunk.
  XStrList list;
  if (names != nullptr) {
    for (const wchar_t* next = names; *next != 0;) {
      const XStr name(next);
      list.Add(name);
      next += name.Length() + 1;
    }
  }
  const bool removeAll = list.Count() == 0;
  const bool ok = clCAFFileDecoder::DeleteTags(path, list, removeAll, Report);
  if (ok)
    NStdReport::TraceOut(Report, fn);
  return ok ? 1 : 0;
}

extern const STDecoderModule kDecoderModule_CAF = MakeDecoderModule<clDecoder_CAF>(L"CAF");
