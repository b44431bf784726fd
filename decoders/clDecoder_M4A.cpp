/*
 * Opens an MP4 container, picks its AAC or Apple Lossless track and supplies decoded blocks, audio
 * details and tags, while raw AAC input is handed whole to a second decoder. Open decides between
 * these routes and records the answer in RawStream and IsALAC, which DecodeBlock, SetPosition and
 * Close then follow, so Open has to come first. On the MP4 route the atom scan fills Tags,
 * ChoosePath sets OutputFormat and LengthFrames, and decoding errors gather in CollectedErrors
 * until Close reports them. The static tag functions work on a path instead, using a short-lived
 * decoder to read the tags before a new set is written.
 */
#include "decoders/clDecoder_M4A.h"

#include <algorithm>
#include <utility>
#include <cstring>
#include <cwchar>
#include <exception>
#include <limits>

#include "decoders/clDecoder_AAC.h"
#include "decoders/clFDKAACDecoder.h"
#include "decoders/clM4AAACDecoder.h"
#include "decoders/clM4AALACDecoder.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/SpeakerLayouts.h"
#include "foundation/files/XPath.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "mp4/clM4AFile.h"
#include "mp4/clM4AHandler.h"
#include "mp4/clM4ATagReader.h"
#include "mp4/clM4ATagWriter.h"
#include "mp4/mp4file.h"
#include "tags/STInternalTag.h"

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".m4a", L"m4a Audio"},
    {L".mp4", L"mp4"},
    {L".m4b", L"m4b Audio Book"},
    {L".aac", L"AAC Audio"},
};

// The last two types are the ones IsRawStream tests for, so a stream announced as either goes to
// the raw AAC decoder and not through the MP4 route.
const wchar_t* const kStreamingDecodes[] = {
    L"audio/mp4",   L"application/mp4",   L"audio/m4a",    L"application/m4a",
    L"audio/x-mp4", L"application/x-mp4", L"audio/x-m4a",  L"application/x-m4a",
    L"audio/mpeg4", L"application/mpeg4", L"audio/aacp",   L"audio/aac",
};

// The order of the choices matters, because code compares their index: for M4aDecodeTo 0 is 16
// bit, 1 is 24 and 2 is 32, and any nonzero m4aIgnoreErrors means decoding continues.
const STDecoderOption kOptions[] = {
    {L"Corrupt m4a File",
     L"CodecOptions\\m4aIgnoreErrors",
     {L"Stop Decoding on Error", L"Continue Decoding (show error as information)"}},
    {L"Output (AAC)", L"CodecOptions\\M4aDecodeTo", {L"16 bit", L"24 bit", L"32 bit"}},
};

// The index chosen for M4aMultiTagHandling is passed unchanged to the tag reader, so its choices
// must keep their order too.
const STDecoderOption kTagOptions[] = {
    {L"M4A Layout",
     L"Tagging\\M4aFileOrder",
     {L"Optimized for Streaming (Fast Start)", L"Streaming Incompatible"}},
    {L"Tag Padding",
     L"Tagging\\M4aTagPadding",
     {L"2 KB", L"(none)", L"1 KB", L"4 KB", L"8 KB", L"16 KB", L"32 KB", L"64 KB"}},
    {L"Compatibility", L"Tagging\\M4aTagCompatible", {L"(default) iTunes Tags", L"Sony / Nokia (id3)"}},
    {L"Multi Tagging",
     L"Tagging\\M4aMultiTagHandling",
     {L"Separate Multi Items", L"Separate Multi Items (reverse order)", L"As a single tag '/' separated"}},
};

// The description is built once, on the first call, and the reference stays valid afterwards; Get
// and ListTypes share it.
const clDecoderBase::STDescription& Description() {
  static const clDecoderBase::STDescription description = [] {
    clDecoderBase::STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"m4a / mp4 Decoder";
    // Names are separated by a carriage return. "Atoms" has to match the name under which
    // FillProperties adds that value.
    d.PropertyElements =
        L"Audio Quality\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains\rAtoms";
    d.Options = DecoderOptionList(kOptions);
    d.TagOptions = DecoderOptionList(kTagOptions);
    return d;
  }();
  return description;
}

