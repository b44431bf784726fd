/*
 * Decodes Ogg Vorbis audio through vorbisfile and reads, writes and removes its comments. Open
 * resets the state, opens the source and hands vorbisfile callbacks that read from it; then it
 * fills whatever the request's flags ask for. DecodeBlock and SetPosition work on the open stream,
 * with Position counted in frames from the stream's start, not the range's. If the stream turns
 * out to be Ogg-FLAC or Ogg-Opus, a sub-decoder takes over and those calls are passed on to it
 * until Close. Tag changes need no open stream: they write a new file beside the original and swap
 * it in once complete.
 */
#include "decoders/clDecoder_OggVorbis.h"

#include <errno.h>
#include <sys/stat.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "decoders/VorbisChannelOrder.h"
#include "engine/AudioFileKind.h"
#include "engine/ModuleShims.h"
#include "engine/clkVDecoder.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/CommentNamesItem.h"
#include "tags/STInternalTag.h"
#include "tags/ogg/OGGVCEditor.h"
#include "tags/TagValueText.h"
#include "tags/vorbis/OGGVC.h"
#include "tags/vorbis/VorbisCommentList.h"
#include "decoders/VorbisFileFunctions.h"
#include "tags/ogg/VorbisFunctions.h"

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".ogg", L"Ogg Vorbis"},
    {L".oga", L"Ogg Vorbis"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/ogg",
    L"application/ogg",
    L"audio/x-ogg",
    L"application/x-ogg",
};

// The place of a text in its list is the number the code compares with, counted from 0: Open takes
// any "Output" value other than 0 as float, and HandleDecodeError takes 0 as information, 1 as
// error and the rest as silence. Reordering the texts would change what a stored setting means.
const STDecoderOption kOptions[] = {
    {L"Output", L"CodecOptions\\OggDecodeTo", {L"16 bit", L"32 bit IEEE Float"}},
    {L"Stream Errors",
     L"CodecOptions\\OggReportErrors",
     {L"Report as Information", L"Report as Error", L"Ignore"}},
};

const STDecoderOption kTagOptions[] = {
    {L"Force Uppercase Elements", L"Tagging\\OggTagForceUppercase", {L"No", L"Yes"}},
    {L"Vorbis Comment Mapping #1", L"Tagging\\OGGVCMap_Label1", {L"Leave as Label", L"Label to Organization"}},
    {L"Vorbis Comment Mapping #2",
     L"Tagging\\OGGVCMap_Conductor1",
     {L"Leave as Conductor", L"Conductor to Performer"}},
    {L"Vorbis Comment Mapping #3", L"Tagging\\OGGVCMap_Comment1", {L"Leave as Comment", L"Comment to Description"}},
    {L"Vorbis Comment Mapping #4", L"Tagging\\OGGVCMap_Year", {L"Year to Date", L"Leave as Year"}},
    {L"Vorbis Comment Mapping #5", L"Tagging\\OGGVCMap_Track", {L"Track to TrackNumber", L"Leave as Track"}},
    {L"Vorbis Comment Mapping #6", L"Tagging\\OGGVCMap_Disc", {L"Disc to DiscNumber", L"Leave as Disc"}},
    {L"Vorbis Comment Mapping #7",
     L"Tagging\\OGGVCMap_AlbumArtist",
     {L"Album Artist to AlbumArtist", L"Leave as Album Artist"}},
    {L"Album Art", L"Tagging\\OGGVC_AlbumArt", {L"Store", L"Drop"}},
};

// The description is built on the first call and kept for the life of the program; Get and
// ListTypes both answer from this one object.
const clDecoderBase::STDescription& Description() {
  static const clDecoderBase::STDescription description = [] {
    clDecoderBase::STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"Ogg Vorbis Decoder";
    d.PropertyElements =
        L"Audio Quality\rChannel Coupling\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains";
    d.Options = DecoderOptionList(kOptions);
    d.TagOptions = DecoderOptionList(kTagOptions);
    d.CanStreamHTTP = true;
    return d;
  }();
  return description;
}

// The vendor texts of libvorbis releases and the names they are shown under.
struct STKnownVendor {
  const char* Vendor;
  const wchar_t* Release;
};

// EncoderName compares whole texts, so the order of the rows does not matter, and a "(GTune ...)"
// vendor needs a row of its own.
const STKnownVendor kKnownVendors[] = {
    {"Xiph.Org libVorbis I 20090709", L"Vorbis 1.2.3"},
    {"Xiph.Org libVorbis I 20070622", L"Vorbis 1.2.0"},
    {"Xiph.Org libVorbis I 20050304", L"Vorbis 1.1.2"},
    {"Xiph.Org libVorbis I 20030909", L"Vorbis 1.0.1"},
    {"Xiph.Org libVorbis I 20020717", L"Vorbis 1.0.0"},
    {"Xiphophorus libVorbis I 20010615", L"Vorbis 1.0.0 RC1"},
    {"Xiphophorus libVorbis I 20010813", L"Vorbis 1.0.0 RC2"},
    {"Xiphophorus libVorbis I 20011217", L"Vorbis 1.0.0 RC3"},
    {"Xiphophorus libVorbis I 20011231", L"Vorbis 1.0.0 RC3"},
    {"Xiphophorus libVorbis I 20000508", L"Vorbis 1.0.0 Beta 1, or 2"},
    {"Xiphophorus libVorbis I 20001031", L"Vorbis 1.0.0 Beta 3"},
    {"Xiphophorus libVorbis I 20010225", L"Vorbis 1.0.0 Beta 4"},
    {"Xiphophorus libVorbis I 20010816 (GTune 1)", L"Vorbis 1.0.0 RC2 (GT1)"},
    {"Xiphophorus libVorbis I 20011014 (GTune 2)", L"Vorbis 1.0.0 RC2 (GT2)"},
    {"Xiph.Org/Xiphophorus libVorbis I 20020717 (GTune 3, beta 1)", L"Vorbis 1.0.0 GT3B1"},
};

