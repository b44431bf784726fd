#include "decoders/clDecoder_FLAC.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "engine/AudioFileKind.h"
#include "engine/ModuleRegistry.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XBase64.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/TagValueText.h"
#include "tags/VorbisPicture.h"
#include "tags/cdtoc/CDTOC.h"
#include "tags/vorbis/OGGVC.h"
#include "decoders/FLACFunctions.h"
#include "decoders/FLACStreamDecoder.h"

namespace {

const clDecoderBase::STListedType kDecodes[] = {
    {L".flac", L"FLAC"},
    {L".fla", L"FLAC"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/flac",
    L"application/flac",
    L"audio/x-flac",
    L"application/x-flac",
};

const STDecoderOption kOptions[] = {
    {L"Corrupt FLAC File",
     L"CodecOptions\\FLACIgnoreErrors",
     {L"Stop Decoding on Error", L"Continue Decoding (show error as information)"}},
    {L"Associate with .fla Files", L"CodecOptions\\FlacDoFLA", {L"No", L"Yes"}},
};

const STDecoderOption kTagOptions[] = {
    {L"Vorbis Comment Mapping #1", L"Tagging\\FLACVCMap_Label1", {L"Leave as Label", L"Label to Organization"}},
    {L"Vorbis Comment Mapping #2",
     L"Tagging\\FLACVCMap_Conductor1",
     {L"Leave as Conductor", L"Conductor to Performer"}},
    {L"Vorbis Comment Mapping #3", L"Tagging\\FLACVCMap_Comment1", {L"Leave as Comment", L"Comment to Description"}},
    {L"Vorbis Comment Mapping #4", L"Tagging\\FLACVCMap_Year", {L"Year to Date", L"Leave as Year"}},
    {L"Vorbis Comment Mapping #5", L"Tagging\\FLACVCMap_Track", {L"Track to TrackNumber", L"Leave as Track"}},
    {L"Vorbis Comment Mapping #6", L"Tagging\\FLACVCMap_Disc", {L"Disc to DiscNumber", L"Leave as Disc"}},
    {L"Vorbis Comment Mapping #7",
     L"Tagging\\FLACVCMap_AlbumArtist",
     {L"Album Artist to AlbumArtist", L"Leave as Album Artist", L"Album Artist to Ensemble"}},
    {L"Rating Range", L"Tagging\\FLACRating", {L"0 to 5", L"0 to 10", L"0 to 100"}},
};

const clDecoderBase::STDescription& Description() {
  static const clDecoderBase::STDescription description = [] {
    clDecoderBase::STDescription d;
    d.Types = ModuleTypeLists(kDecodes, kStreamingDecodes);
    d.Description = L"FLAC Decoder";
    d.PropertyElements = L"Audio Quality\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains";
    d.Options = DecoderOptionList(kOptions);
    d.TagOptions = DecoderOptionList(kTagOptions);
    d.CanStreamHTTP = true;
    return d;
  }();
  return description;
}

bool Is(const XStr& a, const wchar_t* b) {
  return XStr::CompareStatic(a.p, b, 0, true) == 0;
}

// The speaker layout FLAC assigns to each channel count, as a WAVE channel mask.
uint32_t ChannelMask(uint32_t channels) {
  static const uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
  return channels < 9 ? kMasks[channels] : 0;
}

// The speakers of the stream: FLAC's layout for the channel count, unless a
// "WAVEFORMATEXTENSIBLE_CHANNEL_MASK" comment (as the flac tool writes for any other
// layout) names one speaker for every channel.
uint32_t LayoutOf(uint32_t channels, const NTag& comments) {
  NTag lookup(comments);
  const XStr text = lookup.GetTag(L"WAVEFORMATEXTENSIBLE_CHANNEL_MASK");
  if (!text.IsEmpty()) {
    const uint32_t named = static_cast<uint32_t>(std::wcstoul(text.p, nullptr, 0)) & 0x3FFFFu;
    if (static_cast<uint32_t>(std::popcount(named)) == channels)
      return named;
  }
  return ChannelMask(channels);
}

}  // namespace

// The libFLAC stream decoder of one module instance: its callbacks read through the
// module's source and fill the module's frame buffer, stream information and tags.
class clDecoder_FLAC::Stream {
 public:
  // libFLAC must be loaded. Handle is null when the decoder could not be made.
  explicit Stream(clDecoder_FLAC& owner) : Decoder(*this), Handle(Decoder.Handle), Owner(owner) {}

  FLAC__StreamDecoderInitStatus Init(bool ogg) { return Decoder.Init(ogg); }

 private:
  friend class FLACStreamDecoder<Stream>;
  FLACStreamDecoder<Stream> Decoder;

 public:
  FLAC__StreamDecoder* const Handle;

