/*
 * Holds what the decoder modules share: answers to common keys, opening of sources, reading and
 * writing of tags, the decode buffer and the reports. On opening, tags are read into Tags and
 * packed into TagsBlob, whose bytes are lent to the request; properties go the same way, from
 * BeginProperties through AddProperty and FinishProperties to HandOverProperties. The lent bytes
 * stay this object's and are gone once they are released or rebuilt. OutputFormat must be set
 * before FillAudioInfo and CreateDecodeBuffer, which work out times and sizes from it.
 */
#include "decoders/clDecoderBase.h"

#include <algorithm>
#include <cstring>

#include "engine/NStdReport.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/net/XFileHTTP.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/BaseTag.h"
#include "tags/STInternalTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagValueText.h"

namespace {

bool Empty(const wchar_t* text) {
  return text == nullptr || *text == 0;
}

// The dump of a data item: its length and up to 20 bytes, unprintable ones as ".".
XStr DataDump(const STInternalTag& item) {
  XStr text(L"DATA Length: ");
  text += XStr2Number::UInt64_Str(item.Data.size);
  text += L"   ";
  const uint64_t shown = item.Data.size < 20 ? item.Data.size : 20;
  for (uint64_t i = 0; i < shown; ++i) {
    const uint8_t byte = item.Data.data[i];
    const wchar_t c[2] = {static_cast<wchar_t>(byte < 32 || byte > 126 ? L'.' : byte), 0};
    text += c;
  }
  return text;
}

}  // namespace

clDecoderBase::clDecoderBase(const STNStdReport& report) : Report(report) {}

clDecoderBase::~clDecoderBase() = default;

bool clDecoderBase::KeyIs(const wchar_t* key, const wchar_t* name) {
  return key != nullptr && XStr::CompareStatic(key, name) == 0;
}

int clDecoderBase::ListTypes(const wchar_t* key, STModuleValue* value, const STDescription& description) {
  return description.Types.Answer(key, value);
}

int clDecoderBase::GetCommon(const wchar_t* key, STModuleValue* value, const STDescription& description) {
  if (key == nullptr || value == nullptr)
    return 0;
  if (KeyIs(key, L"Decodes") || KeyIs(key, L"StreamingDecodes"))
    return ListTypes(key, value, description);
  const auto answerText = [&](const wchar_t* text) {
    if (Empty(text))
      return 0;
    // The caller gets a bare pointer, so the text is kept in the object. The next text answer
    // overwrites the same slot; the caller must use or copy it before then.
    AnswerText[0] = text;
    value->Text1 = AnswerText[0].p;
    return 1;
  };
  if (KeyIs(key, L"Decoder Description"))
    return answerText(description.Description);
  if (KeyIs(key, L"Property Elements"))
    return answerText(description.PropertyElements);
  if (KeyIs(key, L"Default Property Elements"))
    return answerText(description.DefaultPropertyElements);
  if (KeyIs(key, L"Options"))
    return description.Options.Answer(value);
  if (KeyIs(key, L"ID Tag Options"))
    return description.TagOptions.Answer(value);
  if (KeyIs(key, L"CanStreamHTTP"))
    return description.CanStreamHTTP ? 1 : 0;
  return 0;
}

// True says that the key was this one. A negative start becomes 0 and any negative end becomes -1,
// so ends of -7 and -1 are stored alike.
bool clDecoderBase::SetDecodeRange(const wchar_t* key, const STModuleValue* value) {
  if (!KeyIs(key, L"Set Decode Range") || value == nullptr)
    return false;
  RangeStart = value->InValue < 0 ? 0 : value->InValue;
  RangeEnd = value->OutValue < 0 ? -1 : value->OutValue;
  return true;
}

bool clDecoderBase::AcceptRequest(const STDecoderOpen* request) {
  if (request == nullptr)
    return false;
  if ((request->Flags & STDecoderOpen::ExternalPackets) != 0) {
    Error(L"Error cannot decode external-packet data.", L"Open");
    return false;
  }
  return true;
}