// Folds only the ASCII letters, so the result does not depend on the locale. The loop stops at the
// end of the shorter text, and the last comparison is true only if both ended there: "abc" against
// "abcd" compares 0 with 'd' and fails.
bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return *a == *b;
}

// A copy of a comment record as a comment list, and back; the mapping works on lists.
void ToList(const vorbis_comment& vc, VorbisCommentList& list) {
  VorbisCommentList::Init(list);
  // The length is passed along with each entry, so the copy does not rely on a terminating zero.
  // Null entries are left out, which can make the list shorter than the record.
  for (int i = 0; i < vc.comments && vc.user_comments != nullptr; ++i) {
    if (vc.user_comments[i] != nullptr)
      VorbisCommentList::AddBytes(list, vc.user_comments[i], vc.comment_lengths[i]);
  }
}

// The list's entries become vc's: both lay them out alike and in memory of malloc, which
// libvorbis frees with free, so they change hands instead of being copied (a picture
// comment is tens of megabytes). The list is left empty; vc keeps its vendor.
void FromList(VorbisCommentList& list, vorbis_comment& vc) {
  // The old entries and both arrays are freed before the pointers are overwritten, as nothing else
  // would refer to them afterwards.
  for (int i = 0; i < vc.comments && vc.user_comments != nullptr; ++i)
    std::free(vc.user_comments[i]);
  std::free(vc.user_comments);
  std::free(vc.comment_lengths);
  vc.user_comments = list.user_comments;
  vc.comment_lengths = list.comment_lengths;
  vc.comments = list.comments;
  // With its pointers null, the list no longer refers to memory that vc now owns, so the Clear
  // that the callers run next cannot free it a second time.
  list.user_comments = nullptr;
  list.comment_lengths = nullptr;
  list.comments = 0;
}

}  // namespace

// vorbisfile's access to the module's source (a local file or an HTTP stream).
class clDecoder_OggVorbis::Callbacks {
 public:
  // Follows the contract of fread: the answer is a count of units, not of bytes. A request is
  // capped at 1 << 30 bytes so that the byte count fits the signed 32-bit result of the source's
  // Read; a shorter answer is allowed, and vorbisfile asks again for more.
  static size_t Read(void* buffer, size_t size, size_t count, void* source) {
    auto* self = static_cast<clDecoder_OggVorbis*>(source);
    const size_t unit = size == 0 ? 1 : size;
    const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(unit) * count, 1u << 30);
    bool failed = false;
    const int32_t got = self->Source.Read(buffer, static_cast<uint32_t>(want), XFile::kFromCurrent, &failed);
    if (got <= 0) {
      // vorbisfile tells a failed read from the end of the data by errno, but while
      // decoding it takes either for the end: the module remembers the failure.
      if (failed || got < 0) {
        errno = EIO;
        self->ReadFailed = true;
      }
      return 0;
    }
    return static_cast<size_t>(got) / unit;
  }
  static int Seek(void* source, ogg_int64_t offset, int whence) {
    auto* self = static_cast<clDecoder_OggVorbis*>(source);
    // A seek ends the effect of an earlier size query, so Tell goes back to the real position of
    // the source.
    self->RecordedEnd = -1;
    switch (whence) {
      case SEEK_SET:
        return self->Source.Seek(offset, XFile::kFromStart) ? 0 : -1;
      case SEEK_CUR:
        return self->Source.Seek(offset, XFile::kFromCurrent) ? 0 : -1;
      case SEEK_END: {
        if (offset == 0) {
          // vorbisfile only wants the size here; answering it keeps an HTTP stream
          // from being requested again.
          bool failed = false;
          const int64_t size = self->Source.GetSize(&failed);
          if (failed || size < 0)
            return -1;
          // The source itself has not moved. Tell answers with this size until the next Seek
          // clears it, which fits the way vorbisfile finds the size: seek to the end, tell, then
          // seek elsewhere.
          self->RecordedEnd = size;
          return 0;
        }
        return self->Source.Seek(offset, XFile::kFromEnd) ? 0 : -1;
      }
      default:
        return -1;
    }
  }
  // ov_clear calls this, but the source belongs to the module, which closes it itself in Close and
  // CloseAll.
  static int Close(void*) { return 0; }
  static long Tell(void* source) {
    auto* self = static_cast<clDecoder_OggVorbis*>(source);
    if (self->RecordedEnd >= 0)
      return static_cast<long>(self->RecordedEnd);
    return static_cast<long>(self->Source.Tell());
  }
};