// The decode buffer holds at least this much, so that a block always has room for a
// whole ALAC packet after several others.
constexpr uint64_t kMinimumDecodeBuffer = 0x40000;

// A "udta" payload larger than this is taken for damage: tags are a few megabytes at
// most, even with several pictures.
constexpr uint64_t kMaxUdtaBytes = 256u << 20;

bool SameNoCase(const wchar_t* a, const wchar_t* b) {
  return XStr::CompareStatic(a, b, 0, true) == 0;
}

}  // namespace

// These helpers exist for the whole life of the object and are used without null checks. The raw
// decoder is the exception: RawDecoder creates it on first use.
clDecoder_M4A::clDecoder_M4A(const STNStdReport& report)
    : clDecoderBase(report),
      File(std::make_unique<clM4AFile>()),
      TopAtoms(std::make_unique<clM4AHandler>()),
      MoovAtoms(std::make_unique<clM4AHandler>()),
      AAC(std::make_unique<clM4AAACDecoder>()),
      ALAC(std::make_unique<clM4AALACDecoder>()) {}

clDecoder_M4A::~clDecoder_M4A() {
  InternalClose();
}

int clDecoder_M4A::Get(const wchar_t* key, STModuleValue* value) {
  return GetCommon(key, value, Description());
}

int clDecoder_M4A::ListTypes(const wchar_t* key, STModuleValue* value) {
  return clDecoderBase::ListTypes(key, value, Description());
}

// The extension is tested first, so a name ending in .aac is settled without network access. Any
// other URL costs a request for its content type; a local file with another extension is never
// raw, and neither is a null or empty name.
bool clDecoder_M4A::IsRawStream(const wchar_t* name) {
  if (name == nullptr || *name == 0)
    return false;
  if (SameNoCase(XPath::GetExtension(XStr(name)).p, L".aac"))
    return true;
  if (!XFileHTTP::IsURL(name))
    return false;
  const XStr type = XFileHTTP::ReadContentType(name, nullptr);
  return SameNoCase(type.p, L"audio/aacp") || SameNoCase(type.p, L"audio/aac");
}

int clDecoder_M4A::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr)
    return 0;
  // A tag write names its file: a raw AAC file keeps other kinds of tag, whatever this
  // object last opened.
  if (KeyIs(key, L"Decode As")) {
    // Asked before Open, when it is not yet known whether the file is a raw stream: Open
    // hands it on to the raw decoder.
    if (value != nullptr && value->Text1 != nullptr && XStr::CompareStatic(value->Text1, L"Highest Quality") == 0)
      HighQuality = true;
    return 0;
  }
  const bool rawTarget = KeyIs(key, L"IDTags") && value != nullptr && IsRawStream(value->Text1);
  if (RawStream || rawTarget)
    return RawDecoder().Set(key, value);
  if (KeyIs(key, L"IDTags"))
    return WriteTagBlob(value);
  return 0;
}

// Both track decoders were handed a pointer to File, so they are closed before it. This also runs
// from the destructor and at the start of each Open, hence on objects that have nothing open.
void clDecoder_M4A::InternalClose() {
  TraceIn(L"Close");
  ALAC->Close();
  AAC->Close();
  File->Close();
  TraceOut(L"Close");
}