bool clDecoderBase::OpenSource(XFileHTTP& file, const wchar_t* name, bool logReadAccess) {
  const wchar_t* const fn = L"Open";
  XStr line(L"Opening file '");
  line += name != nullptr ? name : L"";
  line += logReadAccess ? L"' for read access: " : L"'";
  Debug(line, fn);
  if (Empty(name) || !file.Open(name, 0)) {
    Error(XPath::OpenErrorText(name).p, fn);
    return false;
  }
  Debug(L"Opened", fn);
  return true;
}

// The request gets a pointer into TagsBlob, not a copy, and it holds until ReleaseHandedOverTags.
// Call this once for each reading of the tags: a second call would pack items whose Data is
// already freed. Without tags the request is left as it was.
void clDecoderBase::HandOverTags(STDecoderOpen* request) {
  if (request == nullptr || Tags.Count() == 0)
    return;
  if (!Tags.ToRawData(TagsBlob) || TagsBlob.size > UINT32_MAX)
    return;
  request->Tags = TagsBlob.data;
  request->TagsSize = static_cast<uint32_t>(TagsBlob.size);
  // The blob holds the items' bytes now; the collection keeps their names and values
  // for the module's own look-ups, and a cover of many megabytes exists once.
  for (int64_t i = 0; i < Tags.Count(); ++i)
    Tags.GetAt(i)->Data.Free();
}

// Ends the life of the bytes a request points at, so it may run only when their user is done with
// them.
void clDecoderBase::ReleaseHandedOverTags() {
  Tags.Tags.DeleteAll();
  TagsBlob.Free();
}

// Belongs after FinishProperties; the pointer is good until BeginProperties frees the blob.
void clDecoderBase::HandOverProperties(STDecoderOpen* request) {
  if (request == nullptr || PropertiesBlob.size > UINT32_MAX)
    return;
  request->Properties = PropertiesBlob.data;
  request->PropertiesSize = static_cast<uint32_t>(PropertiesBlob.size);
}

void clDecoderBase::FillAudioInfo(STkVAudioInfo& info, int64_t lengthFrames, int32_t bps, int64_t fileSize) {
  const wchar_t* const fn = L"FillAudioInfo";
  TraceIn(fn);
  // Cleared first because a plain format fills just the front of the structure, and the rest would
  // keep old bytes.
  std::memset(&info.WFXEx, 0, sizeof info.WFXEx);
  const size_t bytes = OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX);
  std::memcpy(&info.WFXEx, OutputFormat.Get(), bytes);
  info.bps = bps;
  // A negative frame count gives a length of 0. 88200 frames of 4 bytes are 352800 bytes, or 2000
  // ms at 44100 Hz.
  info.Lengthmsec = lengthFrames < 0 ? 0 : OutputFormat.BytesToMs(lengthFrames * OutputFormat.GetBlockAlign());
  info.FileSize = fileSize;
  if (DebugOn()) {
    Debug(XStr(L"Uncompressed WFX (sent to kv): ") + OutputFormat.Dump(), fn);
    XStr line(L"Audio Length: ");
    line += XStr2Number::Int64_Str(info.Lengthmsec);
    line += L" mili-seconds  ";
    line += XStr2Number::Int64_Str(info.FileSize);
    line += L" bytes  ";
    line += XStr2Number::Int_Str(info.bps / 1000);
    line += L" kbps";
    Debug(line, fn);
  }
  TraceOut(fn);
}

