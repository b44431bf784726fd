/*
 * Decodes MPEG audio from local files, http streams and caller-fed packets, and reports its tags
 * and properties. Open resets the per-file state, picks the output format from the settings,
 * resolves a playlist address to its stream, then runs the tag readers and the decoder's analysis
 * in the order later steps need. After that DecodeBlock delivers PCM, either pulled from Source
 * or, in packet mode, made from the bytes in the caller's block. Options given through Set are
 * read during Open, so they must be set before it. Source, Decoder, Tags and OutputFormat are the
 * state these methods share.
 */
#include "decoders/clDecoder_MP3.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/ModuleShims.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "sync/playlist/Playlist.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"
#include "tags/TagAPEv2.h"
#include "tags/TagID3v1.h"
#include "tags/id3v2/TagID3v2.h"

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".mp3", L"MPEG-1 Layer 3"}, {L".mp2", L"MPEG-1 Layer 2"}, {L".m2a", L"MPEG-1 Layer 2"},
    {L".mpga", L"MPEG Audio"},    {L".mpa", L"MPEG Audio"},     {L".mpx", L"MPEG X"},
    {L".mpg", L"MPEG"},           {L".mp1", L"MPEG-1 Layer 1"}, {L".mpeg", L"MPEG"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/mp1",  L"application/mp1",  L"audio/mp2",   L"application/mp2",   L"audio/mp3",
    L"application/mp3", L"audio/x-mp3", L"application/x-mp3", L"audio/mpeg", L"application/mpeg",
    L"audio/mpeg3", L"application/mpeg3", L"audio/mpg", L"application/mpg",
};

// The position of a text in its list is the number the setting stores: Open switches on 0 to 5 for
// the output and tests the error setting for 1. Reordering the texts would change what settings
// already saved mean.
const STDecoderOption kOptions[] = {
    {L"Output",
     L"CodecOptions\\Mp3DecodeTo",
     {L"16 bit", L"24 bit", L"32 bit", L"32 bit IEEE Float", L"16 bit (dithered)", L"24 bit (dithered)"}},
    {L"Decode Errors",
     L"CodecOptions\\Mp3DecodeErrors",
     {L"Report as Information, continue to decode", L"Report as Error"}},
};

// ApplyID3v2Options tests these choices by position, with 0 as the case that sets no option:
// "v2.3", "ANSI" and "No" are what a writer gets when nothing is chosen. New choices belong at the
// end of a list.
const STDecoderOption kTagOptions[] = {
    {L"Tag Creation", L"Tagging\\Mp3TagDefault", {L"Ape2 & ID3v1", L"Ape2", L"ID3v1", L"ID3v2", L"ID3v2 & ID3v1"}},
    {L"ID3v1 Version", L"Tagging\\Mp3ID3v1WriteV10", {L"v1.1", L"v1.0"}},
    {L"ID3v2 Version", L"Tagging\\Mp3ID3v2Version", {L"v2.3", L"v2.2", L"v2.21", L"v2.4"}},
    {L"ID3v2 Text Encoding", L"Tagging\\Mp3ID3v2UnicodeEncode", {L"ANSI", L"Unicode-16", L"Unicode-UTF8"}},
    {L"ID3v2 Allow MM DD with Year", L"Tagging\\Mp3ID3v2AllowFullDate", {L"No", L"Yes"}},
    {L"ID3v2 Use Year/Date Frames", L"Tagging\\Mp3ID3v2WriteStrictYearDate", {L"No", L"Yes"}},
    {L"ID3v2 Map TPE2 to Orchestra", L"Tagging\\Mp3ID3v2TPE2Orchestra", {L"No", L"Yes"}},
    {L"ID3v2 Map TIT1 to Style", L"Tagging\\Mp3ID3v2TIT1Style", {L"No", L"Yes"}},
};