 private:
  ::FLAC__StreamDecoderReadStatus read_callback(FLAC__byte buffer[], size_t* bytes) {
    clDecoder_FLAC& o = Owner;
    if (o.SourceAtEnd) {
      *bytes = 0;
      return o.ReadError ? FLAC__STREAM_DECODER_READ_STATUS_ABORT : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    if (o.ReadError || *bytes == 0) {
      *bytes = 0;
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    const uint32_t asked = static_cast<uint32_t>(std::min<size_t>(*bytes, 1u << 30));
    bool failed = false;
    const int32_t got = o.Source.Read(buffer, asked, XFile::kFromCurrent, &failed);
    if (got > 0) {
      *bytes = static_cast<size_t>(got);
      return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    *bytes = 0;
    if (!failed && o.Source.IsEOF()) {
      o.SourceAtEnd = true;
      return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    o.ReadError = true;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }

  ::FLAC__StreamDecoderSeekStatus seek_callback(FLAC__uint64 offset) {
    clDecoder_FLAC& o = Owner;
    if (o.ReadError)
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        !o.Source.Seek(static_cast<int64_t>(offset), XFile::kFromStart)) {
      // A stream that cannot seek is no read error: libFLAC only gives up the seek.
      if (o.Source.IsURLSource)
        return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
      o.ReadError = true;
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    o.EndOfStream = o.SourceAtEnd = false;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }

  ::FLAC__StreamDecoderTellStatus tell_callback(FLAC__uint64* offset) {
    clDecoder_FLAC& o = Owner;
    if (o.ReadError)
      return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    if (o.Source.IsURLSource)
      return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
    const int64_t at = o.Source.Tell();
    if (at < 0) {
      o.ReadError = true;
      return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
    }
    *offset = static_cast<uint64_t>(at);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  }

  ::FLAC__StreamDecoderLengthStatus length_callback(FLAC__uint64* length) {
    clDecoder_FLAC& o = Owner;
    if (o.ReadError)
      return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    bool failed = false;
    const int64_t size = o.Source.GetSize(&failed);
    if (failed || size < 0) {
      o.ReadError = true;
      return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
    }
    *length = static_cast<uint64_t>(size);
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  }

  bool eof_callback() {
    clDecoder_FLAC& o = Owner;
    if (o.ReadError)
      return true;
    if (o.Source.IsURLSource)
      return o.Source.IsEOF();
    bool failed = false;
    const int64_t size = o.Source.GetSize(&failed);
    return failed || o.Source.Tell() >= size;
  }

  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    clDecoder_FLAC& o = Owner;
    if (o.ReadError || o.Stop)
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    o.CollectLostSync();
    if (o.ShapeFromFrame) {
      // No STREAMINFO: the first frame tells the shape of the stream, and its samples
      // are kept like those of every later frame.
      o.ShapeFromFrame = false;
      o.Channels = frame->header.channels;
      o.BitsPerSample = frame->header.bits_per_sample;
      o.SampleRate = frame->header.sample_rate;
      if (o.Channels == 0 || o.Channels > 8 || o.SampleRate == 0 || o.BitsPerSample < 4 || o.BitsPerSample > 32)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const uint32_t bits = o.BitsPerSample;
    const uint32_t channels = o.Channels;
    // The output format was fixed from STREAMINFO: a frame of another shape would be
    // written into the wrong layout (or read past the channels libFLAC decoded).
    if (frame->header.channels != channels || frame->header.bits_per_sample != bits ||
        (frame->header.sample_rate != 0 && frame->header.sample_rate != o.SampleRate)) {
      o.Error((XStr(L"Error the format of a frame differs from the stream information in FLAC File '") +
               o.Source.Name + L"'")
                  .p,
              nullptr);
      o.Stop = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (bits < 4 || bits > 32)
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const uint32_t bytes = (bits + 7) / 8;
    // Depths between whole bytes (12, 20 bits) sit in the high bits of their container,
    // as WAVE files keep them.
    const uint32_t shift = bytes * 8 - bits;
    const uint64_t blocksize = frame->header.blocksize;
    const uint64_t need = blocksize * channels * bytes;
    if (need > o.FrameBuffer.size)
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    uint8_t* out = o.FrameBuffer.data;
    // One loop per width, so the inner loop carries no branch on it.
    switch (bytes) {
      case 1:
        for (uint64_t i = 0; i < blocksize; ++i)
          for (uint32_t c = 0; c < channels; ++c)
            *out++ = static_cast<uint8_t>((static_cast<uint32_t>(buffer[c][i]) << shift) ^ 0x80);
        break;
      case 2:
        if (channels == 2 && shift == 0) {
          const FLAC__int32* left = buffer[0];
          const FLAC__int32* right = buffer[1];
          for (uint64_t i = 0; i < blocksize; ++i, out += 4) {
            const uint32_t l = static_cast<uint32_t>(left[i]);
            const uint32_t r = static_cast<uint32_t>(right[i]);
            out[0] = static_cast<uint8_t>(l);
            out[1] = static_cast<uint8_t>(l >> 8);
            out[2] = static_cast<uint8_t>(r);
            out[3] = static_cast<uint8_t>(r >> 8);
          }
          break;
        }
        for (uint64_t i = 0; i < blocksize; ++i)
          for (uint32_t c = 0; c < channels; ++c, out += 2) {
            const uint32_t v = static_cast<uint32_t>(buffer[c][i]) << shift;
            out[0] = static_cast<uint8_t>(v);
            out[1] = static_cast<uint8_t>(v >> 8);
          }
        break;
      case 3:
        for (uint64_t i = 0; i < blocksize; ++i)
          for (uint32_t c = 0; c < channels; ++c, out += 3) {
            const uint32_t v = static_cast<uint32_t>(buffer[c][i]) << shift;
            out[0] = static_cast<uint8_t>(v);
            out[1] = static_cast<uint8_t>(v >> 8);
            out[2] = static_cast<uint8_t>(v >> 16);
          }
        break;
      default:
        for (uint64_t i = 0; i < blocksize; ++i)
          for (uint32_t c = 0; c < channels; ++c, out += 4) {
            const uint32_t v = static_cast<uint32_t>(buffer[c][i]) << shift;
            out[0] = static_cast<uint8_t>(v);
            out[1] = static_cast<uint8_t>(v >> 8);
            out[2] = static_cast<uint8_t>(v >> 16);
            out[3] = static_cast<uint8_t>(v >> 24);
          }
        break;
    }
    o.FrameBuffer.used = need;
    o.FrameBuffer.position = 0;
    // Where the stream has reached: the end of the frame before and this one, or the end
    // of this frame by libFLAC's number of its first sample where that is further (frames
    // lost to damage before it). A stream of fixed-size frames numbers them by frame,
    // which libFLAC turns into samples with STREAMINFO's block size; frames of 65536
    // samples, the largest FLAC allows, leave that 16-bit field 0, and every frame is
    // numbered sample 0.
    int64_t reached = o.StreamReached + static_cast<int64_t>(blocksize);
    if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER &&
        frame->header.number.sample_number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - blocksize)
      reached = std::max(reached, static_cast<int64_t>(frame->header.number.sample_number + blocksize));
    o.StreamReached = reached;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  void metadata_callback(const ::FLAC__StreamMetadata* metadata) {
    clDecoder_FLAC& o = Owner;
    switch (metadata->type) {
      case FLAC__METADATA_TYPE_STREAMINFO: {
        const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
        o.TotalSamples = info.total_samples;
        o.BitsPerSample = info.bits_per_sample;
        o.Channels = info.channels;
        o.SampleRate = info.sample_rate;
        o.HaveStreamInfo = true;
        o.LengthMs = o.SampleRate == 0 ? 0 : static_cast<int64_t>(o.TotalSamples * 1000 / o.SampleRate);
        std::memcpy(o.MD5, info.md5sum, 16);
        o.EndOfStream = false;
        break;
      }
      case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
        const FLAC__StreamMetadata_VorbisComment& vc = metadata->data.vorbis_comment;
        std::vector<const uint8_t*> entries(vc.num_comments);
        std::vector<uint32_t> lengths(vc.num_comments);
        for (uint32_t i = 0; i < vc.num_comments; ++i) {
          entries[i] = vc.comments[i].entry;
          lengths[i] = vc.comments[i].entry != nullptr ? vc.comments[i].length : 0;
        }
        const int mended =
            clDecoder_FLAC::ReadVorbisComments(entries.data(), lengths.data(), vc.num_comments, o.Comments, o.Pictures);
        if (mended > 0)
          o.Information(TagValueText::MendedWarning(mended).p, L"ReadIDTags");
        if (vc.vendor_string.entry != nullptr)
          o.EncoderText = XStr::FromUTF8N(reinterpret_cast<const char*>(vc.vendor_string.entry), vc.vendor_string.length);
        if (o.DebugOn()) {
          o.Debug(XStr(L" contained ") + XStr2Number::Int64_Str(o.Comments.Count()) + L" tags:", L"ReadIDTags");
          for (int64_t i = 0; i < o.Comments.Count(); ++i) {
            const STInternalTag* item = o.Comments.GetAt(i);
            o.Debug(XStr(L"\t\t\t") + item->Name + L": " + item->Value, L"ReadIDTags");
          }
        }
        break;
      }
      case FLAC__METADATA_TYPE_PICTURE: {
        const FLAC__StreamMetadata_Picture& picture = metadata->data.picture;
        if (picture.data == nullptr || picture.data_length == 0)
          break;
        o.Debug(XStr(L"Contains picture block, size (bytes): ") + XStr2Number::UInt64_Str(picture.data_length) +
                    L" type: " + XStr2Number::Int64_Str(picture.type),
                L"ReadIDTags");
        const XStr description =
            picture.description != nullptr ? XStr::FromUTF8(reinterpret_cast<const char*>(picture.description)) : XStr();
        clDecoder_FLAC::AddPicture(o.Pictures, static_cast<uint32_t>(picture.type), description, picture.data,
                                   picture.data_length);
        break;
      }
      default:
        break;
    }
  }

  void error_callback(::FLAC__StreamDecoderErrorStatus status) {
    clDecoder_FLAC& o = Owner;
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && o.ReportedBadMetadata && o.StreamReached == 0)
      return;  // the search for the first frame over the rest of a damaged metadata block
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) {
      // Held until a frame follows: a lost sync with none after it is the frame a cut
      // file ends in, which the cut's own warning tells.
      ++o.PendingLostSync;
      return;
    }
    if (status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA) {
      // A metadata block whose own lengths overrun it (a picture claiming a MIME type of
      // four gigabytes): libFLAC cannot tell where the next block starts, leaves out the
      // rest of the metadata and goes on to the first frame. The audio is whole.
      if (!o.ReportedBadMetadata) {
        o.ReportedBadMetadata = true;
        o.Information(L"Warning: a metadata block of the file is damaged (a picture, most often); it and the "
                      L"blocks after it were left out, the audio is converted.",
                      L"ReadIDTags");
      }
      return;
    }
    if (!o.IgnoreErrors && status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
      o.Stop = true;
    const char* text = static_cast<unsigned>(status) < 5 ? FLAC__StreamDecoderErrorStatusString[status]
                                                        : "FLAC__STREAM_DECODER_ERROR_STATUS_UNKNOWN";
    const XStr message = XStr(L"Encountered '") + XStr::FromUTF8(text) + L"' in FLAC File '" + o.Source.Name + L"'";
    if (o.IgnoreErrors || status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC) {
      o.CollectError(message.p);
      ++o.CollectedCount;
    } else if (o.ReportedCount < 6) {
      ++o.ReportedCount;
      o.Error(message.p, nullptr);
    }
  }

  clDecoder_FLAC& Owner;
};

// The stream decoder is made at the first Open: an instance that only answers questions
// about the module never loads libFLAC.
clDecoder_FLAC::clDecoder_FLAC(const STNStdReport& report) : clDecoderBase(report) {}

clDecoder_FLAC::~clDecoder_FLAC() {
  CloseStream(false);
}

int clDecoder_FLAC::Get(const wchar_t* key, STModuleValue* value) {
  return GetCommon(key, value, Description());
}

int clDecoder_FLAC::ListTypes(const wchar_t* key, STModuleValue* value) {
  return clDecoderBase::ListTypes(key, value, Description());
}

int clDecoder_FLAC::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr)
    return 0;
  if (SetDecodeRange(key, value))
    return 1;
  if (KeyIs(key, L"IDTags"))
    return WriteIDTags(value);
  return 0;
}

void clDecoder_FLAC::MapFieldName(XStr& name, bool toComments) {
  // FLAC files have settings of their own, and offer "Ensemble" for the album artist.
  OGGVC::MapFieldNameUnder(
      name, toComments, L"FLACVCMap_", [](const wchar_t* key) { return DecoderOptionList::ReadTagOption(key); }, true);
}

void clDecoder_FLAC::AddPicture(NTag& pictures, uint32_t type, const XStr& description, const uint8_t* data,
                                uint64_t length) {
  int count = 0;
  for (int64_t i = 0; i < pictures.Count(); ++i) {
    if (XStr::CompareStatic(pictures.GetAt(i)->Name.p, L"_albumart_", -1, true) == 0)
      ++count;
  }
  // The type name brings its own leading "_"; type 0 ("other") is "Undefined", as ID3v2's
  // reader names it, and a type outside 0..20 has none.
  const XStr typeName = type == 0 ? XStr(L"_Undefined")
                                  : NTag::AlbumArtTypeName(type >= 1 && type <= 20 ? static_cast<int>(type) : 0);
  XStr name = XStr(L"_albumart_") + XStr2Number::Int_Str(count + 1) + typeName;
  if (!description.IsEmpty())
    name += XStr(L"<subdesc>") + description;
  pictures.AddTagData(name.p, data, length);
}

bool clDecoder_FLAC::AddPictureFromComment(NTag& pictures, const char* base64, uint64_t length) {
  XMemBuffer record;
  if (base64 == nullptr || length == 0 || length > (1u << 30) || !record.Alloc(length / 4 * 3 + 3))
    return false;
  size_t size = record.size;
  if (!XBase64::Decode(base64, length, record.data, &size))
    return false;
  VorbisPicture::STParsed parsed;
  if (!VorbisPicture::Parse(record.data, std::min<uint64_t>(size, record.size), parsed))
    return false;
  AddPicture(pictures, parsed.Type, parsed.Description, parsed.Data, parsed.DataLength);
  return true;
}

int clDecoder_FLAC::ReadVorbisComments(const uint8_t* const* entries, const uint32_t* lengths, uint32_t count,
                                        NTag& comments, NTag& pictures) {
  comments.Tags.DeleteAll();
  int mended = 0;
  XStr note;
  XStr trackTotal;
  XStr discTotal;
  XStr ensemble;
  for (uint32_t i = 0; i < count; ++i) {
    const char* entry = reinterpret_cast<const char*>(entries[i]);
    const uint32_t length = lengths[i];
    if (entry == nullptr || length == 0)
      continue;
    const void* equals = std::memchr(entry, '=', length);
    if (equals == nullptr)
      continue;
    const uint32_t nameLength = static_cast<uint32_t>(static_cast<const char*>(equals) - entry);
    XStr name = XStr::FromAnsiN(entry, nameLength);
    const char* rest = entry + nameLength + 1;
    const uint32_t restLength = length - nameLength - 1;
    if (Is(name, L"METADATA_BLOCK_PICTURE")) {
      AddPictureFromComment(pictures, rest, restLength);
      continue;
    }
    bool valueMended = false;
    XStr value = TagValueText::FromUTF8(rest, restLength, valueMended);
    if (valueMended)
      ++mended;
    const XStr spelling = name;
    MapFieldName(name, kFromComments);
    if (!value.IsEmpty())
      OGGVC::NoteSpelling(note, spelling, name, &MapFieldName);
    if (Is(name, L"CRC"))
      name = L"_crc";
    if (Is(name, L"CDTOC")) {
      const int plus = value.FindChar(L'+');
      if (value.IsEmpty() || (plus != 0 && plus > 4))
        continue;
      STCDTOC toc{};
      CDTOC::FromText(value.p, toc);
      STCDTOC normal{};
      CDTOC::Copy(normal, toc);
      const uint64_t bytes = normal.LastTrack < normal.FirstTrack ? 12 : 20 + 8 * (normal.LastTrack - normal.FirstTrack);
      comments.AddTagData(L"_cdtoc", &toc, std::min<uint64_t>(bytes, sizeof toc));
      continue;
    }
    if (value.IsEmpty())
      continue;
    const XStr before = comments.ExtractTag(name.p);
    if (!before.IsEmpty())
      value = before + L"\r" + value;
    if (Is(name, L"rating")) {
      const double v = XStr2Number::Str_Double(value);
      const int64_t scale = DecoderOptionList::ReadTagOption(L"FLACRating");
      const double r = scale == 2 ? v / 10 : scale == 0 ? v * 2 : v;
      comments.AddTag(name.p, XStr2Number::Int64_Str(static_cast<int64_t>(r)).p);
    } else if (Is(name, L"TotalTracks") || Is(name, L"TrackTotal")) {
      trackTotal = value;
    } else if (Is(name, L"TotalDiscs") || Is(name, L"DiscTotal")) {
      discTotal = value;
    } else if (Is(name, L"Ensemble")) {
      ensemble = value;
    } else {
      comments.AddTag(name.p, value.p);
    }
  }
  const auto addTotal = [&](const wchar_t* itemName, const wchar_t* newName, const XStr& total) {
    if (total.IsEmpty())
      return;
    STInternalTag* item = comments.FindTag(itemName);
    if (item == nullptr)
      item = comments.AddTag(newName, L"");
    if (item != nullptr && item->Value.FindChar(L'/') == 0)
      item->Value = item->Value + L"/" + total;
  };
  addTotal(L"Track", L"tracK", trackTotal);
  addTotal(L"Disc", L"disc", discTotal);
  if (!ensemble.IsEmpty() && comments.FindTag(L"album artist") == nullptr)
    comments.AddTag(L"Album Artist", ensemble.p);
  if (comments.FindTag(L"album artist") != nullptr) {
    // Several comments often repeat one album artist in other letter case.
    const XStr joined = comments.ExtractTag(L"album artist");
    XStrList kept;
    XStr rest = joined;
    while (true) {
      XStr piece;
      XStr after;
      const int cr = rest.FindChar(L'\r');
      if (cr == 0) {
        piece = rest;
      } else {
        piece = rest.Left(cr - 1);
        after = rest.Mid(cr + 1);
      }
      bool seen = false;
      for (int64_t k = 0; k < kept.Count(); ++k)
        seen = seen || XStr::CompareStatic(kept.GetText(k), piece.p, 0, true) == 0;
      if (!seen)
        kept.Add(piece);
      if (cr == 0)
        break;
      rest = after;
    }
    comments.AddTag(L"Album Artist", kept.Join(L"\r").p);
  }
  OGGVC::SetCommentNames(comments, note);
  return mended;
}

void clDecoder_FLAC::CloseStream(bool report) {
  if (Decoding) {
    Decoding = false;
    // Without STREAMINFO there is no signature: libFLAC's comparison with nothing says
    // nothing about the data.
    const bool md5Ok = FLAC__stream_decoder_finish(Decoder->Handle) || !HaveStreamInfo;
    // A stream cut short was said to be so; its signature covers the part that is gone.
    if (report && CheckAtClose && !CutShort) {
      bool zeroMD5 = true;
      for (uint8_t b : MD5)
        zeroMD5 = zeroMD5 && b == 0;
      if (!md5Ok) {
        if (IgnoreErrors)
          Information(L"md5 did not match decoded data, file is corrupt.", nullptr);
        else
          Error(L"md5 did not match decoded data, file is corrupt.", nullptr);
        Source.Close();
        CheckAtClose = false;
        Stop = true;
        return;
      }
      if (zeroMD5 && TotalSamples != 0 && static_cast<int64_t>(TotalSamples) != DecodedCount) {
        if (IgnoreErrors) {
          Information(L"indicated sample count does not match decoded sample count, possible file corruption.",
                      nullptr);
        } else {
          Error(L"indicated sample count does not match decoded sample count, possible file corruption", nullptr);
          Stop = true;
        }
      }
    }
  }
  Source.Close();
}

void clDecoder_FLAC::ReadIDTags() {
  Tags.Tags.DeleteAll();
  TagKind = L"";
  if (Comments.Count() > 0) {
    TagKind = L"Vorbis Comments";
    Tags.MergeFrom(Comments, false);
  }
  Tags.MergeFrom(Pictures, false);
}

void clDecoder_FLAC::FillProperties() {
  BeginProperties();
  AddProperty(L"Audio Quality", L"Perfect (Lossless)");
  if (!EncoderText.IsEmpty())
    AddProperty(L"Encoder", (XStr(L"FLAC ") + EncoderText).p);
  AddProperty(L"Sample Count", XFormat::IntGrouped(static_cast<int64_t>(TotalSamples)).p);
  if (!TagKind.IsEmpty())
    AddProperty(L"ID Tag", TagKind.p);
  bool haveMD5 = false;
  for (uint8_t b : MD5)
    haveMD5 = haveMD5 || b != 0;
  AddProperty(L"Contains", ContainsText(haveMD5 ? L"CRC" : nullptr).p);
  AddProperty(L"Gapless", L"Yes");
  FinishProperties();
}

int64_t clDecoder_FLAC::EndSample() const {
  // Without a range the stream's own end ends decoding: the total in STREAMINFO is only
  // what the encoder wrote there (it may be 0, or wrong, as in a file another tool cut
  // or joined), and the MD5 signature covers every sample of the stream.
  return RangeEnd != -1 ? RangeEnd : std::numeric_limits<int64_t>::max();
}

void clDecoder_FLAC::CollectLostSync() {
  if (PendingLostSync == 0)
    return;
  CollectError((XStr(L"Encountered '") + XStr::FromUTF8(FLAC__StreamDecoderErrorStatusString[FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC]) +
                L"' in FLAC File '" + Source.Name + L"'")
                   .p);
  CollectedCount += PendingLostSync;
  PendingLostSync = 0;
}

void clDecoder_FLAC::CheckCutShort() {
  // A stream without a stated length (or from a pipe) cannot tell; one whose frames ran
  // to the stated end lost none at its end, whatever it lost before (damaged frames are
  // told apart and handled as "FLACIgnoreErrors" says).
  int64_t stated = static_cast<int64_t>(std::min<uint64_t>(TotalSamples, std::numeric_limits<int64_t>::max()));
  if (RangeEnd != -1 && RangeEnd < stated)
    stated = RangeEnd;
  if (CutShort || !HaveStreamInfo || TotalSamples == 0 || StreamReached >= stated || ReadError || Stop)
    return;
  CutShort = true;
  // A few missing samples are less than a millisecond: they are reported all the same.
  const int64_t missingMs = std::max<int64_t>(1, ToMs(stated - StreamReached));
  NStdReport::StreamCutShort(Report, missingMs, ToMs(stated - RangeStart), L"DecodeBlock");
}

int64_t clDecoder_FLAC::ToMs(int64_t sample) const {
  if (SampleRate == 0)
    return 0;
  return static_cast<int64_t>(static_cast<__int128>(sample) * 1000 / SampleRate);
}

int clDecoder_FLAC::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  TraceIn(fn);
  CloseStream(false);
  TotalSamples = 0;
  BitsPerSample = Channels = SampleRate = 0;
  LengthMs = PositionMs = 0;
  std::memset(MD5, 0, sizeof MD5);
  CheckAtClose = ReadError = EndOfStream = SourceAtEnd = Stop = IsOgg = HaveStreamInfo = ShapeFromFrame = false;
  CollectedCount = ReportedCount = PendingLostSync = 0;
  ReportedBadMetadata = false;
  CollectedErrors.RemoveAll();
  CurrentSample = DecodedCount = StreamReached = 0;
  CutShort = false;
  EncoderText = L"";
  Comments.Tags.DeleteAll();
  FrameBuffer.used = FrameBuffer.position = 0;
  IgnoreErrors = DecoderOptionList::ReadCodecOption(L"FLACIgnoreErrors") != 0;
  if (!AcceptRequest(request))
    return 0;
  if (!OpenSource(Source, request->FileName))
    return 0;
  std::string missing;
  if (!FLACFunctions::Load(&missing)) {
    Error(XStr::FromUTF8(missing.c_str()).p, fn);
    Source.Close();
    return 0;
  }
  if (Decoder == nullptr) {
    auto made = std::make_unique<Stream>(*this);
    if (made->Handle == nullptr) {
      Error(L"Error allocating memory.", fn);
      Source.Close();
      return 0;
    }
    Decoder = std::move(made);
  }
  FLAC__stream_decoder_set_md5_checking(Decoder->Handle, true);
  FLAC__stream_decoder_set_metadata_respond_all(Decoder->Handle);