clDecoder_OggVorbis::clDecoder_OggVorbis(const STNStdReport& report)
    : clDecoderBase(report), Vorbis(std::make_unique<OggVorbis_File>()) {
  // VorbisOpen, not the content of this zeroed structure, tells whether ov_clear is due.
  std::memset(Vorbis.get(), 0, sizeof(OggVorbis_File));
}

clDecoder_OggVorbis::~clDecoder_OggVorbis() {
  CloseAll();
}

// Runs at the start of Open, on a corrupt stream and in the destructor, so it has to cope with
// nothing being open. vorbisfile is released before the source its callbacks use. The sub-decoder
// is closed only while Delegating is set; after Close has cleared the flag, it is not closed again
// here.
void clDecoder_OggVorbis::CloseAll() {
  if (VorbisOpen) {
    ov_clear(Vorbis.get());
    VorbisOpen = false;
  }
  Source.Close();
  if (Delegating && SubDecoder)
    SubDecoder->Close(nullptr);
}

int clDecoder_OggVorbis::Get(const wchar_t* key, STModuleValue* value) {
  return GetCommon(key, value, Description());
}

int clDecoder_OggVorbis::ListTypes(const wchar_t* key, STModuleValue* value) {
  return clDecoderBase::ListTypes(key, value, Description());
}

int clDecoder_OggVorbis::Set(const wchar_t* key, STModuleValue* value) {
  if (SetDecodeRange(key, value))
    return 1;
  if (KeyIs(key, L"IDTags"))
    return WriteIDTags(value);
  if (KeyIs(key, L"Decode As")) {
    // The wish is only noted here. Open turns it into HighQuality and passes it to a sub-decoder,
    // so it has to arrive before Open to affect that file.
    if (value != nullptr && value->Text1 != nullptr && XStr::CompareStatic(value->Text1, L"Highest Quality") == 0)
      HighQualityRequest = true;
    return 0;
  }
  return 0;
}

// The first frame that is no longer played, or -1 if neither the length nor a range end is known.
// With a length of 1000 frames, a RangeEnd of 400 gives 400, while 5000 or -1 gives 1000.
int64_t clDecoder_OggVorbis::EndFrame() const {
  if (LengthFrames < 0)
    return RangeEnd != -1 ? RangeEnd : -1;
  return RangeEnd != -1 && RangeEnd < LengthFrames ? RangeEnd : LengthFrames;
}