bool clDecoderBase::CreateDecodeBuffer(uint64_t minimum) {
  const wchar_t* const fn = L"Open";
  Debug(L"Creating Decode Buffer: ", fn);
  // Half a second is 88200 bytes for 16-bit stereo at 44100 Hz. minimum can raise that, but the
  // cap is applied last and wins over it; a format whose single block exceeds the cap still gets
  // room for one.
  int64_t bytes = OutputFormat.MsToBytes(500);
  if (bytes < static_cast<int64_t>(minimum))
    bytes = OutputFormat.AlignToBlock(static_cast<int64_t>(minimum));
  // A header may claim thousands of channels at a high rate; half a second of that
  // would be gigabytes. Blocks are then shorter, never larger than this.
  if (bytes > kMaxDecodeBuffer)
    bytes = std::max<int64_t>(OutputFormat.AlignToBlock(kMaxDecodeBuffer), OutputFormat.GetBlockAlign());
  if (bytes <= 0 || !DecodeBuffer.Alloc(static_cast<uint64_t>(bytes))) {
    Error(L"Error allocating memory.", fn);
    return false;
  }
  DecodeBuffer.used = 0;
  Debug(L"Created", fn);
  return true;
}

// Opens the trace that FinishProperties closes, so the two calls go in pairs.
void clDecoderBase::BeginProperties() {
  TraceIn(L"FillAudioProps");
  Properties.Tags.DeleteAll();
  PropertiesBlob.Free();
}

void clDecoderBase::AddProperty(const wchar_t* name, const wchar_t* value, bool log) {
  Properties.AddTag(name, value);
  if (log && DebugOn())
    Debug(XStr(L"\t") + name + L": " + value, L"FillAudioProps");
}

// Packs the list as it stands; a property added later is not in the blob. The trace is closed even
// when packing fails.
bool clDecoderBase::FinishProperties() {
  const bool ok = Properties.ToRawData(PropertiesBlob);
  TraceOut(L"FillAudioProps");
  return ok;
}

// Goes by the count alone: three channels are named as 2.1 whatever their speaker mask says. Zero,
// negative counts and more than eight give an empty text.
XStr clDecoderBase::ChannelMappingText(int channels) {
  switch (channels) {
    case 1:
      return L"Center";
    case 2:
      return L"Left, Right";
    case 3:
      return L"Left, Right, Sub-woofer";
    case 4:
      return L"Left, Right, Back Left, Back Right";
    case 5:
      return L"Left, Right, Center, Back Left, Back Right";
    case 6:
      return L"Left, Right, Center, Sub-woofer, Back Left, Back Right";
    case 7:
      return L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Back Center";
    case 8:
      return L"Left, Right, Center, Sub-woofer, Back Left, Back Right, Side Left, Side Right";
    default:
      return XStr();
  }
}

// Run ReadIDTagsFrom first, since it fills both Tags and TagKind. Parts that are not there leave
// no gap: a cover and one gain value with no tag kind give "Album Art, ReplayGain".
XStr clDecoderBase::ContainsText(const wchar_t* moduleParts) {
  XStrList parts;
  XStr typeName;
  XStr description;
  if (Tags.GetAlbumArt(1, typeName, description) != nullptr)
    parts.Add(L"Album Art");
  if (Tags.FindTag(L"_cdtoc") != nullptr)
    parts.Add(L"CD TOC");
  if (!Empty(moduleParts))
    parts.Add(moduleParts);
  if (Tags.FindTag(L"replaygain_track_gain") != nullptr || Tags.FindTag(L"replaygain_album_gain") != nullptr)
    parts.Add(L"ReplayGain");
  if (!TagKind.IsEmpty())
    parts.Add(XStr(L"ID Tag [") + TagKind + L"]");
  return parts.Join(L", ");
}