  const XStr extension = XPath::GetExtension(XStr(request->FileName));
  IsOgg = Is(extension, L".ogg") || Is(extension, L".oga");
  if (Source.IsURLSource) {
    for (const wchar_t* type : {L"audio/ogg", L"application/ogg", L"audio/x-ogg", L"application/x-ogg"})
      IsOgg = IsOgg || Is(Source.ContentType, type);
  }
  Debug(L"Init FLAC: ", fn);
  const FLAC__StreamDecoderInitStatus status = Decoder->Init(IsOgg);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    Error(IsOgg ? L"Error initializing Ogg-FLAC" : L"Error initializing FLAC", nullptr);
    Source.Close();
    return 0;
  }
  Decoding = true;
  Debug(L"Reading Meta Data: ", fn);
  Pictures.Tags.DeleteAll();
  // The frame buffer must exist before libFLAC may decode the first frame.
  if (!FrameBuffer.Alloc(kFrameBufferBytes)) {
    Error(L"Error allocating memory.", fn);
    return 0;
  }
  FrameBuffer.used = FrameBuffer.position = 0;
  bool metadataRead = FLAC__stream_decoder_process_until_end_of_metadata(Decoder->Handle);
  if (!metadataRead && ReportedBadMetadata) {
    // libFLAC gave up on the metadata at the damaged block and looks for the first frame
    // next: the audio is read from there.
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(Decoder->Handle);
    metadataRead = state == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC || state == FLAC__STREAM_DECODER_READ_FRAME;
    Debug(XStr(L"Metadata damaged, decoder state ") + XStr2Number::Int64_Str(static_cast<int64_t>(state)), fn);
  }
  if (!metadataRead || Stop) {
    Error(L"Error reading metadata", nullptr);
    // A file of another kind under a FLAC name: say what it holds.
    const wchar_t* kind = AudioFileKind::OfFile(request->FileName);
    if (kind != nullptr && std::wstring(kind) != L"FLAC" && std::wstring(kind) != L"Ogg FLAC")
      Error((XStr(L"Error the file holds ") + kind + L" data, not FLAC data.").p, nullptr);
    return 0;
  }
  if (!HaveStreamInfo && !ReadError) {
    // A stream that starts at a frame header: the first frame is decoded now for its
    // shape, and its samples wait in the frame buffer as the first to hand out.
    ShapeFromFrame = true;
    FLAC__stream_decoder_process_single(Decoder->Handle);
    ShapeFromFrame = false;
    if (FrameBuffer.used == 0)
      Channels = BitsPerSample = SampleRate = 0;
  }
  const bool shapeOk = Channels > 0 && Channels <= 8 && SampleRate > 0 && BitsPerSample >= 4 && BitsPerSample <= 32;
  if (shapeOk) {
    const uint16_t container = static_cast<uint16_t>((BitsPerSample + 7) / 8 * 8);
    OutputFormat.SetPCM(static_cast<uint16_t>(Channels), SampleRate, container);
    if (Channels > 2 || container != BitsPerSample) {
      OutputFormat.MakeExtensible();
      OutputFormat.SetValidBitsPerSample(static_cast<uint16_t>(BitsPerSample));
      OutputFormat.SetChannelMask(LayoutOf(Channels, Comments));
    }
  }