int clDecoder_OggVorbis::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  TraceIn(fn);
  // This has to come before Delegating is reset below: CloseAll looks at that flag to decide
  // whether a sub-decoder from an earlier file is still to be closed.
  CloseAll();
  Position = 0;
  LengthFrames = 0;
  CurrentSection = -1;
  RecordedEnd = -1;
  ErrorReported = false;
  ReadFailed = false;
  Delegating = false;
  Ended = false;
  Channels = 0;
  Rate = 0;
  Tags.Tags.DeleteAll();
  TagKind = L"";
  if (!AcceptRequest(request))
    return 0;
  // Either the stored option or an earlier "Decode As" request is enough for float output. The
  // choice is fixed for the whole file, since the output format and the read loop in DecodeBlock
  // both depend on it.
  HighQuality = DecoderOptionList::ReadCodecOption(L"OggDecodeTo") != 0 || HighQualityRequest;
  if (HighQuality)
    Debug(L"Decoding as High Quality", fn);
  ErrorMode = DecoderOptionList::ReadCodecOption(L"OggReportErrors");
  if (!OpenSource(Source, request->FileName))
    return 0;

  // Both sets of functions have to load before the first call to vorbisfile below; if one does
  // not, the text in missing is reported and the source is closed again.
  std::string missing;
  if (!VorbisFileFunctions::Load(&missing) || !VorbisFunctions::Load(&missing)) {
    Error(XStr::FromUTF8(missing.c_str()).p, fn);
    Source.Close();
    return 0;
  }
  const ov_callbacks callbacks = {&Callbacks::Read, &Callbacks::Seek, &Callbacks::Close, &Callbacks::Tell};
  std::memset(Vorbis.get(), 0, sizeof(OggVorbis_File));
  // The first argument comes back to each callback as its source pointer, which is why they cast
  // it to this class. The null buffer and 0 say that no bytes were read ahead. VorbisOpen is still
  // false here, so a failed open leaves nothing for ov_clear.
  const int opened = ov_open_callbacks(this, Vorbis.get(), nullptr, 0, callbacks);
  if (opened == OV_ENOTVORBIS)
    return OpenSubDecoder(request);
  if (opened < 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Error opening ogg file (%i)", opened);
    Error(XStr::FromUTF8(text).p, fn);
    Source.Close();
    return 0;
  }
  VorbisOpen = true;
  // The end of the stream is examined only where the source can seek and is not a URL; otherwise
  // the default result is kept. CheckStreamEnd reports from it later.
  StreamEnd = Source.Seekable && !Source.IsURLSource ? OggStreamEnd::Read(Source) : OggStreamEnd::STResult();
  CutShortChecked = false;
  // vorbisfile measures a chained file link by link and leaves it positioned in the
  // last one: decoding would begin there and leave out every earlier link.
  if (ov_seekable(Vorbis.get()) && ov_streams(Vorbis.get()) > 1)
    ov_pcm_seek(Vorbis.get(), 0);
  // An unseekable stream has no total and vorbisfile answers with a negative code. It becomes -1,
  // the mark for an unknown length that EndFrame, DecodeBlock and SetPosition test for.
  const ogg_int64_t total = ov_pcm_total(Vorbis.get(), -1);
  LengthFrames = total == OV_EINVAL || total < 0 ? -1 : total;

  const uint32_t flags = request->Flags;
  // Tags are read for the properties too, because FillProperties shows the tag kind and looks for
  // a _CRC item. This has to happen before it runs.
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0)
    ReadIDTags();
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps)) !=
      0) {
    Debug(L"Reading File Info", fn);
    const vorbis_info* info = ov_info(Vorbis.get(), -1);
    // These limits protect what follows: the channel count is a divisor and a factor of the frame
    // size, and the rate has to fit the output format's fields. Channels and Rate are set only
    // after the check.
    if (info == nullptr || info->channels <= 0 || info->channels > 255 || info->rate <= 0 ||
        info->rate > std::numeric_limits<int32_t>::max()) {
      Error(L"Error ogg vorbis audio stream is corrupted.", fn);
      CloseAll();
      return 0;
    }
    Channels = info->channels;
    Rate = info->rate;
    OutputFormat.SetPCM(static_cast<uint16_t>(Channels), static_cast<uint32_t>(Rate), HighQuality ? 32 : 16);
    // 3 is the wave format tag for IEEE float and goes with the 32 bits set above; without it the
    // samples would be taken for integers.
    if (HighQuality)
      OutputFormat.SetFormat(3);
    // The speaker mask needs the extensible header, so that is made first. Mono, stereo and
    // channel counts without a known mask keep the plain header, and DecodeBlock copies whichever
    // of the two is in use.
    if (VorbisChannelOrder::Mask(Channels) != 0 && Channels > 2) {
      OutputFormat.MakeExtensible();
      OutputFormat.SetChannelMask(VorbisChannelOrder::Mask(Channels));
    }
    Debug(L"Read", fn);
  }
  if ((flags & STDecoderOpen::FillAudioProps) != 0) {
    FillProperties();
    HandOverProperties(request);
  }
  if ((flags & STDecoderOpen::ReadIDTags) != 0)
    HandOverTags(request);
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    // The length reported is that of the range: a RangeStart of 44100 and an end of 132300 give
    // 88200 frames. A start beyond the end gives 0, and -1 still means unknown. A negative bit
    // rate, which is an error code, is reported as 0.
    const int64_t end = EndFrame();
    const long bitrate = ov_bitrate(Vorbis.get(), -1);
    FillAudioInfo(request->AudioInfo, end < 0 ? -1 : std::max<int64_t>(0, end - RangeStart),
                  static_cast<int32_t>(std::clamp<long>(bitrate, 0, std::numeric_limits<int32_t>::max())),
                  Source.GetSize());
  }
  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    if (!CreateDecodeBuffer(0x8000))
      return 0;
    // SetPosition adds RangeStart itself, so 0 means the first frame of the range. Without this
    // call decoding would begin at the start of the stream.
    if (RangeStart != 0)
      SetPosition(0);
  }
  TraceOut(fn);
  return 1;
}

// Called when vorbisfile finds no Vorbis in the stream. The first bytes decide between FLAC and
// Opus; on a match the sub-decoder is loaded and given the same request, and its answer becomes
// that of Open.
int clDecoder_OggVorbis::OpenSubDecoder(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  // Each test opens the source anew, since vorbisfile has already read from it and the offsets
  // count from the first byte. Only the file's letters are folded to lower case, so word has to be
  // given in lower case. A file with fewer than offset + 4 bytes does not match.
  const auto startsWith = [&](int offset, const char* word) {
    Source.Close();
    uint8_t head[40] = {};
    if (!Source.Open(request->FileName, 0))
      return false;
    const int32_t got = Source.Read(head, sizeof head);
    if (got < offset + 4)
      return false;
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>(head[offset + i]);
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i])
        return false;
    }
    return true;
  };
  // A first Ogg page with one segment has a header of 27 + 1 = 28 bytes. The Opus packet starts
  // there with its name; the FLAC packet has one byte (0x7F) before the name, hence 29.
  const bool isFlac = startsWith(29, "flac");
  const bool isOpus = !isFlac && startsWith(28, "opus");
  Source.Close();
  if (!isFlac && !isOpus) {
    Error(L"Unsupported file format.", fn);
    // A file of another kind under an Ogg name: say what it holds.
    const wchar_t* kind = AudioFileKind::OfFile(request->FileName);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the kind begins with "Ogg". If it does, the message would contradict itself and is left out.
    if (kind != nullptr && std::wstring(kind).rfind(L"Ogg", 0) != 0)
      Error((XStr(L"Error the file holds ") + kind + L" data, not Ogg data.").p, fn);
    return 0;
  }
  Delegating = true;
  Debug(isFlac ? L"Audio file is Ogg-FLAC" : L"Audio file is Ogg-Opus", fn);
  Debug(isFlac ? L"Loading FLAC Sub-Decoder" : L"Loading Opus Sub-Decoder", fn);
  if (!SubDecoder)
    SubDecoder = std::make_unique<clkVDecoder>();
  // The two names only convey the kind of file by their extension; the real file name reaches the
  // sub-decoder with the request below. On failure Delegating is taken back, so later calls are
  // not passed to a decoder that did not load.
  if (!clkVDecoder::LoadForFile(isFlac ? L"abc.flac" : L"abc.opus", *SubDecoder, Report)) {
    Error(isFlac ? L"Error loading FLAC Sub-Decoder" : L"Error loading Opus Sub-Decoder", fn);
    Delegating = false;
    return 0;
  }
  // The request for the highest quality came before anyone knew what the file holds.
  if (HighQualityRequest) {
    STModuleValue quality{};
    quality.Text1 = L"Highest Quality";
    SubDecoder->Set(L"Decode As", &quality);
  }
  return SubDecoder->Open(request);
}

