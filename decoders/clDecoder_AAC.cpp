#include "decoders/clDecoder_AAC.h"

#include "decoders/DecoderOptionList.h"
#include "decoders/clAACFrameReader.h"
#include "decoders/clFDKAACDecoder.h"
#include "decoders/clM4AAACDecoder.h"
#include "engine/pcm/SpeakerLayouts.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/text/XFormat.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "tags/id3v2/TagID3v2.h"

clDecoder_AAC::clDecoder_AAC(const STNStdReport& report)
    : clDecoderBase(report), Reader(std::make_unique<clAACFrameReader>()) {}

clDecoder_AAC::~clDecoder_AAC() = default;

int clDecoder_AAC::Set(const wchar_t* key, STModuleValue* value) {
  Debug(key != nullptr ? key : L"", L"Set");
  if (KeyIs(key, L"IDTags")) return WriteIDTags(value);
  // An encoder that keeps more than 16 bits asks for them: the decoder's float samples.
  if (KeyIs(key, L"Decode As")) {
    if (value != nullptr && value->Text1 != nullptr && XStr::CompareStatic(value->Text1, L"Highest Quality") == 0)
      HighQuality = true;
    return 0;
  }
  // Decode ranges are not kept: a raw stream is read from its start to its end.
  return 0;
}

void clDecoder_AAC::ReadIDTags(const wchar_t* name) {
  Tags.Tags.DeleteAll();
  TagKind = L"";
  XFile file;
  if (!file.OpenRead(name)) return;
  TagAPEv2 ape(file.Fd);
  TagID3v2 id3v2(file.Fd, 0);
  TagID3v1 id3v1(file.Fd);
  BaseTag* const readers[] = {&ape, &id3v2, &id3v1};
  ReadIDTagsFrom(readers, 3);
  file.Close();
}

void clDecoder_AAC::FillProperties() {
  const wchar_t* const fn = L"FillAudioProps";
  TraceIn(fn);
  BeginProperties();
  const clFDKAACDecoder& decoder = *Reader->Decoder;
  const bool sbr = decoder.FrameSize != 0 && decoder.HasSBR();
  const bool ps = decoder.FrameSize != 0 && decoder.HasPS();
  const uint32_t objectType = decoder.FrameSize != 0 ? decoder.ObjectType : 0;
  // The raw stream's quality scale is the M4A one with a higher floor for "Low".
  uint64_t v = Reader->BitRate / (Reader->Channels == 0 ? 1 : Reader->Channels);
  if (objectType == 5) v = v * 12 / 10;
  if (sbr) v = v * 12 / 10;
  if (ps) v = v * 11 / 10;
  const wchar_t* quality = v >= 117500  ? L"Very High  (Lossy)"
                           : v >= 95500 ? L"High  (Lossy)"
                           : v < 63500  ? L"Low  (Lossy)"
                                        : L"Medium  (Lossy)";
  AddProperty(L"Audio Quality", quality, false);
  XStr encoder = clM4AAACDecoder::ProfileText(objectType, sbr, ps);
  encoder += Reader->HeaderKind == clAACFrameReader::kADIF ? L"  (Header: ADIF)" : L"  (Header: ADTS)";
  AddProperty(L"Encoder", encoder.p, false);
  AddProperty(L"Sample Count", XFormat::IntGrouped(LengthFrames < 0 ? 0 : LengthFrames).p, false);
  if (!TagKind.IsEmpty()) AddProperty(L"ID Tag", TagKind.p, false);
  const XStr contains = ContainsText(nullptr);
  if (!contains.IsEmpty()) AddProperty(L"Contains", contains.p, false);
  AddProperty(L"Gapless", L"No", false);
  FinishProperties();
  TraceOut(fn);
}

int clDecoder_AAC::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  TraceIn(fn);
  LengthFrames = 0;
  Position = 0;
  TraceIn(L"Close");
  TraceOut(L"Close");
  CollectedErrors.RemoveAll();
  Tags.Tags.DeleteAll();
  TagKind = L"";
  Reader->Close();
  IgnoreErrors = DecoderOptionList::ReadCodecOption(L"aacIgnoreErrors") != 0;
  if (!AcceptRequest(request)) return 0;
  const wchar_t* name = request->FileName;
  const int64_t decodeTo = DecoderOptionList::ReadCodecOption(L"aacDecodeTo");
  const uint16_t bits = HighQuality || decodeTo == 2 ? 32 : decodeTo == 1 ? 24 : 16;
  const uint32_t flags = request->Flags;
  const bool stream = XFileHTTP::IsURL(name);
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0 && !stream) ReadIDTags(name);
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps)) !=
      0) {
    uint32_t channels = 0;
    uint32_t rate = 0;
    int64_t length = 0;
    Reader->Decoder->FloatSamples = HighQuality;
    if (!Reader->Open(name, Report, channels, rate, length)) return 0;
    if (channels == 0 || channels > 255 || rate == 0) {
      Error(L"Error decoding AAC, file is AAC?", L"Create");
      return 0;
    }
    LengthFrames = length;
    OutputFormat.SetPCM(static_cast<uint16_t>(channels), rate, bits);
    if (HighQuality) OutputFormat.SetFormat(3);
    // Beyond stereo the output names its speakers, as the other decoders' outputs do.
    if (channels > 2 && SpeakerLayouts::NamedMask(Reader->ChannelMask, static_cast<int>(channels)) != 0) {
      OutputFormat.MakeExtensible();
      OutputFormat.SetChannelMask(Reader->ChannelMask);
    }
    Debug(L"Created", fn);
  }
  if ((flags & STDecoderOpen::FillAudioProps) != 0 && !Reader->Source.IsURLSource) {
    FillProperties();
    HandOverProperties(request);
  }
  if ((flags & STDecoderOpen::ReadIDTags) != 0) HandOverTags(request);
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0)
    FillAudioInfo(request->AudioInfo, LengthFrames, static_cast<int32_t>(Reader->BitRate), Reader->Source.GetSize());
  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    if (!CreateDecodeBuffer(0x8000)) return 0;
    // A frame of up to 2048 frames of 8 channels at 32 bits always fits.
    if (DecodeBuffer.size < 2048u * 8u * 4u && !DecodeBuffer.Alloc(2048u * 8u * 4u)) {
      Error(L"Error allocating memory.", fn);
      return 0;
    }
    Debug(L"Created", fn);
  }
  TraceOut(fn);
  return 1;
}