// Runs the readers in the order given and merges each result into Tags. A reader that fails gives
// just a notice: what it did read is still merged, and the next one runs.
void clDecoderBase::ReadIDTagsFrom(BaseTag* const* readers, int count) {
  const wchar_t* const fn = L"ReadIDTags";
  TraceIn(fn);
  Tags.Tags.DeleteAll();
  TagKind = L"";
  int mended = 0;
  // The debug log's lines are only made while it is open: a library index reads the tags
  // of thousands of files with it closed.
  const bool debug = DebugOn();
  for (int r = 0; r < count; ++r) {
    BaseTag* reader = readers[r];
    if (reader == nullptr)
      continue;
    if (debug)
      Debug(XStr(L"Reading Tag: ") + reader->GetTagType(), fn);
    NTag fresh;
    // A file too short for a tag (a few bytes under an MP3 name) has no damaged one.
    if (!reader->ReadTags(fresh, true) && !reader->FailedForShortFile())
      Information((XStr(L"Error reading ") + reader->GetTagType() + L" tag.").p, fn);
    mended += reader->MendedValues();
    const XStr version = fresh.ExtractTag(L"TagVersion");
    // The joint goes only between two known versions, so a reader without one leaves no loose " &
    // " behind.
    if (!TagKind.IsEmpty() && !version.IsEmpty())
      TagKind += L" & ";
    TagKind += version;
    if (debug) {
      Debug(XStr(L" contained ") + XStr2Number::Int64_Str(fresh.Count()) + L" tags:", fn);
      for (int64_t i = 0; i < fresh.Count(); ++i) {
        const STInternalTag* item = fresh.GetAt(i);
        if (item == nullptr)
          continue;
        XStr line(L"\t\t\t");
        line += item->Name;
        line += L": ";
        line += item->Value.IsEmpty() ? DataDump(*item) : item->Value;
        Debug(line, fn);
      }
    }
    Tags.MergeFrom(fresh, false);
  }
  if (mended > 0)
    Information(TagValueText::MendedWarning(mended).p, fn);
  TraceOut(fn);
}

// 0 is an unusable request, 1 means nothing is left to write, 2 means tags are ready. Choice
// carries the byte count of Data.
int clDecoderBase::PrepareTagWrite(const STModuleValue* value, NTag& tags, uint32_t keepHidden) {
  if (value == nullptr || Empty(value->Text1) || value->Data == nullptr || value->Choice <= 0)
    return 0;
  tags.FromRawData(value->Data, value->Choice);
  tags.DeleteHiddenTags(keepHidden);
  return tags.Count() == 0 ? 1 : 2;
}

bool clDecoderBase::OpenForTagWrite(XFile& file, const wchar_t* path, const wchar_t* fn) {
  Debug(XStr(L"Opening file '") + path + L"' for write access: ", fn);
  if (!file.OpenUpdateMedia(path)) {
    Error(XPath::OpenErrorText(path).p, fn);
    return false;
  }
  Debug(L"Opened", fn);
  return true;
}

// The file is opened before the tags are looked at, so one that cannot be opened for writing gives
// 0 even when there is nothing to write.
int clDecoderBase::WriteAPETagToFile(const wchar_t* path, const NTag& tags, const wchar_t* fn, bool skipWhenEmpty) {
  XFile file;
  if (!OpenForTagWrite(file, path, fn))
    return 0;
  if (skipWhenEmpty && tags.Count() == 0)
    return 1;
  TagAPEv2 ape(file.Fd);
  if (!ape.WriteTags(tags, true)) {
    Error(L"Error writing the APE tag.", fn);
    return 0;
  }
  if (ape.LeftOutPictures > 0)
    Information(L"Warning: a picture of a type not known here was left out: an APE tag names a picture's type by "
                L"a file name's extension.",
                fn);
  return 1;
}

int clDecoderBase::WriteAPETags(const STModuleValue* value, uint32_t keepHidden, bool skipWhenEmpty,
                                const std::function<bool(NTag& tags, const wchar_t* fn)>& takeOut) {
  const wchar_t* const fn = L"WriteIDTags";
  TraceIn(fn);
  NTag tags;
  int written = PrepareTagWrite(value, tags, keepHidden);
  if (written == 2) {
    // takeOut may remove items first, and its false gives 0 before the file is opened. A 1 from
    // PrepareTagWrite goes back as it is with the file untouched, so skipWhenEmpty matters only
    // when takeOut has emptied the tags.
    written = takeOut && !takeOut(tags, fn) ? 0 : WriteAPETagToFile(value->Text1, tags, fn, skipWhenEmpty);
  }
  TraceOut(fn);
  return written;
}

