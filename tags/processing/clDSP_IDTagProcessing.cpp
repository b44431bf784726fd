#include "tags/processing/clDSP_IDTagProcessing.h"

#include "foundation/containers/XStrList.h"

#include <zlib.h>

#include "engine/ModuleShims.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/processing/clTagScript.h"
#include "tags/processing/ZlibFunctions.h"

namespace {

bool Present(const XListElementValue& settings, const wchar_t* name) { return settings.Exists(name, true); }

XStr ValueOf(const XListElementValue& settings, const wchar_t* name) {
  XStr value;
  settings.GetValue(name, value, true);
  return value;
}

void DecodeEscapes(XStr& text) {
  text.Replace(L"{_RET_}", L"\r\n");
  text.Replace(L"{_QUTE_}", L"\"");
}

// The limit of "maxart" or "maxartkb": a number above 0, else the default.
uint64_t LimitOf(const XListElementValue& settings, const wchar_t* name, uint64_t fallback) {
  const XStr value = ValueOf(settings, name);
  const int64_t number = XStr2Number::Str_Int64(value);
  return number > 0 ? static_cast<uint64_t>(number) : fallback;
}

}  // namespace

void clDSP_IDTagProcessing::HandBack(STEncoderBegin* begin, const NTag& tags, XMemBuffer& buffer,
                                     bool clearWhenEmpty) {
  if (tags.Count() > 0 && tags.ToRawData(buffer)) {
    begin->Tags = buffer.data;
    begin->TagsSize = static_cast<uint32_t>(buffer.size);
  } else if (clearWhenEmpty) {
    buffer.Free();
    begin->Tags = nullptr;
    begin->TagsSize = 0;
  }
}

int clDSP_IDTagProcessing::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  if (!begin)
    return 1;
  NTag tags;
  if (begin->Tags && begin->TagsSize > 0)
    tags.FromRawData(begin->Tags, begin->TagsSize);
  const XListElementValue parsed(settings ? settings : L"", 1);
  CRCItemName = ValueOf(parsed, L"crcemb");
  MD5ItemName = ValueOf(parsed, L"md5emb");
  // Without zlib (part of every Debian system) no CRC is stored rather than a wrong one.
  if (!CRCItemName.IsEmpty() && !ZlibFunctions::Load(nullptr))
    CRCItemName = XStr();
  CRCRegister = 0xFFFFFFFFu;
  XMD5::Init(MD5State);
  ProcessTags(tags, settings, XStr(begin->InFile ? begin->InFile : L""), XStr(begin->OutFile ? begin->OutFile : L""));
  HandBack(begin, tags, BeginTags, true);
  return 1;
}

int clDSP_IDTagProcessing::PassAudioBlock(STAudioBlock* block) {
  if (!block || !block->Data || block->DataLen == 0)
    return 1;
  if (!CRCItemName.IsEmpty()) {
    // zlib keeps the register inverted between calls; ours holds it as the standard
    // CRC-32 register, so the two differ by the final inversion only.
    const uLong running = crc32(static_cast<uLong>(CRCRegister ^ 0xFFFFFFFFu),
                                static_cast<const Bytef*>(block->Data), static_cast<uInt>(block->DataLen));
    CRCRegister = static_cast<uint32_t>(running) ^ 0xFFFFFFFFu;
  }
  if (!MD5ItemName.IsEmpty())
    XMD5::Update(MD5State, block->Data, block->DataLen);
  return 1;
}

int clDSP_IDTagProcessing::EndConversion(STEncoderBegin* begin) {
  if (!begin)
    return 1;
  NTag tags;
  bool read = false;
  auto readRecord = [&] {
    if (!read && begin->Tags && begin->TagsSize > 0)
      tags.FromRawData(begin->Tags, begin->TagsSize);
    read = true;
  };
  if (!CRCItemName.IsEmpty()) {
    readRecord();
    tags.DeleteTag(CRCItemName.p);
    tags.AddTag(CRCItemName.p, XStr2Number::DWORD_HexStr(CRCRegister ^ 0xFFFFFFFFu).p);
  }
  if (!MD5ItemName.IsEmpty()) {
    if (tags.Count() == 0)
      readRecord();
    uint8_t digest[16];
    XMD5::Final(digest, MD5State);
    XStr hex;
    for (uint8_t byte : digest)
      hex += XStr::PrintFStatic(L"%02X", static_cast<uint32_t>(byte));
    tags.DeleteTag(MD5ItemName.p);
    tags.AddTag(MD5ItemName.p, hex.p);
  }
  HandBack(begin, tags, EndTags, false);
  return 1;
}