// Works in two levels: the whole file is scanned for top-level atoms, then the data of "moov" for
// its children, among which "udta" holds the tags. Both lists are kept because AtomsText prints
// them later. If an atom is absent, empty or cannot be read in full, Tags simply stays as Open
// cleared it.
void clDecoder_M4A::ReadUdtaTags() {
  // The scan only feeds the tags and the "Atoms" property; damage it meets is for the
  // debug log, since the audio path reports whatever makes the file undecodable.
  const STNStdReport scanReport(0, 0, Report.hFileDebug);
  XFileHTTP& media = File->MediaFile;
  // The scan moves the position of the same file object the audio path uses, so it is put back at
  // the end; if it could not be determined, the file is rewound to 0.
  const int64_t remembered = media.Tell();
  bool failed = false;
  const int64_t size = media.GetSize(&failed);
  if (!failed && size > 0) {
    TopAtoms->ScanAtoms(media.Fd, scanReport, 0, size);
    STM4AAtom* moov = TopAtoms->FindAtom("moov", false, 0);
    if (moov != nullptr && moov->DataLength > 0) {
      MoovAtoms->ScanAtoms(media.Fd, scanReport, TopAtoms->GetAtomDataPos(moov),
                           static_cast<int64_t>(moov->DataLength));
      STM4AAtom* udta = MoovAtoms->FindAtom("udta", true, 0);
      if (udta != nullptr && udta->DataLength > 0 && udta->DataLength <= kMaxUdtaBytes) {
        XMemBuffer payload;
        if (payload.Alloc(udta->DataLength) &&
            MoovAtoms->ReadAtom(udta, payload.data, udta->DataLength, false, true) == udta->DataLength) {
          clM4ATagReader reader(Report);
          const int multiMode = static_cast<int>(DecoderOptionList::ReadTagOption(L"M4aMultiTagHandling"));
          reader.Read(payload.data, udta->DataLength, Report, multiMode);
          Tags.CopyFrom(std::move(reader.Tags));
        }
      }
    }
  }
  media.Seek(remembered < 0 ? 0 : remembered, XFile::kFromStart);
}

// Reads nothing from the file: it labels and logs what ReadUdtaTags has already put into Tags, so
// it must run after that.
void clDecoder_M4A::ReadIDTags() {
  const wchar_t* const fn = L"ReadIDTags";
  TraceIn(fn);
  TagKind = Tags.Count() > 0 ? L"Apple iTunes" : L"";
  if (DebugOn()) {
    Debug(XStr(L"\t\t\tContains ") + XStr2Number::Int64_Str(Tags.Count()) + L" ID Tags", fn);
    for (int64_t i = 0; i < Tags.Count(); ++i) {
      const STInternalTag* item = Tags.GetAt(i);
      XStr line(L"\t\t\t");
      line += item->Name;
      line += L": ";
      if (!item->Value.IsEmpty()) {
        line += item->Value;
      } else {
        line += L"DATA Length: ";
        line += XStr2Number::UInt64_Str(item->Data.size);
        line += L"   ";
        // Binary items are logged by their first 20 bytes at most, with unprintable ones as dots:
        // 0x41 0x00 0x7F appears as "A..".
        const uint64_t shown = std::min<uint64_t>(item->Data.size, 20);
        for (uint64_t b = 0; b < shown; ++b) {
          const uint8_t byte = item->Data.data[b];
          const wchar_t c[2] = {static_cast<wchar_t>(byte < 32 || byte > 126 ? L'.' : byte), 0};
          line += c;
        }
      }
      Debug(line, fn);
    }
  }
  TraceOut(fn);
}

// AAC is looked for first, so a file holding both kinds of track plays its AAC one. A false result
// has already been reported, except where ALAC->Open refuses, and makes Open fail.
bool clDecoder_M4A::ChoosePath() {
  IsALAC = false;
  uint32_t bits = 16;
  uint32_t channels = 0;
  uint32_t rate = 0;
  int64_t length = 0;
  const int64_t decodeTo = DecoderOptionList::ReadCodecOption(L"M4aDecodeTo");
  // This depth applies to AAC only; for Apple Lossless, ALAC->Open supplies the depth of the
  // track.
  bits = decodeTo == 1 ? 24 : decodeTo == 2 ? 32 : 16;
  bool floatSamples = false;
  uint32_t speakers = 0;
  if (clM4AAACDecoder::HasAACTrack(*File)) {
    Debug(L"AAC Track Found", L"Open");
    AAC->Init(File.get(), Tags, Report);
    floatSamples = HighQuality;
    // Float samples take 32 bits each, so the depth chosen in the options is overridden to keep
    // OutputFormat in step with the decoder.
    if (floatSamples)
      bits = 32;
    AAC->Decoder->FloatSamples = floatSamples;
    AAC->SelectTrack();
    bool failed = false;
    int64_t fileSize = File->MediaFile.GetSize(&failed);
    if (failed)
      fileSize = 0;
    if (!AAC->ReadAACAttributes(channels, rate, length, fileSize)) {
      Error(L"Unable to decode m4a file (is corrupt or not supported audio type).", nullptr);
      return false;
    }
    speakers = AAC->Decoder->ChannelMask;
  } else if (clM4AALACDecoder::HasALACTrack(*File)) {
    Debug(L"ALAC Track Found", L"Open");
    IsALAC = true;
    if (!ALAC->Open(File.get(), Report, bits, channels, rate, length))
      return false;
    // 20-bit samples travel in three bytes, left-aligned.
    if (bits == 20)
      bits = 24;
    // Apple Lossless has one layout for each channel count.
    speakers = SpeakerLayouts::MPEG4Layout(static_cast<int>(channels));
  } else {
    Error(L"Unable to decode m4a file (no supported audio track found).", nullptr);
    return false;
  }
  LengthFrames = length;
  OutputFormat.SetPCM(static_cast<uint16_t>(channels), rate, static_cast<uint16_t>(bits));
  // 3 is the WAVE format tag for IEEE float. SetPCM has just described integer samples, so the tag
  // is changed after it.
  if (floatSamples)
    OutputFormat.SetFormat(3);
  // Beyond stereo the output names its speakers, as the other decoders' outputs do.
  if (channels > 2 && SpeakerLayouts::NamedMask(speakers, static_cast<int>(channels)) != 0) {
    OutputFormat.MakeExtensible();
    OutputFormat.SetChannelMask(speakers);
  }
  Debug(L"Created", L"Open");
  return true;
}