int clDecoder_AAC::Close(STEncoderBegin*) {
  ReportCollectedErrors(nullptr, nullptr);
  TraceIn(L"Close");
  TraceOut(L"Close");
  // The source and the decoder stay open until the next Open or the end of the object.
  return 1;
}

int clDecoder_AAC::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr || !Reader->Decoder->IsOpen() || OutputFormat.GetBlockAlign() == 0) return 0;
  if (!Reader->DecodeBlock(block, DecodeBuffer, OutputFormat)) return 0;
  Position = Reader->FramesDelivered;
  return 1;
}

int clDecoder_AAC::SetPosition(int64_t) {
  // A raw stream is read straight through: decoding goes on where it is.
  return 1;
}

int clDecoder_AAC::WriteIDTags(const STModuleValue* value) {
  const wchar_t* const fn = L"WriteIDTags";
  NTag tags;
  const int prepared = PrepareTagWrite(value, tags, NTag::KeepAlbumArt | NTag::KeepCDTOC);
  if (prepared != 2) return prepared;
  XFile file;
  if (!file.OpenUpdateMedia(value->Text1)) {
    Error(XPath::OpenErrorText(value->Text1).p, fn);
    return 0;
  }
  TagAPEv2 ape(file.Fd);
  TagID3v2 id3v2(file.Fd, 0);
  TagID3v1 id3v1(file.Fd);
  const int64_t version = DecoderOptionList::ReadTagOption(L"aacID3v2Version");
  if (version == 1) id3v2.SetOption(L"ID3v2WriteV22");
  if (version == 2) id3v2.SetOption(L"ID3v2WriteV221");
  if (DecoderOptionList::ReadTagOption(L"aacID3v2UnicodeEncode") != 0) id3v2.SetOption(L"ID3v2EncodeUni");
  const bool hasApe = ape.HasTag();
  const bool hasV2 = id3v2.HasTag();
  const bool hasV1 = id3v1.HasTag();
  // A tag that could not be read must not be taken for one that is not there.
  if (ape.HadReadError() || id3v2.HadReadError() || id3v1.HadReadError()) {
    Error(L"Error reading the file, its tags were not written.", fn);
    return 0;
  }
  // Every kind is written even when one fails, but a failure is the answer: a conversion
  // must not pass for complete with its tags half written.
  bool ok = true;
  if (!hasApe && !hasV2 && !hasV1) {
    switch (DecoderOptionList::ReadTagOption(L"aacTagDefault")) {
      case 0:
        ok = ape.WriteTags(tags, true);
        break;
      case 1:
        ok = id3v1.WriteTags(tags, true);
        break;
      case 2:
        ok = id3v2.WriteTags(tags, false);
        break;
      default:
        break;
    }
  } else {
    if (hasApe) ok = ape.WriteTags(tags, true) && ok;
    if (hasV2) ok = id3v2.WriteTags(tags, false) && ok;
    if (hasV1) ok = id3v1.WriteTags(tags, true) && ok;
  }
  file.Close();
  if (!ok)
    Error(L"Error writing the tags.", fn);
  return ok ? 1 : 0;
}

int clDecoder_AAC::DeleteATag(const wchar_t* path, const wchar_t* names) {
  if (path == nullptr || *path == 0) return 0;
  // The tag objects would create a missing file: there is nothing to delete in one.
  bool isFolder = false;
  if (!XPath::Exists(XStr(path), &isFolder) || isFolder) return 0;
  XStrList list;
  const bool whole = ReadNameList(names, list);
  XFile file;
  if (!file.OpenUpdateMedia(path)) return 0;
  TagAPEv2 ape(file.Fd);
  TagID3v2 id3v2(file.Fd, 0);
  TagID3v1 id3v1(file.Fd);
  BaseTag* const kinds[] = {&ape, &id3v2, &id3v1};
  for (BaseTag* kind : kinds) {
    if (whole) {
      kind->RemoveTag();
    } else {
      for (int64_t i = 0; i < list.Count(); ++i) kind->DeleteATag(list.GetText(i));
    }
  }
  file.Close();
  return 1;
}