const clDecoderBase::STDescription& Description() {
  // Built once, on the first call, and then shared by every object and by the static ListTypes,
  // which has no object to keep it in.
  static const clDecoderBase::STDescription description = [] {
    clDecoderBase::STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"mp3 Decoder";
    // The names are parted by carriage returns and spelled as FillAudioProps passes them to
    // AddProperty, so a renamed property has to change in both places.
    d.PropertyElements =
        L"Audio Quality\rChannel Coupling\rEncoder\rEncoder Settings\rMPEG Technical\rMPEG Version\rSample "
        L"Count\rGapless\rID Tag\rContains";
    d.Options = DecoderOptionList(kOptions);
    d.TagOptions = DecoderOptionList(kTagOptions);
    return d;
  }();
  return description;
}

// The lower-case extension of an address's path (".pls"), without its query.
XStr URLExtension(const XStr& url) {
  // Positions count from 1 and 0 means not found, so Left(query - 1) keeps what stands before the
  // mark. For "list.PLS?id=7" the '?' is at 9, Left(8) gives "list.PLS", the dot is at 5 and the
  // result is ".pls".
  XStr path = url;
  const int query = path.FindChar(L'?');
  if (query > 0)
    path = path.Left(query - 1);
  const int hash = path.FindChar(L'#');
  if (hash > 0)
    path = path.Left(hash - 1);
  const int slash = path.FindCharReverse(L'/');
  const int dot = path.FindCharReverse(L'.');
  // A dot before the last slash belongs to the host or a folder name, not to an extension, so such
  // an address yields an empty text.
  if (dot <= 0 || dot < slash)
    return XStr();
  return path.Mid(dot).Lower();
}

// Compares without regard to case, after cutting the parameters from the first semicolon on and
// trimming the spaces around the type.
bool ContentTypeIs(const XStr& contentType, const wchar_t* type) {
  // "audio/x-scpls; charset=..." names the same type.
  XStr bare = contentType;
  const int semicolon = bare.FindChar(L';');
  if (semicolon > 0)
    bare = bare.Left(semicolon - 1);
  bare.TrimLeft();
  bare.TrimRight();
  return bare.Comparei(type) == 0;
}

// Only a gain above zero gets an explicit plus sign, so 1.5 starts with "+".
XStr GainText(double gain) {
  XStr text = gain > 0 ? XStr(L"+") : XStr();
  text += XStr2Number::Double_Str(gain, 2, true);
  text += L" dB";
  return text;
}

}  // namespace

clDecoder_MP3::clDecoder_MP3(const STNStdReport& report) : clDecoderBase(report) {}

clDecoder_MP3::~clDecoder_MP3() {
  CloseAll();
}

void clDecoder_MP3::CloseAll() {
  SourceImage.Clear();
  Source.Close();
}

int clDecoder_MP3::Get(const wchar_t* key, STModuleValue* value) {
  return GetCommon(key, value, Description());
}

int clDecoder_MP3::ListTypes(const wchar_t* key, STModuleValue* value) {
  return clDecoderBase::ListTypes(key, value, Description());
}

// A result of 0 does not tell that a key was unknown: the ID3v2 overrides and "Decode As" also
// return 0 after taking effect. A decode range returns 1, and "IDTags" returns the result of the
// write. HighestQuality is only switched on here, and Open reads it.
int clDecoder_MP3::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr)
    return 0;
  if (value != nullptr && TagID3v2::ParseOverrideOption(Overrides, key, value->Choice))
    return 0;
  if (SetDecodeRange(key, value))
    return 1;
  if (KeyIs(key, L"IDTags"))
    return WriteIDTags(value);
  if (KeyIs(key, L"Decode As") && value != nullptr && value->Text1 != nullptr &&
      XStr::CompareStatic(value->Text1, L"Highest Quality") == 0)
    HighestQuality = true;
  return 0;
}