// Returns 1 only when everything the flags ask for has succeeded. The flags may be combined, and
// the order of the steps matters: tags are read before ChoosePath because AAC->Init receives them,
// and properties and audio info come after it because they depend on IsALAC, LengthFrames and
// OutputFormat.
int clDecoder_M4A::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  if (request == nullptr)
    return 0;
  const wchar_t* name = request->FileName;
  RawStream = IsRawStream(name);
  if (RawStream) {
    // Releases an MP4 file left open by an earlier Open, since from here on Close goes to the raw
    // decoder alone.
    InternalClose();
    if (HighQuality) {
      STModuleValue quality{};
      quality.Text1 = L"Highest Quality";
      RawDecoder().Set(L"Decode As", &quality);
    }
    return RawDecoder().Open(request);
  }
  TraceIn(fn);
  // Everything left from the previous file is cleared before the request is examined, so a refused
  // request does not leave old tags, atoms or errors behind.
  Position = 0;
  InternalClose();
  IsALAC = false;
  LengthFrames = -1;
  Tags.Tags.DeleteAll();
  TagKind = L"";
  CollectedErrors.RemoveAll();
  TopAtoms->Close();
  MoovAtoms->Close();
  IgnoreErrors = DecoderOptionList::ReadCodecOption(L"m4aIgnoreErrors") != 0;
  if (!AcceptRequest(request))
    return 0;
  if (name == nullptr)
    return 0;
  // Only local names can be checked in advance: a missing path, a folder or a file of zero bytes
  // is turned away before File->Open. Names containing "://" skip the test.
  if (std::wcsstr(name, L"://") == nullptr) {
    bool isFolder = false;
    const XStr path(name);
    if (!XPath::Exists(path, &isFolder) || isFolder || XPath::GetFileSize(path) == 0)
      return 0;
  }
  const uint32_t flags = request->Flags;
  // The last argument is true only if tags are the sole request. With any further flag, such as
  // FillAudioInfo, it is false, as ChoosePath will then need the audio tracks.
  if (!File->Open(name, Report, flags == STDecoderOpen::ReadIDTags))
    return 0;
  const bool local = !File->MediaFile.IsURLSource;
  // The scan seeks through the whole file, so it is limited to local sources; a URL source
  // therefore has an empty Tags list and no "Atoms" text.
  if (local)
    ReadUdtaTags();
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0)
    ReadIDTags();
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps)) !=
      0) {
    if (!ChoosePath())
      return 0;
  }
  if ((flags & STDecoderOpen::FillAudioProps) != 0 && local) {
    FillProperties();
    HandOverProperties(request);
  }
  if ((flags & STDecoderOpen::ReadIDTags) != 0)
    HandOverTags(request);
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    // Lossless audio counts its PCM rate, AAC the stream's own.
    const uint64_t rate = IsALAC ? static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8 : AAC->BitRate;
    const int32_t bps = static_cast<int32_t>(std::min<uint64_t>(rate, std::numeric_limits<int32_t>::max()));
    bool failed = false;
    int64_t fileSize = File->MediaFile.GetSize(&failed);
    if (failed)
      fileSize = 0;
    FillAudioInfo(request->AudioInfo, LengthFrames, bps, fileSize);
  }
  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0 && !CreateDecodeBuffer(kMinimumDecodeBuffer))
    return 0;
  TraceOut(fn);
  return 1;
}