// A folder of that name counts as missing. quiet sends the line to the debug log instead of
// reporting an error; the result is the same.
bool clDecoderBase::TagFileExists(const wchar_t* path, bool quiet) const {
  if (Empty(path))
    return false;
  bool isFolder = false;
  if (XPath::Exists(XStr(path), &isFolder) && !isFolder)
    return true;
  const XStr line = XPath::OpenErrorText(path);
  if (quiet)
    Debug(line, L"DeleteATag");
  else
    Error(line.p, L"DeleteATag");
  return false;
}

bool clDecoderBase::DeleteFromAPETag(const wchar_t* path, const wchar_t* names) {
  XStrList list;
  const bool whole = ReadNameList(names, list);
  TagAPEv2 ape(path, true);
  if (whole)
    return ape.RemoveTag();
  bool done = true;
  // DeleteATag stands left of && so that every name is tried; the other way round, the first
  // failure would skip the rest.
  for (int64_t i = 0; i < list.Count(); ++i)
    done = ape.DeleteATag(list.GetText(i)) && done;
  return done;
}

// names is a run of zero-ended texts closed by an empty one; true means that no name is given and
// the whole tag is meant. An empty name must be spelled [Empty], since a real empty text ends the
// list: Artist, [Empty] and the closing text give two names, the second one empty, and false.
bool clDecoderBase::ReadNameList(const wchar_t* names, XStrList& list) {
  list.RemoveAll();
  if (names == nullptr || *names == 0)
    return true;
  for (const wchar_t* next = names; *next != 0;) {
    const XStr name(next);
    list.Add(XStr::CompareStatic(name.p, L"[Empty]") == 0 ? XStr() : name);
    next += name.Length() + 1;
  }
  return false;
}

// The same text is kept once, so a message repeated over many frames gives one line.
void clDecoderBase::CollectError(const wchar_t* text) {
  if (Empty(text) || CollectedErrors.Find(text))
    return;
  CollectedErrors.Add(text);
}

// The list is emptied after the report, so the next one does not repeat these lines.
void clDecoderBase::ReportCollectedErrors(const wchar_t* headLine, const wchar_t* indent) {
  if (CollectedErrors.Count() == 0)
    return;
  if (!Empty(headLine))
    Information(headLine, nullptr);
  for (int64_t i = 0; i < CollectedErrors.Count(); ++i)
    Information((XStr(indent != nullptr ? indent : L"") + CollectedErrors.GetText(i)).p, nullptr);
  CollectedErrors.RemoveAll();
}

// count is the caller's own tally and can exceed the lines listed, as repeats are stored once.
// With 0 or less nothing is reported and the list is kept.
void clDecoderBase::ReportDecodingErrors(int32_t count) {
  if (count > 0)
    ReportCollectedErrors((XStr2Number::Int_Str(count) + L" errors whilst decoding:").p, L"   ");
}

void clDecoderBase::Debug(const wchar_t* text, const wchar_t* entry) const {
  NStdReport::Debug(text, Report, entry, true);
}

void clDecoderBase::Error(const wchar_t* text, const wchar_t* entry) const {
  NStdReport::Error(text, Report, entry);
}

void clDecoderBase::Information(const wchar_t* text, const wchar_t* entry) const {
  NStdReport::Information(text, Report, entry);
}

void clDecoderBase::TraceIn(const wchar_t* entry) const {
  NStdReport::TraceIn(Report, entry);
}

void clDecoderBase::TraceOut(const wchar_t* entry) const {
  NStdReport::TraceOut(Report, entry);
}

// Lets callers spare the work of building long lines while the log is closed.
bool clDecoderBase::DebugOn() const {
  return NStdReport::IsOpen(Report.hFileDebug);
}