// Each pass of the loop probes one address and either returns or moves on to the playlist that its
// first entry names. The first playlist is not counted as a redirect, so with a limit of 2 up to
// three playlists are read. If the third one names a fourth, redirects becomes 3 and the result is
// empty.
XStr clDecoder_MP3::ResolveStreamPlaylist(const XStr& name) {
  const wchar_t* const fn = L"Open";
  XStr current = name;
  for (int redirects = 0;;) {
    if (!XFileHTTP::IsURL(current.p))
      return current;
    XFileHTTP probe;
    if (!probe.Open(current.p, 0))
      return current;
    bool failed = false;
    int64_t size = probe.GetSize(&failed);
    // A response that states no length cannot be told from a stream: nothing is read.
    if (failed || size < 0)
      size = 0;
    // Only the stated size decides here: 16384 bytes are still read as a possible playlist, 16385
    // are taken for the stream.
    if (size > kMaxPlaylistBytes)
      return current;
    // Either the extension or the server's content type is enough. PLS is tested first and wins,
    // so an address ending in ".m3u" that is served as "audio/x-scpls" goes to the PLS reader.
    const XStr extension = URLExtension(current);
    const bool pls = extension == L".pls" || ContentTypeIs(probe.ContentType, L"audio/x-scpls") ||
                     ContentTypeIs(probe.ContentType, L"audio/scpls");
    const bool m3u = !pls && (extension == L".m3u" || ContentTypeIs(probe.ContentType, L"application/x-mpegurl") ||
                              ContentTypeIs(probe.ContentType, L"application/mpegurl"));
    if (!pls && !m3u)
      return current;
    uint8_t text[kMaxPlaylistBytes];
    int64_t got = 0;
    // A read may bring fewer bytes than asked for, so the loop continues until the stated size is
    // reached. That size is at most kMaxPlaylistBytes, which keeps text from overflowing. An error
    // or an early end leaves the loop, and what arrived is still parsed.
    while (got < size) {
      const int32_t n = probe.Read(text + got, static_cast<uint32_t>(size - got), XFile::kFromCurrent);
      if (n <= 0)
        break;
      got += n;
    }
    probe.Close();
    Playlist::List list;
    // This also covers a response without a usable length, whose size was set to 0 above: nothing
    // was read, and the address itself is opened as the stream.
    if (got == 0)
      return current;
    if (pls)
      Playlist::ReadPLS(list, text, static_cast<size_t>(got), nullptr);
    else
      Playlist::ReadM3U(list, text, static_cast<size_t>(got), false, nullptr);
    NTag* first = list.GetAt(0);
    const STInternalTag* entry = first != nullptr ? first->FindTag(L"filename") : nullptr;
    if (entry == nullptr || entry->Value.IsEmpty())
      return current;
    const XStr next = entry->Value;
    // An entry that is not a URL, such as a file path, gives an empty name instead of being passed
    // on to Open.
    if (!XFileHTTP::IsURL(next.p))
      return XStr();
    const XStr nextExtension = URLExtension(next);
    // The entry is judged by its extension alone, so an address without a playlist extension is
    // returned without being requested here.
    if (nextExtension != L".pls" && nextExtension != L".m3u")
      return next;
    if (++redirects > kMaxPlaylistRedirects) {
      Debug(L"\r\nToo many playlist redirects!\r\n", fn);
      return XStr();
    }
    Debug(L"\r\nFollowing playlist redirect\r\n", fn);
    current = next;
  }
}