// Produces text of the form 'ftyp' size,  'moov' size  ["mvhd" size, "trak" size]. The children
// are attached by comparing atom addresses, so only the "moov" that was actually scanned gets a
// bracketed list. Sizes are unsigned 64-bit and are capped before the signed conversion.
XStr clDecoder_M4A::AtomsText() const {
  XStr text;
  const STM4AAtom* moov = TopAtoms->FindAtom("moov", false, 0);
  for (int64_t i = 0; i < TopAtoms->Atoms.Count(); ++i) {
    const STM4AAtom* atom = TopAtoms->Atoms.GetAt(i);
    if (i > 0)
      text += L",  ";
    text += L"'";
    text += clM4AHandler::FourCCToString(atom->Type);
    text += L"' ";
    text += XFormat::ByteSize(static_cast<int64_t>(std::min<uint64_t>(atom->Size, INT64_MAX)), false);
    if (atom == moov && MoovAtoms->Atoms.Count() > 0) {
      text += L"  [";
      for (int64_t c = 0; c < MoovAtoms->Atoms.Count(); ++c) {
        const STM4AAtom* child = MoovAtoms->Atoms.GetAt(c);
        if (c > 0)
          text += L", ";
        text += L"\"";
        text += clM4AHandler::FourCCToString(child->Type);
        text += L"\" ";
        text += XFormat::ByteSize(static_cast<int64_t>(std::min<uint64_t>(child->Size, INT64_MAX)), false);
      }
      text += L"]";
    }
  }
  return text;
}

void clDecoder_M4A::FillProperties() {
  BeginProperties();
  if (IsALAC)
    ALAC->FillAudioProps(*this);
  else
    AAC->FillAudioProps(*this);
  const XStr atoms = AtomsText();
  if (!atoms.IsEmpty())
    AddProperty(L"Atoms", atoms.p);
  FinishProperties();
}

// The raw decoder may be needed before any Open, when Set receives tags for a raw file, so it is
// made on demand. It is then kept, which preserves settings given to it earlier.
clDecoder_AAC& clDecoder_M4A::RawDecoder() {
  if (!Raw)
    Raw = std::make_unique<clDecoder_AAC>(Report);
  return *Raw;
}

// Returns 0 both when no file is open and when the track decoder delivers no block. Both decoders
// share DecodeBuffer, which Open creates only for PrepareToDecodeAudio.
int clDecoder_M4A::DecodeBlock(STAudioBlock* block, double reserved) {
  if (RawStream)
    return RawDecoder().DecodeBlock(block, reserved);
  if (!File->MediaFile.IsOpen())
    return 0;
  if (IsALAC)
    return ALAC->DecodeBlock(block, DecodeBuffer, OutputFormat, IgnoreErrors, CollectedErrors) ? 1 : 0;
  return AAC->DecodeBlock(block, DecodeBuffer, OutputFormat, IgnoreErrors, CollectedErrors) ? 1 : 0;
}

int clDecoder_M4A::SetPosition(int64_t frame) {
  if (RawStream)
    return RawDecoder().SetPosition(frame);
  if (!File->MediaFile.IsOpen())
    return 0;
  // A negative frame means the start. Without the clamp, -1 would convert to 18446744073709551615.
  const uint64_t at = frame < 0 ? 0 : static_cast<uint64_t>(frame);
  if (IsALAC)
    ALAC->SetPosition(at);
  else
    AAC->SetPosition(at);
  return 1;
}

int clDecoder_M4A::Close(STEncoderBegin* begin) {
  if (RawStream)
    return RawDecoder().Close(begin);
  // Errors gathered while decoding are reported here, once, before the file is closed.
  ReportCollectedErrors(nullptr, nullptr);
  InternalClose();
  return 1;
}