void clDSP_IDTagProcessing::ProcessTags(NTag& tags, const wchar_t* settings, const XStr& inFile,
                                        const XStr& outFile) {
  const XListElementValue parsed(settings ? settings : L"", 1);

  XStr pairs = ValueOf(parsed, L"charreplacement");
  if (!pairs.IsEmpty()) {
    DecodeEscapes(pairs);
    ReplaceWords(tags, pairs);
  }
  if (Present(parsed, L"mularttotitle"))
    MultipleArtistsToTitle(tags);
  if (Present(parsed, L"mulartfromtitle"))
    MultipleArtistsFromTitle(tags);
  if (Present(parsed, L"nomultiart"))
    JoinMultipleValues(tags);
  if (Present(parsed, L"fromcolonart"))
    SplitMultipleValues(tags);
  if (Present(parsed, L"removemonthdayfromyear"))
    YearOnly(tags);
  if (Present(parsed, L"droptrackcount"))
    NumberOnly(tags, L"track", L"Track");
  if (Present(parsed, L"dropdisccount"))
    NumberOnly(tags, L"disc", L"Disc");

  if (Present(parsed, L"importart")) {
    const XStr pattern = ValueOf(parsed, L"importart");
    if (pattern.Compare(L"(none)") != 0 && !inFile.IsEmpty())
      ImportAlbumArt(tags, pattern, inFile);
  }
  if (Present(parsed, L"arttojpg"))
    ConvertArtToJpeg(tags);
  uint64_t maxPixels = LimitOf(parsed, L"maxart", kDefaultMaxArtPixels);
  if (maxPixels > 0xFFFFFFFFu)
    maxPixels = 0xFFFFFFFFu;
  const uint64_t maxKB = LimitOf(parsed, L"maxartkb", kDefaultMaxArtKB);
  const uint64_t maxBytes = maxKB > (UINT64_MAX >> 10) ? UINT64_MAX : maxKB * 1024u;
  XStrList artWarnings;
  LimitAlbumArt(tags, static_cast<uint32_t>(maxPixels), maxBytes, &artWarnings);
  for (int64_t i = 0; i < artWarnings.Count(); ++i)
    Information(artWarnings.GetText(i));
  if (Present(parsed, L"exportart")) {
    const XStr pattern = ValueOf(parsed, L"exportart");
    if (pattern.Compare(L"(none)") != 0 && !outFile.IsEmpty())
      ExportAlbumArt(tags, pattern, outFile);
  }

  ApplyMappings(tags, parsed);
  ApplySingleDeletions(tags, parsed);
  ApplyKeepOnlyDeletions(tags, parsed);
  const XStr caseValue = ValueOf(parsed, L"case");
  if (!caseValue.IsEmpty())
    ApplyCase(tags, static_cast<int>(XStr2Number::Str_Int64(caseValue)));
  XStr rules = ValueOf(parsed, L"rulemap");
  if (!rules.IsEmpty()) {
    DecodeEscapes(rules);
    RunRuleScript(tags, rules);
  }
  ApplyAdditions(tags, parsed);

  XStr command = ValueOf(parsed, L"scripttags");
  if (!command.IsEmpty()) {
    DecodeEscapes(command);
    XStr message;
    if (!clTagScript::Process(tags, command, message) && !message.IsEmpty())
      Information(message.p);
  }
}

extern const STDSPModule kDSPModule_IDTagProcessing = MakeDSPModule<clDSP_IDTagProcessing>(L"ID Tag Processing");