void clDecoder_OggVorbis::ReadIDTags() {
  const wchar_t* const fn = L"ReadIDTags";
  TraceIn(fn);
  Tags.Tags.DeleteAll();
  TagKind = L"";
  vorbis_comment* vc = ov_comment(Vorbis.get(), -1);
  if (vc != nullptr) {
    // A view of libvorbis's record: the two share their layout, and the view is never
    // cleared, so the record keeps what it owns.
    VorbisCommentList view{vc->user_comments, vc->comment_lengths, vc->comments, vc->vendor};
    // The result counts the comments that had to be mended while reading; it leads to a message,
    // not to a failure.
    const int mended = OGGVC::ReadComments(Tags, view);
    if (mended > 0)
      Information(TagValueText::MendedWarning(mended).p, fn);
  }
  for (int64_t i = 0; i < Tags.Count(); ++i) {
    const STInternalTag* item = Tags.GetAt(i);
    if (XStr::CompareStatic(item->Name.p, L"_albumart_", -1, true) == 0)
      Debug(XStr(L"Contains picture block, size (bytes): ") + XStr2Number::UInt64_Str(item->Data.size), fn);
  }
  // Without any item TagKind stays empty, and FillProperties then leaves out the "ID Tag" line.
  if (Tags.Count() > 0)
    TagKind = L"Vorbis Comment";
  Debug(XStr(L" contained ") + XStr2Number::Int64_Str(Tags.Count()) + L" tags:", fn);
  // The texts are put together only if debug output is on.
  if (DebugOn()) {
    for (int64_t i = 0; i < Tags.Count(); ++i) {
      const STInternalTag* item = Tags.GetAt(i);
      Debug(XStr(L"\t\t\t") + item->Name + L": " + item->Value, fn);
    }
  }
  TraceOut(fn);
}

XStr clDecoder_OggVorbis::EncoderName(const char* vendor) {
  if (vendor == nullptr)
    return XStr();
  for (const STKnownVendor& known : kKnownVendors) {
    if (EqualsIgnoringCase(vendor, known.Vendor))
      return known.Release;
  }
  return XStr::FromAnsiN(vendor, std::strlen(vendor));
}

void clDecoder_OggVorbis::FillProperties() {
  BeginProperties();
  const vorbis_info* info = ov_info(Vorbis.get(), -1);
  const long average = ov_bitrate(Vorbis.get(), -1);
  const bool constant = info != nullptr && info->bitrate_upper == info->bitrate_nominal &&
                        info->bitrate_nominal == info->bitrate_lower;
  // The quality grade rests on the bit rate per channel, and a variable rate is credited with a
  // fifth more. Stereo at a variable 160000 gives 80000, then 96000, which is "High"; at a
  // constant 160000 it stays at 80000, which is "Medium". No channels or a negative rate count as
  // 0.
  int64_t perChannel = Channels > 0 ? std::max<long>(average, 0) / Channels : 0;
  if (!constant)
    perChannel = perChannel * 12 / 10;
  const wchar_t* quality = perChannel >= 117500  ? L"Very High  (Lossy)"
                           : perChannel >= 95500 ? L"High  (Lossy)"
                           : perChannel >= 63500 ? L"Medium  (Lossy)"
                                                 : L"Low  (Lossy)";
  AddProperty(L"Audio Quality", quality, false);
  const vorbis_comment* vc = ov_comment(Vorbis.get(), -1);
  if (vc != nullptr && vc->vendor != nullptr)
    AddProperty(L"Encoder", EncoderName(vc->vendor).p);
  XStr settings;
  if (constant) {
    // The header may leave the nominal rate unset; then the average rate is shown instead.
    const long rate = info->bitrate_nominal > 0 ? info->bitrate_nominal : average;
    settings = XStr(L"Constant Bit Rate ") + XStr2Number::Int64_Str(rate / 1000) + L" kbps";
  } else {
    settings = XStr(L"Variable Bit Rate ") + XStr2Number::Int64_Str(average / 1000) + L" kbps";
  }
  AddProperty(L"Encoder Settings", settings.p);
  const ogg_int64_t total = ov_pcm_total(Vorbis.get(), -1);
  AddProperty(L"Sample Count", XFormat::IntGrouped(total < 0 ? 0 : total).p);
  const XStr mapping = ChannelMappingText(Channels);
  if (!mapping.IsEmpty())
    AddProperty(L"Channel Mapping", mapping.p);
  if (!TagKind.IsEmpty())
    AddProperty(L"ID Tag", TagKind.p);
  AddProperty(L"Contains", ContainsText(Tags.FindTag(L"_CRC") != nullptr ? L"CRC" : nullptr).p);
  AddProperty(L"Gapless", L"Yes", false);
  FinishProperties();
}