// Opens the file with the tag flag alone, so no track is chosen and no decode buffer is made. The
// local reader closes the file on return, which lets callers write to the same path next. On
// failure the output list is left empty.
bool clDecoder_M4A::ReadFileTags(NTag& tags, const wchar_t* path) {
  tags.Tags.DeleteAll();
  clDecoder_M4A reader(STNStdReport::Silent());
  STDecoderOpen request{};
  request.FileName = path;
  request.Flags = STDecoderOpen::ReadIDTags;
  if (reader.Open(&request) == 0)
    return false;
  tags.CopyFrom(reader.Tags);
  return true;
}

// True means the file could be read, not that the item was found: without an "itunsmpb" item, tags
// comes back empty. Only the first match is taken.
bool clDecoder_M4A::ReadGaplessTag(NTag& tags, const wchar_t* path) {
  tags.Tags.DeleteAll();
  NTag all;
  if (!ReadFileTags(all, path))
    return false;
  for (int64_t i = 0; i < all.Count(); ++i) {
    const STInternalTag* item = all.GetAt(i);
    if (SameNoCase(item->Name.p, L"itunsmpb")) {
      tags.AddTagItem(*item);
      break;
    }
  }
  return true;
}

// Standard exceptions from the writer become a result of 0, so callers need to test only the
// return value.
int clDecoder_M4A::WriteIDTags(const NTag& tags, const wchar_t* path, const STNStdReport& report, bool dropUnknown) {
  try {
    return clM4ATagWriter::WriteTags(tags, path, dropUnknown, report) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int clDecoder_M4A::WriteTagBlob(const STModuleValue* value) {
  const wchar_t* const fn = L"WriteIDTags";
  TraceIn(fn);
  NTag tags;
  const int prepared = PrepareTagWrite(value, tags);
  // Only 2 means there are tags to write; any other value is already the final answer and is
  // returned as it is.
  if (prepared != 2) {
    TraceOut(fn);
    return prepared;
  }
  NTag merged;
  // The new items are merged into those already in the file, because the writer receives the
  // complete set. If the existing tags cannot be read, nothing is written.
  if (!ReadFileTags(merged, value->Text1))
    return 0;
  clM4ATagWriter::MergeTags(merged, tags);
  const int result = WriteIDTags(merged, value->Text1, Report, false);
  TraceOut(fn);
  return result;
}

int clDecoder_M4A::DeleteATag(const wchar_t* path, const wchar_t* names) {
  if (path == nullptr || *path == 0)
    return 0;
  // Raw AAC files keep ID3 and APE tags, which the raw AAC decoder handles. Its answer
  // is the result: a deletion that failed is not reported as done.
  if (IsRawStream(path))
    return clDecoder_AAC::DeleteATag(path, names);
  XStrList list;
  // True asks for all tags to go; otherwise list holds the names to remove, and the remaining
  // items are written back.
  const bool whole = ReadNameList(names, list);
  NTag tags;
  if (!whole) {
    if (!ReadFileTags(tags, path))
      return 0;
    for (int64_t i = 0; i < list.Count(); ++i)
      tags.ExtractTag(list.GetText(i));
    return WriteIDTags(tags, path, STNStdReport::Silent(), false);
  }
  // The gapless item describes the audio, not the music: it stays.
  if (!ReadGaplessTag(tags, path))
    return 0;
  // Passing true for dropUnknown is what separates full removal from the named case above, which
  // passes false.
  return WriteIDTags(tags, path, STNStdReport::Silent(), true);
}

// The formats the module reads: an MP4 file holds Apple Lossless or AAC.
constexpr STFormatDescription kFormats_M4A[] = {
    {L"m4a [Apple Lossless]", STFormatDescription::Lossless, L".m4a"},
    {L"m4a [AAC Lossy]", STFormatDescription::Lossy, L".m4a"},
    {nullptr, 0, nullptr},
};

// A const object at namespace scope is private to its source file by default; extern makes the
// module visible to the rest of the program.
extern const STDecoderModule kDecoderModule_M4A = MakeDecoderModule<clDecoder_M4A>(L"M4A", kFormats_M4A);