  if ((request->Flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0)
    ReadIDTags();
  if ((request->Flags & STDecoderOpen::FillAudioProps) != 0) {
    FillProperties();
    HandOverProperties(request);
  }
  if ((request->Flags & STDecoderOpen::ReadIDTags) != 0)
    HandOverTags(request);
  if ((request->Flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0) {
    int64_t end = TotalSamples == 0 ? 0 : static_cast<int64_t>(TotalSamples);
    if (RangeEnd != -1 && RangeEnd < end)
      end = RangeEnd;
    const uint64_t pcmRate = static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8;
    FillAudioInfo(request->AudioInfo, std::max<int64_t>(0, end - RangeStart),
                  static_cast<int32_t>(std::min<uint64_t>(pcmRate, std::numeric_limits<int32_t>::max())),
                  Source.GetSize());
  }
  if ((request->Flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    if (!shapeOk) {
      Error(L"Error This FLAC File is Corrupt", nullptr);
      // libFLAC looks past anything for a frame: a file of another kind under a FLAC name
      // ends here, and the line above says nothing of what it holds.
      const wchar_t* kind = AudioFileKind::OfFile(request->FileName);
      if (kind != nullptr && std::wstring(kind) != L"FLAC" && std::wstring(kind) != L"Ogg FLAC")
        Error((XStr(L"Error the file holds ") + kind + L" data, not FLAC data.").p, nullptr);
      return 0;
    }
    if (!CreateDecodeBuffer())
      return 0;
    if (RangeStart != 0) {
      const int64_t s = TotalSamples == 0 ? RangeStart : std::min<int64_t>(RangeStart, static_cast<int64_t>(TotalSamples));
      FLAC__stream_decoder_seek_absolute(Decoder->Handle, static_cast<uint64_t>(s));
      CurrentSample = DecodedCount = s;
      PositionMs = ToMs(s);
      FrameBuffer.used = FrameBuffer.position = 0;
    }
  }
  TraceOut(fn);
  return 1;
}

int clDecoder_FLAC::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr || !Decoding || DecodeBuffer.size == 0)
    return 0;
  const uint32_t frameBytes = OutputFormat.GetBlockAlign();
  if (frameBytes == 0)
    return 0;
  const int64_t end = EndSample();
  int64_t remaining = std::max<int64_t>(0, end - CurrentSample);
  block->Position = PositionMs;
  DecodeBuffer.used = 0;
  int emptyDecodes = 0;
  // The source may end while libFLAC still holds frames (the Ogg layer reads ahead):
  // only the decoder's own end, with the last frame handed out, ends the stream.
  while ((!EndOfStream || FrameBuffer.position < FrameBuffer.used) && remaining > 0 &&
         DecodeBuffer.used + frameBytes <= DecodeBuffer.size) {
    if (FrameBuffer.position >= FrameBuffer.used) {
      FrameBuffer.used = FrameBuffer.position = 0;
      FLAC__stream_decoder_process_single(Decoder->Handle);
      if (FrameBuffer.used == 0 && ++emptyDecodes >= kMaxEmptyDecodes) {
        if (!ReadError && !Stop) {
          Error(L"FLAC file corrupted? not supplying audio data", nullptr);
          return 0;
        }
      }
    }
    if (FLAC__stream_decoder_get_state(Decoder->Handle) == FLAC__STREAM_DECODER_END_OF_STREAM)
      EndOfStream = true;
    if (ReadError) {
      Error((XStr(L"Unable to read from File '") + Source.Name + L"'").p, nullptr);
      return 0;
    }
    if (Stop)
      return 0;
    const uint64_t framesLeft = (FrameBuffer.used - FrameBuffer.position) / frameBytes;
    const uint64_t framesFree = (DecodeBuffer.size - DecodeBuffer.used) / frameBytes;
    const uint64_t n = std::min(framesLeft, framesFree);
    if (n == 0)
      continue;
    std::memcpy(DecodeBuffer.data + DecodeBuffer.used, FrameBuffer.data + FrameBuffer.position, n * frameBytes);
    DecodeBuffer.used += n * frameBytes;
    FrameBuffer.position += n * frameBytes;
    CurrentSample += static_cast<int64_t>(n);
    DecodedCount += static_cast<int64_t>(n);
    remaining -= static_cast<int64_t>(n);
  }
  block->Data = DecodeBuffer.data;
  block->DataLen = static_cast<uint32_t>(DecodeBuffer.used);
  std::memcpy(&block->Info.WFXEx, OutputFormat.Get(),
              OutputFormat.IsExtensible() ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  const uint64_t pcmRate = static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8;
  block->Info.bps = static_cast<int32_t>(std::min<uint64_t>(pcmRate, std::numeric_limits<int32_t>::max()));
  block->Info.Lengthmsec = OutputFormat.BytesToMs(block->DataLen);
  PositionMs += block->Info.Lengthmsec;
  block->LastBlock = remaining <= 0 ? 1 : (EndOfStream && FrameBuffer.position >= FrameBuffer.used ? 1 : 0);
  if (block->LastBlock) {
    CheckAtClose = true;
    if (remaining > 0)
      CheckCutShort();
  }
  return 1;
}

int clDecoder_FLAC::SetPosition(int64_t frame) {
  if (!Decoding)
    return 0;
  int64_t t = RangeStart + std::max<int64_t>(0, frame);
  if (TotalSamples != 0)
    t = std::min<int64_t>(t, static_cast<int64_t>(TotalSamples));
  CurrentSample = DecodedCount = StreamReached = t;
  EndOfStream = SourceAtEnd = false;
  FLAC__stream_decoder_seek_absolute(Decoder->Handle, static_cast<uint64_t>(t));
  // A failed seek leaves libFLAC needing a flush before it decodes again.
  if (FLAC__stream_decoder_get_state(Decoder->Handle) == FLAC__STREAM_DECODER_SEEK_ERROR)
    FLAC__stream_decoder_flush(Decoder->Handle);
  PositionMs = ToMs(t);
  FrameBuffer.used = FrameBuffer.position = 0;
  return 1;
}

int clDecoder_FLAC::Close(STEncoderBegin*) {
  if (!CutShort)
    CollectLostSync();
  PendingLostSync = 0;
  if (CollectedCount > 0 && CollectedErrors.Count() > 0)
    ReportCollectedErrors((XStr2Number::Int_Str(CollectedCount) + L" errors / information messages whilst decoding:").p,
                          L"   ");
  const wchar_t* const fn = L"Close";
  TraceIn(fn);
  Stop = false;
  CloseStream(true);
  TraceOut(fn);
  return Stop ? 0 : 1;
}

// The format the module reads.
constexpr STFormatDescription kFormats_FLAC[] = {
    {L"FLAC", STFormatDescription::Lossless, L".flac"},
    {nullptr, 0, nullptr},
};

extern const STDecoderModule kDecoderModule_FLAC = MakeDecoderModule<clDecoder_FLAC>(L"FLAC", kFormats_FLAC);