// Only the first damage after an Open is handled; the flag is set even when errors are ignored. In
// mode 1 failed makes DecodeBlock answer 0 for that block, though the loop goes on decoding; later
// damage no longer has this effect.
void clDecoder_OggVorbis::HandleDecodeError(int code, bool& failed) {
  if (ErrorReported)
    return;
  ErrorReported = true;
  const wchar_t* text = code == OV_HOLE || code == OV_EBADLINK ? L"Error ogg vorbis audio stream is corrupted."
                        : code == OV_EREAD                     ? L"Error reading file."
                                                               : L"Unknown decoding error.";
  if (ErrorMode == 0) {
    Information(text, L"DecodeBlock");
  } else if (ErrorMode == 1) {
    Error(text, L"DecodeBlock");
    failed = true;
  }
}

// Fills the buffer with whole frames until it is full, the range or stream ends, or reading fails,
// then reorders the channels and moves Position on. The end is no failure: it answers 1 with
// LastBlock set, and a further call gives an empty last block.
int clDecoder_OggVorbis::DecodeBlock(STAudioBlock* block, double reserved) {
  if (Delegating)
    return SubDecoder ? SubDecoder->DecodeBlock(block, reserved) : 0;
  if (block == nullptr || !VorbisOpen || DecodeBuffer.size == 0 || Channels <= 0)
    return 0;
  const uint32_t frameBytes = OutputFormat.GetBlockAlign();
  const int64_t end = EndFrame();
  // With an unknown length the fixed count keeps the test for 0 below from seeing an end; the end
  // then shows when vorbisfile returns no more data.
  const int64_t remaining = LengthFrames < 0 ? 100000 : std::max<int64_t>(0, end - Position);
  // The block's time counts from the start of the range. At 44100 Hz in 16 bit stereo, a Position
  // 44100 frames past RangeStart is 176400 bytes, or 1000 ms.
  block->Position = OutputFormat.BytesToMs(std::max<int64_t>(0, Position - RangeStart) * frameBytes);
  block->Data = DecodeBuffer.data;
  block->DataLen = 0;
  std::memcpy(&block->Info.WFXEx, OutputFormat.Get(),
              OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  if (remaining == 0 || Ended) {
    block->LastBlock = 1;
    CheckStreamEnd();
    return 1;
  }
  // With a known length the block ends at the range end: audio past it belongs to
  // whatever follows the range.
  const uint64_t limit =
      LengthFrames < 0 ? DecodeBuffer.size : std::min<uint64_t>(DecodeBuffer.size, static_cast<uint64_t>(remaining) * frameBytes);
  uint64_t used = 0;
  bool failed = false;
  bool endOfStream = false;
  int failedReads = 0;
  // Goes on while at least one whole frame fits, so used stays a multiple of frameBytes and
  // nothing is written past limit.
  while (limit - used >= frameBytes) {
    int section = CurrentSection;
    long got = 0;
    if (HighQuality) {
      float** pcm = nullptr;
      // A float takes 4 bytes, so this is the number of frames in one read, cut to the space left.
      // With many channels the division can give 0, hence the minimum of 1 below; the loop
      // condition has already made sure that one frame fits.
      const int frames = static_cast<int>(std::min<uint64_t>(kReadBytes / (4 * Channels), (limit - used) / frameBytes));
      got = ov_read_float(Vorbis.get(), &pcm, std::max(frames, 1), &section);
      if (got > 0) {
        const vorbis_info* info = ov_info(Vorbis.get(), section);
        if (info == nullptr || info->channels != Channels || info->rate != Rate) {
          got = -1000;
        } else {
          float* out = reinterpret_cast<float*>(DecodeBuffer.data + used);
          // vorbisfile gives a separate array for each channel, while the output wants the samples
          // of a frame side by side.
          for (long f = 0; f < got; ++f)
            for (int c = 0; c < Channels; ++c)
              *out++ = pcm[c][f];
          // From frames to bytes, so that both branches leave the same unit in got: 512 stereo
          // float frames become 4096.
          got *= static_cast<long>(frameBytes);
        }
      }
    } else {
      // Rounded down to whole frames: 4096 bytes with six 16 bit channels (12 bytes a frame)
      // become 4092.
      const int bytes = static_cast<int>(std::min<uint64_t>(kReadBytes, limit - used) / frameBytes * frameBytes);
      // The 0, 2 and 1 ask for little-endian, 16 bit and signed samples, to match the PCM output
      // format.
      got = ov_read(Vorbis.get(), reinterpret_cast<char*>(DecodeBuffer.data + used), bytes, 0, 2, 1, &section);
      if (got > 0) {
        const vorbis_info* info = ov_info(Vorbis.get(), section);
        if (info == nullptr || info->channels != Channels || info->rate != Rate)
          got = -1000;
      }
    }
    // -1000 is a mark set above, apart from vorbisfile's own codes, and has to be tested before
    // the general case of negative values. The samples just read are in the new format; as used
    // has not moved, they do not become part of the block.
    if (got == -1000) {
      // A chained link of another channel count or rate cannot go on in this output
      // format: decoding ends where it begins.
      Information(L"The stream continues in another format; decoding stops at its start.", L"DecodeBlock");
      endOfStream = true;
      break;
    }
    CurrentSection = section;
    if (got == 0) {
      if (ReadFailed) {
        // Not the end of the audio: the rest of the file could not be read.
        Error(L"Error reading file.", L"DecodeBlock");
        Ended = true;
        return 0;
      }
      endOfStream = true;
      break;
    }
    if (got < 0) {
      HandleDecodeError(static_cast<int>(got), failed);
      // A single gap is passed over by reading again. Only failures in a row are counted, as a
      // successful read sets the count back to 0; the limit keeps a damaged stream from holding
      // the loop forever.
      if (++failedReads >= kMaxFailedReads) {
        Error(L"Error ogg vorbis audio stream is corrupted: decoding cannot get past the damage.", L"DecodeBlock");
        Ended = true;
        return 0;
      }
      continue;
    }
    failedReads = 0;
    used += static_cast<uint64_t>(got);
  }
  if (endOfStream)
    Ended = true;
  const uint64_t frames = used / frameBytes;
  // Vorbis orders channels differently from the wave format, for example left, center, right
  // instead of left, right, center. This runs once over the finished block, because a second pass
  // over the same frames would move them again.
  VorbisChannelOrder::Reorder(DecodeBuffer.data, frames, Channels, HighQuality ? 4 : 2);
  Position += static_cast<int64_t>(frames);
  block->DataLen = static_cast<uint32_t>(frames * frameBytes);
  const long instant = ov_bitrate_instant(Vorbis.get());
  // vorbisfile answers with 0 or a negative value if it has no new rate to give; both are shown as
  // 0.
  block->Info.bps = static_cast<int32_t>(std::clamp<long>(instant, 0, std::numeric_limits<int32_t>::max()));
  block->Info.Lengthmsec = OutputFormat.BytesToMs(block->DataLen);
  // If 1000 frames remain and 1000 were decoded, this block is already the last, without waiting
  // for an empty one.
  block->LastBlock = static_cast<int64_t>(frames) >= remaining || endOfStream ? 1 : 0;
  if (block->LastBlock)
    CheckStreamEnd();
  return failed ? 0 : 1;
}

void clDecoder_OggVorbis::CheckStreamEnd() {
  // The stream's end, not a range's: a file cut short says so, once.
  if (CutShortChecked || (RangeEnd != -1 && LengthFrames >= 0 && RangeEnd < LengthFrames))
    return;
  CutShortChecked = true;
  OggStreamEnd::ReportCutShort(StreamEnd, Report, L"DecodeBlock");
}

// frame counts from the start of the range and is held within the stream: with a RangeStart of
// 1000, frame 500 leads to 1500, or to 1200 if the stream has only 1200 frames. A target at or
// past the range end makes the next DecodeBlock return an empty last block.
int clDecoder_OggVorbis::SetPosition(int64_t frame) {
  if (Delegating)
    return SubDecoder ? SubDecoder->SetPosition(frame) : 0;
  if (!VorbisOpen)
    return 0;
  int64_t target = RangeStart + std::max<int64_t>(0, frame);
  if (LengthFrames >= 0 && target > LengthFrames)
    target = LengthFrames;
  Position = target;
  // Without this, a seek back after the end would still yield only empty blocks.
  Ended = false;
  ov_pcm_seek(Vorbis.get(), target);
  return 1;
}

// Unlike CloseAll, this passes begin on to the sub-decoder.
int clDecoder_OggVorbis::Close(STEncoderBegin* begin) {
  const wchar_t* const fn = L"Close";
  TraceIn(fn);
  if (VorbisOpen) {
    ov_clear(Vorbis.get());
    VorbisOpen = false;
  }
  Source.Close();
  if (Delegating && SubDecoder)
    SubDecoder->Close(begin);
  // Closed once: the sub-decoder's checks at its close must not run a second time.
  Delegating = false;
  TraceOut(fn);
  return 1;
}

namespace {
// " (<reason>)" for an errno value, empty for 0.
XStr ErrnoText(int error) {
  if (error == 0)
    return XStr();
  return XStr(L" (") + XStr(std::strerror(error), true) + L")";
}
}  // namespace

// Shared by WriteIDTags and DeleteATag: edit receives the comments in memory and changes them
// there, between the reading of the original and the writing of the new file. The original is only
// read; until Commit succeeds, each failure reports an error, answers false and leaves it in
// place.
template <class Edit>
bool clDecoder_OggVorbis::RewriteComments(const wchar_t* path, Edit&& edit) {
  const wchar_t* const fn = L"WriteIDTags";
  XFile source;
  if (path == nullptr || *path == 0 || !source.OpenReadMedia(path)) {
    Error(XPath::OpenErrorText(path).p, fn);
    return false;
  }
  // The new file is written under a name of its own beside the original and takes its
  // place by one rename, only once it is complete.
  XFileRewrite rewrite;
  rewrite.CommitOnFinish = false;
  if (!rewrite.Begin(path)) {
    Error((XStr(L"Error the comments could not be rewritten: no new file could be made beside the original") +
              ErrnoText(errno))
              .p,
          fn);
    return false;
  }
  // The new file replaces the original, so it takes over its permission bits; otherwise the file
  // would come out with those it was created with. If they cannot be read, the rewrite goes on
  // without them.
  struct stat original;
  if (::fstat(source.Fd, &original) == 0)
    ::fchmod(rewrite.Fd, original.st_mode & 07777);
  OGGVCEditor::State* state = OGGVCEditor::NewState();
  bool ok = state != nullptr &&
            OGGVCEditor::OpenCallbacks(state, OGGVCEditor::FdHandle(source.Fd), &OGGVCEditor::ReadFd,
                                       &OGGVCEditor::WriteFd) == 0;
  if (ok) {
    edit(*OGGVCEditor::Comments(state));
    ok = OGGVCEditor::Write(state, OGGVCEditor::FdHandle(rewrite.Fd)) == 0;
  }
  if (!ok) {
    // Saved at once, since the calls that build the message could change errno. The editor's own
    // error text goes first; the system's reason is used only if there is none.
    const int err = errno;
    XStr text(L"Error the comments could not be rewritten, the file was left as it was");
    if (state != nullptr && OGGVCEditor::Error(state) != nullptr)
      text += XStr(L": ") + XStr::FromUTF8(OGGVCEditor::Error(state));
    else
      text += ErrnoText(err);
    Error(text.p, fn);
  }
  // Freed only after its error text has been copied, and before the source whose descriptor it
  // reads from is closed.
  OGGVCEditor::Free(state);
  source.Close();
  if (!ok) {
    rewrite.Discard();
    return false;
  }
  if (!rewrite.Commit()) {
    Error((XStr(L"Error writing to file, disk full? The file was left as it was") + ErrnoText(errno)).p, fn);
    return false;
  }
  return true;
}

int clDecoder_OggVorbis::WriteIDTags(const STModuleValue* value) {
  const wchar_t* const fn = L"WriteIDTags";
  TraceIn(fn);
  NTag tags;
  const int prepared = PrepareTagWrite(value, tags, NTag::KeepCDTOC | NTag::KeepAlbumArt | CommentNamesItem::kKeep);
  // Only the answer 2 means that there are tags to write; any other is already the final result
  // and is passed on.
  if (prepared != 2)
    return prepared;
  // A text item that would become a METADATA_BLOCK_PICTURE comment would be read back
  // as a damaged picture: only real pictures are written under that name.
  for (int64_t i = tags.Count() - 1; i >= 0; --i) {
    const STInternalTag* item = tags.GetAt(i);
    if (XStr::CompareStatic(item->Name.p, L"_albumart_", -1, true) == 0)
      continue;
    XStr mapped = item->Name;
    OGGVC::MapFieldName(mapped, OGGVC::kToComments);
    if (XStr::CompareStatic(mapped.p, L"METADATA_BLOCK_PICTURE", 0, true) == 0)
      tags.DeleteTagAt(i);
  }
  // If nothing is left to write, the file is not touched and the call counts as successful.
  if (tags.Count() == 0)
    return 1;
  const bool ok = RewriteComments(value->Text1, [&](vorbis_comment& vc) {
    VorbisCommentList list;
    // The existing comments are taken into the list first, so WriteComments works on them together
    // with the new tags instead of starting from nothing.
    ToList(vc, list);
    OGGVC::WriteComments(list, tags);
    // The comments hold everything now: the collection (its pictures) goes before the
    // file is rewritten.
    tags.Tags.DeleteAll();
    FromList(list, vc);
    VorbisCommentList::Clear(list);
  });
  TraceOut(fn);
  return ok ? 1 : 0;
}

// Without names all comments go; with names only those fields are removed and the others are
// written back as they were read.
int clDecoder_OggVorbis::DeleteATag(const wchar_t* path, const wchar_t* names) {
  const wchar_t* const fn = L"DeleteATag";
  TraceIn(fn);
  const bool ok = RewriteComments(path, [&](vorbis_comment& vc) {
    if (names == nullptr || *names == 0) {
      // Clear frees what the record owns, and init leaves an empty record that the editor can
      // still write.
      vorbis_comment_clear(&vc);
      vorbis_comment_init(&vc);
      return;
    }
    VorbisCommentList list;
    ToList(vc, list);
    OGGVC::DeleteFields(list, names);
    FromList(list, vc);
    VorbisCommentList::Clear(list);
  });
  TraceOut(fn);
  return ok ? 1 : 0;
}

// The format the module reads.
constexpr STFormatDescription kFormats_OggVorbis[] = {
    {L"Ogg Vorbis", STFormatDescription::Lossy, L".ogg;.oga"},
    {nullptr, 0, nullptr},
};

// A const at namespace scope is visible only in its own file unless declared extern, so the
// keyword is needed for other files to link to the module. The table it takes ends with a row of
// null pointers.
extern const STDecoderModule kDecoderModule_OggVorbis = MakeDecoderModule<clDecoder_OggVorbis>(L"Ogg Vorbis", kFormats_OggVorbis);