// The old source is closed and the per-file state reset before the request is checked, so even a
// null request ends the previous file. HighestQuality, the tag overrides and the decode range are
// not reset here and apply to this open too.
int clDecoder_MP3::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  CloseAll();
  Position = 0;
  PacketMode = false;
  Tags.Tags.DeleteAll();
  TagKind = L"";
  CollectedErrors.RemoveAll();
  if (request == nullptr)
    return 0;

  OptionsText = L"";
  // The numbers are positions in the "Output" list of kOptions. Choices 4 and 5 give the same
  // sample format as 0 and 1 and differ only in the option text handed to Decoder.Init. An unknown
  // number falls back to 16 bit.
  switch (DecoderOptionList::ReadCodecOption(L"Mp3DecodeTo")) {
    case 1:
      OutputChoice = clMpegFeedDecoder::kOutput24;
      break;
    case 5:
      OutputChoice = clMpegFeedDecoder::kOutput24;
      OptionsText = L"-dither=0";
      break;
    case 2:
      OutputChoice = clMpegFeedDecoder::kOutput32;
      break;
    case 3:
      OutputChoice = clMpegFeedDecoder::kOutputFloat;
      break;
    case 4:
      OutputChoice = clMpegFeedDecoder::kOutput16;
      OptionsText = L"-dither=0";
      break;
    default:
      OutputChoice = clMpegFeedDecoder::kOutput16;
      break;
  }
  // Takes precedence over the stored setting, and clears the dither text that choice 4 or 5 may
  // have left.
  if (HighestQuality) {
    OutputChoice = clMpegFeedDecoder::kOutputFloat;
    OptionsText = L"";
  }
  if (!OptionsText.IsEmpty())
    Debug(XStr(L"Using Dither: ") + OptionsText, fn);
  const int errorMode = DecoderOptionList::ReadCodecOption(L"Mp3DecodeErrors") == 1 ? 1 : 0;

  // Packets have no source to open, tag or measure, so this path returns before all of those steps
  // and passes the full range, 0 to -1. PacketMode then sends DecodeBlock to DecodePacketBlock and
  // makes SetPosition refuse.
  if ((request->Flags & STDecoderOpen::ExternalPackets) != 0) {
    PacketMode = true;
    Decoder.InfoOnly = false;
    return Decoder.Init(nullptr, Report, OutputChoice, errorMode, OptionsText.p, true, 0, -1) ? 1 : 0;
  }

  XStr name = request->FileName != nullptr ? request->FileName : L"";
  if (XFileHTTP::IsURL(name.p))
    name = ResolveStreamPlaylist(name);
  if (!OpenSource(Source, name.p))
    return 0;
  const bool local = !Source.IsURLSource;

  const uint32_t audioFlags =
      STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo | STDecoderOpen::FillAudioProps;
  // A local file's format and properties without the library's set-up: the analysis of
  // the stream's start that Init makes before feeding the library tells the same.
  const bool headersOnly = (request->Flags & STDecoderOpen::HeadersOnly) != 0 &&
                           (request->Flags & STDecoderOpen::PrepareToDecodeAudio) == 0 && local;
  // Properties need the tags as well, because FillAudioProps reports TagKind and looks for the
  // "_crc" tag. Streams are left out: their ID3v2 tag comes from the bytes the decoder captures
  // during Init.
  const bool readTags = (request->Flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0 && local;
  // The tag readers and the header analysis look at the same few kilobytes at the file's
  // start and end: they are read once, and the readers work from memory. Nothing moves the
  // source's position, which stays at the start for the decode.
  const bool checkHeaders = (request->Flags & audioFlags) != 0 && headersOnly;
  if (readTags || checkHeaders)
    SourceImage.Take(Source.Fd, Source.OpenedSize);

  bool tagsRead = false;
  if (readTags) {
    ReadIDTags();
    tagsRead = true;
  }
  // Without a header analysis to follow, the tag readers were the image's last users, so its
  // memory is given back before the decoder is set up.
  if (!checkHeaders)
    SourceImage.Clear();

  if (checkHeaders) {
    const bool found = Decoder.InitFromHeaders(&Source, Report, OutputChoice, &SourceImage);
    SourceImage.Clear();
    if (!found)
      return 0;
    OutputFormat = Decoder.OutputFormat;
  } else if ((request->Flags & audioFlags) != 0) {
    // InfoOnly has to be set before Init. It is true when the caller wants the format or
    // properties but will not decode.
    Decoder.InfoOnly = (request->Flags & STDecoderOpen::PrepareToDecodeAudio) == 0;
    if (!Decoder.Init(&Source, Report, OutputChoice, errorMode, OptionsText.p, false, RangeStart, RangeEnd))
      return 0;
    OutputFormat = Decoder.OutputFormat;
    // Possible only after Init, which fills CapturedID3v2. Tags already read from a local file are
    // not replaced.
    if (!tagsRead && Decoder.CapturedID3v2.used != 0)
      ReadIDTagsFromMpeg123DecoderMemory();
  }
  // Comes after the tags and OutputFormat are set, since the property texts are built from both.
  if ((request->Flags & STDecoderOpen::FillAudioProps) != 0) {
    FillAudioProps();
    HandOverProperties(request);
  }
  // Must run before HandOverTags, or the gains from the LAME header would be missing from the tags
  // the caller receives.
  AddLameReplayGain();
  if ((request->Flags & STDecoderOpen::ReadIDTags) != 0)
    HandOverTags(request);
  if ((request->Flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    // When the sample count is unknown, it is worked out from the length: 180000 ms at 44100 Hz
    // gives 7938000 frames.
    int64_t frames = Decoder.TotalSamples;
    if (frames == 0)
      frames = Decoder.LengthMs * OutputFormat.GetSampleRate() / 1000;
    // RangeEnd is -1 when the range runs to the end of the file. With 1000000 frames and a range
    // from 200000 to 800000, the length is 800000 - 200000 = 600000. A start beyond the end gives
    // 0 instead of a negative length.
    if (RangeEnd != -1)
      frames = std::min(frames, RangeEnd);
    frames = std::max<int64_t>(0, frames - RangeStart);
    LengthFrames = frames;
    FillAudioInfo(request->AudioInfo, frames, Decoder.AverageBitrate, Decoder.EndOfAudio - Decoder.DataStart);
  }
  // Only a caller that will decode needs the buffer. DecodeBlock returns 0 as long as it does not
  // exist.
  if ((request->Flags & STDecoderOpen::PrepareToDecodeAudio) != 0 && !CreateDecodeBuffer(32768))
    return 0;
  return 1;
}

// The version, encoding and date options matter only when a tag is written, so they are set only
// then. The two frame mappings apply to reading and writing alike, so that a field read from a
// frame goes back to the same one.
void clDecoder_MP3::ApplyID3v2Options(TagID3v2& tag, bool writing) const {
  const auto option = [](const wchar_t* name) { return DecoderOptionList::ReadTagOption(name); };
  if (writing) {
    switch (option(L"Mp3ID3v2Version")) {
      case 1:
        tag.SetOption(L"ID3v2WriteV22");
        break;
      case 2:
        tag.SetOption(L"ID3v2WriteV221");
        break;
      case 3:
        tag.SetOption(L"ID3v2WriteV24");
        break;
      default:
        break;
    }
    const int64_t encoding = option(L"Mp3ID3v2UnicodeEncode");
    if (encoding == 1)
      tag.SetOption(L"ID3v2EncodeUni");
    else if (encoding == 2)
      tag.SetOption(L"ID3v2EncodeUTF8");
    if (option(L"Mp3ID3v2AllowFullDate") != 0)
      tag.SetOption(L"WriteFullDateInYearTag");
    if (option(L"Mp3ID3v2WriteStrictYearDate") != 0)
      tag.SetOption(L"WriteStrictYearDate");
  }
  // The override has three states: Override switches the mapping on, NotSet leaves it to the
  // stored setting, and any other value keeps it off even when the setting says "Yes". TIT1 below
  // follows the same rule.
  if (Overrides.TPE2Mode == STID3v2Overrides::Override ||
      (Overrides.TPE2Mode == STID3v2Overrides::NotSet && option(L"Mp3ID3v2TPE2Orchestra") != 0))
    tag.SetOption(L"TPE2Orchestra");
  if (Overrides.TIT1Mode == STID3v2Overrides::Override ||
      (Overrides.TIT1Mode == STID3v2Overrides::NotSet && option(L"Mp3ID3v2TIT1Style") != 0))
    tag.SetOption(L"TIT1Style");
}

// A gain of 0 counts as not stated. A gain the file's tags already hold is kept, so the header
// only fills gaps.
void clDecoder_MP3::AddLameReplayGain() {
  if (!Decoder.LamePresent)
    return;
  const double radio = Decoder.FirstFrame.LameRadioGain();
  const double audiophile = Decoder.FirstFrame.LameAudiophileGain();
  if (radio != 0 && Tags.FindTag(L"replaygain_track_gain") == nullptr)
    Tags.AddTag(L"replaygain_track_gain", GainText(radio).p);
  if (audiophile != 0 && Tags.FindTag(L"replaygain_album_gain") == nullptr)
    Tags.AddTag(L"replaygain_album_gain", GainText(audiophile).p);
}

XStr clDecoder_MP3::GuessAudioQuality(int32_t averageBitrate, int channels, bool vbr, uint32_t layer,
                                      const XStr& encoderText) {
  // Rates are compared per channel, and max guards against a channel count of 0. A variable rate
  // counts 20% more: 200000 bit/s in stereo gives 100000, then 120000, which is "Very High" in
  // Layer III.
  int64_t v = static_cast<int64_t>(averageBitrate) / std::max(1, channels);
  if (vbr)
    v = v * 12 / 10;
  // The value is the header's code, where 1 stands for Layer III. An encoder that was only guessed
  // loses the 20% again: 120000 becomes 100000 and the text drops to "High". The limits lie 500
  // below round rates, so a stereo average of 191500, or 95750 per channel, still passes 95500.
  if (layer == 1) {
    if (encoderText.Find(L"(Guess)") > 0)
      v = v * 10 / 12;
    if (v >= 117500)
      return L"Very High  (Lossy)";
    if (v >= 95500)
      return L"High  (Lossy)";
    if (v >= 63500)
      return L"Medium  (Lossy)";
    return L"Low  (Lossy)";
  }
  if (v >= 127500)
    return L"High  (Lossy)";
  if (v >= 79500)
    return L"Medium  (Lossy)";
  return L"Low  (Lossy)";
}

// From 410 to 500 the -V number is (500 - preset) / 10, so 480 is -V 2. An empty result makes
// FillAudioProps describe the bit rate instead.
XStr clDecoder_MP3::LamePresetText(uint32_t preset) {
  switch (preset) {
    case 410: return L"Variable Bit Rate  -V 9";
    case 420: return L"Variable Bit Rate  -V 8";
    case 430: return L"Variable Bit Rate  -V 7";
    case 440: return L"Variable Bit Rate  -V 6";
    case 450: return L"Variable Bit Rate  -V 5";
    case 460: return L"Variable Bit Rate  -V 4  (Medium)";
    case 470: return L"Variable Bit Rate  -V 3";
    case 480: return L"Variable Bit Rate  -V 2  (Standard)";
    case 490: return L"Variable Bit Rate  -V 1";
    case 500: return L"Variable Bit Rate  -V 0  (Extreme)";
    case 1000: return L"R3MIX";
    case 1001: return L"Alt Preset Standard";
    case 1002: return L"Alt Preset Extreme";
    case 1003: return L"Alt Preset Insane";
    case 1004: return L"Alt Preset Fast Standard";
    case 1005: return L"Alt Preset Fast Extreme";
    case 1006: return L"Preset Medium";
    case 1007: return L"Preset Fast Medium";
    case 1010: return L"Preset Portable";
    case 1015: return L"Preset Radio";
    default: return XStr();
  }
}

XStr clDecoder_MP3::MpegTechnicalText() const {
  const STMpegFrameInfo& f = Decoder.FirstFrame;
  const auto number = [](uint32_t n) { return XStr2Number::UInt_Str(n); };
  XStr text(L"Header: ");
  // LAME is tested first because its data sits inside a Xing or Info header: testing those first
  // would hide the delay and padding. Only one header is described.
  if (Decoder.LamePresent)
    text += XStr(L"Lame [delay: ") + number(f.LameEncoderDelay()) + L" padding: " + number(f.LamePadding()) + L"]";
  else if (Decoder.XingPresent)
    text += XStr(L"Xing VBR [quality: ") + number(f.XingQuality) + L"]";
  else if (Decoder.InfoPresent)
    text += XStr(L"Info CBR [quality: ") + number(f.XingQuality) + L"]";
  else if (Decoder.VBRIPresent)
    text += XStr(L"VBRI [delay: ") + number(f.VBRIDelay) + L" quality: " + number(f.VBRIQuality) + L"]";
  else
    text += L"(none)";
  XStrList bits;
  if (f.CRC != 0)
    bits.Add(L"CRC");
  if (f.Copyright != 0)
    bits.Add(L"Copyright");
  if (f.Original != 0)
    bits.Add(L"Original");
  if (f.Private != 0)
    bits.Add(L"Private");
  text += L"   Bits: ";
  text += bits.Count() == 0 ? XStr(L"(none)") : bits.Join(L", ");
  if (f.Emphasis == 1)
    text += L"   Emphasis: 50/15ms";
  else if (f.Emphasis == 3)
    text += L"   Emphasis: CCIT J.17";
  if (Decoder.AverageBitrate > 320000)
    text += L"   Free-Format";
  return text;
}

void clDecoder_MP3::FillAudioProps() {
  const STMpegFrameInfo& f = Decoder.FirstFrame;
  const int channels = OutputFormat.GetChannels();
  BeginProperties();
  AddProperty(L"Audio Quality",
              GuessAudioQuality(Decoder.AverageBitrate, channels, Decoder.VBR, f.Layer, Decoder.EncoderText).p);
  if (!Decoder.EncoderText.IsEmpty())
    AddProperty(L"Encoder", Decoder.EncoderText.p);
  XStr settings;
  if (!Decoder.EncoderText.IsEmpty() && Decoder.LamePresent) {
    const uint32_t preset = f.LamePreset();
    // Presets from 8 to 320 are a bit rate in kbps, so 256 in a variable-rate file reads "Average
    // Bit Rate 256 kbps". Other values are looked up as named presets.
    if (preset >= 8 && preset <= 320) {
      settings = XStr(Decoder.VBR ? L"Average Bit Rate " : L"Constant Bit Rate ") + XStr2Number::UInt_Str(preset) +
                 L" kbps";
      if (preset == 320)
        settings += L"  (Insane)";
    } else {
      settings = LamePresetText(preset);
    }
  }
  // Reached without a LAME header or encoder text, and for a preset LamePresetText does not know.
  // The division drops the remainder, so 191999 bit/s shows as 191 kbps.
  if (settings.IsEmpty()) {
    settings = XStr(Decoder.VBR ? L"Variable Bit Rate " : L"Constant Bit Rate ") +
               XStr2Number::Int_Str(Decoder.AverageBitrate / 1000) + L" kbps";
    if (Decoder.AverageBitrate > 320000)
      settings += L"  (Free-Format)";
  }
  AddProperty(L"Encoder Settings", settings.p);
  const XStr mapping = ChannelMappingText(channels);
  if (!mapping.IsEmpty())
    AddProperty(L"Channel Mapping", mapping.p);
  XStr coupling;
  // The mode and its extension come from the first frame only. An extension other than 1 or 2
  // leaves the plain "Joint-Stereo".
  switch (f.ChannelMode) {
    case 0:
      coupling = L"Stereo";
      break;
    case 1:
      coupling = L"Joint-Stereo";
      if (f.ModeExtension == 2)
        coupling += L"  (Mid Side)";
      else if (f.ModeExtension == 1)
        coupling += L"  (Intensity Stereo)";
      break;
    case 2:
      coupling = L"Dual-Channel";
      break;
    default:
      coupling = L"Mono";
      break;
  }
  AddProperty(L"Channel Coupling", coupling.p);
  AddProperty(L"Sample Count", XFormat::IntGrouped(Decoder.TotalSamples).p);
  // These are the raw header codes, and the layer code runs backwards: version 3 with layer 1
  // reads "MPEG 1 Layer III". Codes without a meaning show as "?".
  const wchar_t* version = f.Version == 3 ? L"1" : f.Version == 2 ? L"2" : f.Version == 0 ? L"2.5" : L"?";
  const wchar_t* layer = f.Layer == 3 ? L"I" : f.Layer == 2 ? L"II" : f.Layer == 1 ? L"III" : L"?";
  AddProperty(L"MPEG Version", (XStr(L"MPEG ") + version + L" Layer " + layer).p);
  AddProperty(L"MPEG Technical", MpegTechnicalText().p);
  if (!TagKind.IsEmpty())
    AddProperty(L"ID Tag", TagKind.p);
  const XStr contains = ContainsText(Tags.FindTag(L"_crc") != nullptr ? L"CRC" : nullptr);
  if (!contains.IsEmpty())
    AddProperty(L"Contains", contains.p);
  const bool gapless = Decoder.LamePresent || Decoder.XingPresent || Decoder.InfoPresent || Decoder.VBRIPresent;
  AddProperty(L"Gapless", gapless ? L"Yes" : L"No");
  FinishProperties();
}

int64_t clDecoder_MP3::DecodedPositionMs() const {
  return OutputFormat.BytesToMs(Decoder.GetPositionBytes());
}

// DataLen must be set before this call, because the duration is computed from it: 17640 bytes of
// 16-bit stereo at 44100 Hz are 100 ms. A bitrate of 0 means none was found for this block, and
// the average stands in.
void clDecoder_MP3::FillBlockInfo(STAudioBlock* block, int32_t bitrate) {
  std::memcpy(&block->Info.WFXEx, Decoder.OutputFormat.Get(), sizeof(tWAVEFORMATEX));
  block->Info.bps = bitrate != 0 ? bitrate : Decoder.AverageBitrate;
  block->Info.Lengthmsec = Decoder.OutputFormat.BytesToMs(block->DataLen);
}

// The block carries the packet in and the samples out: Data is redirected to PacketBlock, which
// belongs to this object and is reused by the next call. LastBlock is saved first because it is
// overwritten below. A call without bytes that is not the last one decodes nothing and returns 1
// with an empty block.
int clDecoder_MP3::DecodePacketBlock(STAudioBlock* block) {
  int32_t bitrate = 0;
  PacketBlock.used = 0;
  const bool last = block->LastBlock != 0;
  if ((block->Data != nullptr && block->DataLen != 0) || last) {
    if (!Decoder.DecodePacket(block->Data, block->Data != nullptr ? block->DataLen : 0, last, PacketBlock, bitrate))
      return 0;
  }
  // Taken over after each packet, because the format can change between packets.
  OutputFormat = Decoder.OutputFormat;
  block->Data = PacketBlock.used != 0 ? PacketBlock.data : nullptr;
  block->DataLen = PacketBlock.used;
  FillBlockInfo(block, bitrate);
  // After the last packet, a cleared LastBlock asks the caller for another call (with no
  // bytes): samples of a new format are still waiting for a block of their own.
  block->LastBlock = last && Decoder.EndOfStream ? 1 : 0;
  return 1;
}

int clDecoder_MP3::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr)
    return 0;
  if (PacketMode)
    return DecodePacketBlock(block);
  if (DecodeBuffer.data == nullptr || !Source.IsOpen())
    return 0;
  // Read before FillMp3Buffer moves the decoder on, so that it marks the start of this block and
  // not its end.
  block->Position = DecodedPositionMs();
  uint64_t produced = 0;
  int32_t bitrate = 0;
  if (!Decoder.FillMp3Buffer(DecodeBuffer.data, DecodeBuffer.size, produced, bitrate))
    return 0;
  DecodeBuffer.used = produced;
  // Success with no samples is possible and gives a null Data with length 0, so callers must look
  // at LastBlock to find the end. The samples stay in DecodeBuffer, which the next call
  // overwrites.
  block->Data = produced != 0 ? DecodeBuffer.data : nullptr;
  block->DataLen = static_cast<uint32_t>(produced);
  FillBlockInfo(block, bitrate);
  block->LastBlock = Decoder.EndOfStream ? 1 : 0;
  return 1;
}

// Packets arrive in the caller's order and have no source to move in, so seeking fails in packet
// mode, as it does after Close.
int clDecoder_MP3::SetPosition(int64_t frame) {
  if (PacketMode || !Source.IsOpen())
    return 0;
  if (!Decoder.SeekToSample(frame)) {
    Debug(L"The stream cannot be moved to that position.", L"SetPosition");
    return 0;
  }
  return 1;
}

int clDecoder_MP3::Close(STEncoderBegin*) {
  CloseAll();
  return 1;
}

// The format the module reads.
constexpr STFormatDescription kFormats_MP3[] = {
    {L"mp3", STFormatDescription::Lossy, L".mp3"},
    {nullptr, 0, nullptr},
};

// A const at namespace scope is local to its file by default. The extern, as in the header, makes
// this record visible to the code that lists the modules.
extern const STDecoderModule kDecoderModule_MP3 = MakeDecoderModule<clDecoder_MP3>(L"MP3-mpeg123", kFormats_MP3);
