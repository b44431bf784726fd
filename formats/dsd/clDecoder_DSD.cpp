/*
 * Decodes one-bit DSF and DSDIFF audio to 24-bit PCM or packs it as DoP frames, and rewrites the
 * ID3v2 tag of DSF files. Open parses the container, checks its figures and sets the lengths,
 * counters and buffers on which decoding and seeking rest. DecodeBlock then draws on
 * ReadAudioBlock, which brings both containers into one layout of interleaved bytes, and sends
 * them through filters and rate converters or into DoP samples. SetPosition moves the same
 * counters as the reads do. Tag writing and deletion work on an XFile of their own and need no
 * open source.
 */
#include "formats/dsd/clDecoder_DSD.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/ModuleShims.h"
#include "engine/ModuleTypeLists.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clAudioBuffer.h"
#include "formats/dsd/DSDToPCMFilter.h"
#include "formats/riff/clEmbeddedID3v2.h"
#include "formats/riff/clFileSplice.h"
#include "foundation/files/XFile.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/id3v2/TagID3v2.h"

namespace {

const STListedType kDecodes[] = {
    {L".dff", L"DSDIFF (DFF)"},
    {L".dsf", L"DSD (DSF)"},
};

const wchar_t* const kStreamingDecodes[] = {
    L"audio/x-dff",
};

constexpr ModuleTypeLists kTypes(kDecodes, kStreamingDecodes);

const STKeyText kTexts[] = {
    {L"Decoder Description", L"DSD Decoder"},
    {L"Property Elements",
     L"Audio Quality\rEncoder\rEncoder Settings\rSample Count\rGapless\rID Tag\rContains\rDSD Type"},
    {L"Default Property Elements", L"Audio Quality\rEncoder\rEncoder Settings\rContains"},
};

const wchar_t* const kHive = L"HKCU";
const wchar_t* const kCodecOptionsKey = L"Software\\Lindqvar\\Kavora\\CodecOptions";

// A chunk payload beyond this is a damaged size, not audio.
constexpr uint64_t kMaxDSFPayload = 100000000000ull;
// Each range takes in the rates that give 64, or 128, when divided by 44100 in whole numbers:
// 2822400 is 64 x 44100, and 2866499 is the last value below 65 x 44100. DoP output is refused
// outside these two ranges.
constexpr uint32_t kDSD64Low = 2822400, kDSD64High = 2866499;
constexpr uint32_t kDSD128Low = 5644800, kDSD128High = 5688899;
// Output room for one read in DoP mode: 16384 DSD bytes of a channel, the largest block
// CheckStreamFormat accepts according to its error text, make 8192 frames of 3 bytes, which is
// 24576.
constexpr uint32_t kDoPBytesPerChannel = 24576;

// The position in this list is the stored setting, so the order has to match the cases of
// OutputRateForSetting: entry 0 is its default of 96000 and entry 6 is 352800. Get offers the
// entries by a fixed bound of 7, which has to follow a change in length.
const wchar_t* const kRateChoices[] = {
    L"96 kHz (recommended)",
    L"44.1 kHz",
    L"48 kHz",
    L"88.2 kHz",
    L"176 kHz (contains ultra-sonic noise)",
    L"192 kHz (contains ultra-sonic noise)",
    L"352 kHz (contains ultra-sonic noise)",
};

bool KeyIs(const wchar_t* key, const wchar_t* name) { return XStr::CompareStatic(key, name) == 0; }

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters. The
// casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed
// int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[0]) << 24;
}
uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool IdIs(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The callers multiply in 128 bits, since a sample count times a rate can exceed 64 bits. A result
// too large for the signed fields is held at their maximum instead of turning negative.
int64_t ClampToInt64(unsigned __int128 v) {
  return v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                 : static_cast<int64_t>(v);
}

}  // namespace

// Maps the stored index to a rate. A value outside 1 to 6 gives 96000, so a setting of 0 and a
// damaged one behave alike.
uint32_t clDecoder_DSD::OutputRateForSetting(int64_t setting) {
  switch (setting) {
    case 1: return 44100;
    case 2: return 48000;
    case 3: return 88200;
    case 4: return 176400;
    case 5: return 192000;
    case 6: return 352800;
    default: return 96000;
  }
}

// Turns the null that DSDToPCMFilter::Create returns on short memory into an exception, which
// leaves the constructor a single path for cleaning up.
DSDToPCMFilter* clDecoder_DSD::CreateFilter() {
  DSDToPCMFilter* filter = DSDToPCMFilter::Create();
  if (filter == nullptr)
    throw std::runtime_error("wtf?!");
  return filter;
}

// When a constructor throws, the destructor does not run, so the filters made so far are released
// here. This relies on the entries of Filters not yet reached being null, for which Destroy is a
// plain delete without effect.
clDecoder_DSD::clDecoder_DSD(const STNStdReport& report) : Report(report) {
  try {
    for (DSDToPCMFilter*& filter : Filters)
      filter = CreateFilter();
  } catch (...) {
    for (DSDToPCMFilter* filter : Filters)
      DSDToPCMFilter::Destroy(filter);
    throw;
  }
}

clDecoder_DSD::~clDecoder_DSD() {
  for (DSDToPCMFilter* filter : Filters)
    DSDToPCMFilter::Destroy(filter);
  delete[] FilterOutput;
}

int clDecoder_DSD::ListTypes(const wchar_t* key, STModuleValue* value) {
  return kTypes.Answer(key, value);
}

// Returns 1 when the key was answered and 0 otherwise. Under "Options", Index picks the setting
// and Choice one of its values; a pair beyond the lists gives 0. The value names in Text2 are the
// ones Open and SetUpPCM read from the registry, so both places have to change together.
int clDecoder_DSD::Get(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  if (ModuleBodies::IsTypeListKey(key))
    return ListTypes(key, value);
  if (AnswerKeyText(kTexts, key, value))
    return 1;
  if (KeyIs(key, L"Options")) {
    if (value->Index == 0 && (value->Choice == 0 || value->Choice == 1)) {
      value->Text1 = L"DSD Processing";
      value->Text2 = L"CodecOptions\\DSDProcessing";
      value->Text3 = value->Choice == 0 ? L"Decode to PCM" : L"Embed as DoP";
      return 1;
    }
    if (value->Index == 1 && value->Choice >= 0 && value->Choice < 7) {
      value->Text1 = L"Decoding Down Sampling";
      value->Text2 = L"CodecOptions\\DSDDownSample1";
      value->Text3 = kRateChoices[value->Choice];
      return 1;
    }
    return 0;
  }
  return 0;
}

// A result of 0 does not mean that nothing happened: the override options and the two DoP keys
// take effect and still return 0. The DoP keys and the decode range have to be set before Open,
// which fixes the mode and moves to the start of the range.
int clDecoder_DSD::Set(const wchar_t* key, STModuleValue* value) {
  if (key == nullptr || value == nullptr)
    return 0;
  if (TagID3v2::ParseOverrideOption(Overrides, key, value->Choice))
    return 0;
  // Both ends count output frames, not DSD samples, because they are compared with CurrentFrame
  // and TotalFrames. An end of -1 means that PCM decoding runs to the end of the audio.
  if (KeyIs(key, L"Set Decode Range")) {
    RangeStart = value->InValue;
    RangeEnd = value->OutValue;
    return 1;
  }
  if (KeyIs(key, L"ForceDOP")) {
    DoPMode = 1;
    return 0;
  }
  if (KeyIs(key, L"ForceNoneDOP")) {
    DoPMode = 2;
    return 0;
  }
  if (KeyIs(key, L"IDTags"))
    return WriteIDTags(value->Text1, value->Data, value->Choice) ? 1 : 0;
  return 0;
}

// Read may deliver less than asked for, so it is called until size bytes are there. End of file
// and a read error both give false, and the bytes taken up to then stay consumed.
bool clDecoder_DSD::ReadExact(void* buffer, uint32_t size) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < size) {
    const int32_t n = Source.Read(out + got, size - got);
    if (n <= 0)
      return false;
    got += static_cast<uint32_t>(n);
  }
  return true;
}

// Moves forward by a seek where the source allows one and otherwise reads the bytes away in pieces
// of up to 4096. The seek takes a signed distance, so a count above its range is refused rather
// than turned into a step backwards.
bool clDecoder_DSD::SkipBytes(uint64_t count) {
  if (count == 0)
    return true;
  if (Source.Seekable) {
    if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return false;
    return Source.Seek(static_cast<int64_t>(count), XFile::kFromCurrent);
  }
  uint8_t scratch[4096];
  while (count > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, sizeof scratch));
    if (!ReadExact(scratch, n))
      return false;
    count -= n;
  }
  return true;
}

// False means that an error line has been written. A file that ends early or holds a damaged chunk
// size gives true with DataFound still false, and Open then reports the missing data chunk. On
// success the source stands at the first audio byte, from which Open takes DataStart.
bool clDecoder_DSD::ParseDSF(const wchar_t* fn, uint32_t flags) {
  uint8_t header[28];
  // Open has already consumed the first four bytes. They are put back in front so that the offsets
  // below count from the start of the file: 4 for the header size, 20 for the metadata offset.
  std::memcpy(header, "DSD ", 4);
  if (!ReadExact(header + 4, 24)) {
    NStdReport::Error(L"Error reading Riff Chunk", Report, fn);
    return false;
  }
  const uint64_t headerSize = Le64(header + 4);
  const uint64_t metadataOffset = Le64(header + 20);
  // A header longer than the 28 bytes read is skipped to its even end: a stated size of 31 becomes
  // 32 and skips 4. A size below 29 leaves nothing to skip, and one above the upper bound is taken
  // as damaged, so parsing goes on right behind the 28 bytes.
  const uint64_t evenHeader = headerSize + (headerSize & 1);
  if (evenHeader >= 29 && evenHeader <= 1000000027ull && !SkipBytes(evenHeader - 28)) {
    NStdReport::Error(L"Error reading Riff Chunk", Report, fn);
    return false;
  }
  // The tag lies elsewhere in the file, so it can be read just from a source that can jump there
  // and back. An offset of 0 means no tag, and one at or behind the end of the file is passed over
  // without failing the open.
  if ((flags & (STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps)) != 0 && Source.Seekable &&
      metadataOffset != 0 && metadataOffset <= static_cast<uint64_t>(INT64_MAX) &&
      static_cast<int64_t>(metadataOffset) < Source.GetSize()) {
    // The tag runs to the end of the file at most; a tag that states more is read as far
    // as the file goes.
    const int64_t position = Source.Tell();
    const uint64_t inside = static_cast<uint64_t>(Source.GetSize()) - metadataOffset;
    const uint64_t measured = clEmbeddedID3v2::MeasuredSize(Source.Fd, metadataOffset);
    if (clEmbeddedID3v2::Read(Source.Fd, metadataOffset, std::max(measured, inside), inside, Overrides, true,
                              IDTags))
      TagKinds = IDTags.ExtractTag(L"TagVersion");
    // Back to the chunk behind the header, where the loop below expects the source to stand.
    Source.Seek(position, 0);
  }

  bool haveFormat = false;
  for (;;) {
    uint8_t chunk[12];
    if (!ReadExact(chunk, sizeof chunk))
      return true;
    // A DSF chunk size includes its own 12-byte header, unlike a DSDIFF one. Sizes below 12 have
    // to go before the subtraction, which would otherwise wrap round to a huge payload. A stated
    // size of 52 leaves the 40 bytes that the format chunk needs.
    const uint64_t size = Le64(chunk + 4);
    if (size > kMaxDSFPayload + 12 || size < 12)
      return true;
    const uint64_t payload = size + (size & 1) - 12;
    if (payload > kMaxDSFPayload)
      return true;
    if (IdIs(chunk, "fmt ") && payload >= 40) {
      uint8_t fmt[40];
      if (!ReadExact(fmt, sizeof fmt))
        return true;
      if (Le32(fmt + 4) != 0) {
        NStdReport::Error(L"Error Only format id: 0 (raw) supported", Report, fn);
        return false;
      }
      if (Le32(fmt + 20) != 1) {
        NStdReport::Error(L"Error Only 1 bits per sample supported", Report, fn);
        return false;
      }
      const uint32_t channels = Le32(fmt + 12);
      // Clamped and not just cut to 16 bits: 65538 channels would otherwise turn into 2 and pass
      // CheckStreamFormat, while 65535 is refused there.
      Channels = static_cast<uint16_t>(std::min<uint32_t>(channels, 0xFFFF));
      DSDRate = Le32(fmt + 16);
      // Samples of one channel: the data chunk is padded to whole blocks behind them.
      StatedSamples = Le64(fmt + 24);
      DSFBlockPerChannel = Le32(fmt + 32);
      haveFormat = true;
      if (!SkipBytes(payload - 40))
        return true;
    } else if (IdIs(chunk, "data")) {
      // Without the format chunk the block size and sample count are unknown and the blocks could
      // not be told apart, so a data chunk that comes first is an error here.
      if (!haveFormat) {
        NStdReport::Error(L"Error DSF format chunk missing", Report, fn);
        return false;
      }
      DataSize = payload;
      DataFound = true;
      return true;
    } else if (!SkipBytes(payload)) {
      return true;
    }
  }
}

// Reads big-endian chunks whose sizes leave out the 12-byte header and are padded to an even
// length. As in ParseDSF, false means that an error was reported, and true without DataFound means
// that the parser ran out of usable chunks.
bool clDecoder_DSD::ParseDSDIFF(const wchar_t* fn, const uint8_t (&magic)[4]) {
  uint8_t form[16];
  std::memcpy(form, magic, 4);
  if (!ReadExact(form + 4, 12)) {
    NStdReport::Error(L"Error reading Format Chunk", Report, fn);
    return false;
  }
  if (!IdIs(form, "FRM8") || !IdIs(form + 12, "DSD ")) {
    NStdReport::Error(L"Error Format Chunk Invalid", Report, fn);
    return false;
  }
  // The form size counts the 4-byte form type just read, so that comes off first. What is left is
  // the budget for the chunks, and each one's header and padded size are taken from it.
  const uint64_t formSize = Be64(form + 4);
  // Every size below is compared as an unsigned 64-bit number: a size with its top bit
  // set is a damaged size, never a negative one that would pass a bound.
  uint64_t formLeft = formSize >= 4 ? formSize - 4 : 0;
  while (formLeft > 12) {
    uint8_t chunk[12];
    if (!ReadExact(chunk, sizeof chunk))
      return true;
    formLeft -= 12;
    const uint64_t size = Be64(chunk + 4);
    // The unpadded size is checked before it is rounded up: 2^64 - 1 is odd and would round to 0,
    // passing as an empty chunk.
    if (size > formLeft)
      return true;
    const uint64_t padded = size + (size & 1);
    if (padded > formLeft)
      return true;
    formLeft -= padded;
    // The audio chunk ends the search at once, so rate and channel count have to come from a PROP
    // chunk in front of it. Where none gave them, the values Open set beforehand stand. DataSize
    // takes the unpadded size, since a pad byte is no audio.
    if (IdIs(chunk, "DSD ")) {
      DataSize = size;
      DataFound = true;
      return true;
    }
    if (!IdIs(chunk, "PROP") || padded < 4) {
      if (!SkipBytes(padded))
        return true;
      continue;
    }
    uint8_t propertyType[4];
    if (!ReadExact(propertyType, sizeof propertyType))
      return true;
    uint64_t propLeft = padded - 4;
    // The same budget scheme one level down. A local chunk that claims more than is left ends this
    // inner loop but not the parsing, because the end of the PROP chunk is still known.
    while (propLeft > 12) {
      uint8_t local[12];
      if (!ReadExact(local, sizeof local))
        return true;
      propLeft -= 12;
      const uint64_t localSize = Be64(local + 4);
      if (localSize > propLeft)
        break;
      const uint64_t localPadded = localSize + (localSize & 1);
      if (localPadded > propLeft)
        break;
      propLeft -= localPadded;
      // What is still unread of this local chunk. A branch that reads some of it lowers skip by as
      // much: a CHNL chunk of 10 bytes gives 2 for the count and leaves 8 to pass over.
      uint64_t skip = localPadded;
      if (IdIs(local, "FS  ") && localPadded >= 4) {
        uint8_t rate[4];
        if (!ReadExact(rate, sizeof rate))
          return true;
        DSDRate = Be32(rate);
        skip -= 4;
      } else if (IdIs(local, "CHNL") && localPadded >= 2) {
        uint8_t count[2];
        if (!ReadExact(count, sizeof count))
          return true;
        Channels = static_cast<uint16_t>(count[0] << 8 | count[1]);
        skip -= 2;
      } else if (IdIs(local, "CMPR") && localPadded >= 4) {
        uint8_t type[4];
        if (!ReadExact(type, sizeof type))
          return true;
        // The rest of the decoder treats the data as plain one-bit samples, so any other
        // compression type is refused.
        if (!IdIs(type, "DSD ")) {
          NStdReport::Error(L"DSD is not uncompressed, cannot decode", Report, fn);
          return false;
        }
        skip -= 4;
      }
      if (!SkipBytes(skip))
        return true;
    }
    // Passes over what the loop left, be it a short tail or the remainder behind a damaged local
    // chunk. This keeps the source in step with formLeft, which has already been charged for the
    // whole PROP chunk.
    if (!SkipBytes(propLeft))
      return true;
  }
  return true;
}

// Has to run before BytesPerChannelInFile, SetUpPCM and the buffer allocation, which take these
// figures as given.
bool clDecoder_DSD::CheckStreamFormat(const wchar_t* fn) {
  // A count or rate of 0 would divide by zero in every length and block calculation;
  // a block larger than the working buffers would overrun them.
  if (Channels == 0) {
    NStdReport::Error(L"Error the file gives a channel count of 0.", Report, fn);
    return false;
  }
  if (Channels > kMaxChannels) {
    // Reading fewer channels than the data interleaves would mix them up.
    NStdReport::Error((XStr(L"Error ") + XStr2Number::Int_Str(Channels) +
                       L" channels; the DSD decoder reads at most 32.").p,
                      Report, fn);
    return false;
  }
  // Below the lowest rate a tiny file could claim hours of audio; above the highest the
  // decimated byte rate no longer fits the format record.
  if (DSDRate < kMinDSDRate || DSDRate > kMaxDSDRate) {
    NStdReport::Error((XStr(L"Error the file gives a DSD rate of ") + XStr2Number::Int64_Str(DSDRate) +
                       L" Hz; 64000 to 90316800 Hz are read.").p,
                      Report, fn);
    return false;
  }
  // A DSF block is read whole, and FilterOutput has room for kMaxBlockPerChannel samples, one for
  // each DSD byte of a channel. DSDIFF states no block size and is read in pieces of up to that
  // constant, so it needs no such test.
  if (IsDSF && (DSFBlockPerChannel == 0 || DSFBlockPerChannel > kMaxBlockPerChannel)) {
    NStdReport::Error((XStr(L"Error DSF block size per channel of ") + XStr2Number::Int64_Str(DSFBlockPerChannel) +
                       L" bytes; 1 to 16384 are supported.").p,
                      Report, fn);
    return false;
  }
  return true;
}

// Prepares the way from DSD to PCM. The filter turns eight one-bit samples into one 24-bit sample,
// so 2822400 Hz arrives at the converter as 352800 Hz. Needs StatedSamples and AudioBytes to be
// final, since TotalFrames comes from the smaller of the two lengths.
bool clDecoder_DSD::SetUpPCM(const wchar_t* fn) {
  DecimatedFormat.SetPCM(Channels, DSDRate / 8, 24);
  const uint32_t outputRate =
      OutputRateForSetting(XRegistry::GetDWORD(L"DSDDownSample1", kHive, kCodecOptionsKey));
  const uint64_t samples = std::min<uint64_t>(StatedSamples, static_cast<uint64_t>(AudioBytes) * 8);
  // Scales the length to the output rate: 28224000 samples at a DSD rate of 2822400 and 96000 Hz
  // output give 960000 frames. The product is formed in 128 bits before the division, so it cannot
  // overflow.
  TotalFrames = ClampToInt64(static_cast<unsigned __int128>(samples) * outputRate / DSDRate);
  OutputFormat.SetPCM(Channels, outputRate, 24);
  // From a DSD rate of 22579200 upwards the reduction is done in two steps by way of 192000 Hz.
  // For an output of 44100 Hz the single ratio of 64 to 1 becomes 14.7 to 1 followed by about 4.35
  // to 1.
  HasIntermediate = DecimatedFormat.GetSampleRate() >= 2822400 && outputRate <= 192000;
  const clWaveFormat* finalSource = &DecimatedFormat;
  const clWaveFormat* failedTarget = nullptr;
  if (HasIntermediate) {
    IntermediateFormat.SetPCM(Channels, 192000, 24);
    if (!FirstConverter.Begin(DecimatedFormat, IntermediateFormat, nullptr, false))
      failedTarget = &IntermediateFormat;
    finalSource = &IntermediateFormat;
  }
  // The second stage starts from the format the first one delivers, so it is not set up when the
  // first has failed.
  if (failedTarget == nullptr && !FinalConverter.Begin(*finalSource, OutputFormat, nullptr, false))
    failedTarget = &OutputFormat;
  if (failedTarget != nullptr) {
    NStdReport::Error((XStr(L"Error Converting from '") + DecimatedFormat.Dump() + L"' to '" + failedTarget->Dump() +
                       L"'").p,
                      Report, fn);
    return false;
  }
  return true;
}

// The order matters: the parser finds the audio, the checks make the divisions possible, the real
// length is worked out, and the output mode then fixes OutputFormat, on which the reserve and the
// answers in request depend. Returns 1 on success and 0 after a failure.
int clDecoder_DSD::Open(STDecoderOpen* request) {
  const wchar_t* const fn = L"Open";
  if (request == nullptr)
    return 0;
  NStdReport::TraceIn(Report, fn);
  // Clears what an earlier opening left behind. DoPMode is not among these, because a mode forced
  // through Set has to survive until it is used below; a mode taken from the registry stays as
  // well.
  CurrentFrame = 0;
  TotalFrames = 0;
  DataSize = 0;
  StatedSamples = 0;
  AudioBytes = ChannelBytesDone = ChannelBytesLeft = 0;
  CutShortReported = false;
  DataFound = false;
  IDTags.Tags.DeleteAll();
  TagKinds = L"";
  if ((request->Flags & STDecoderOpen::ExternalPackets) != 0) {
    NStdReport::Error(L"Error cannot decode external-packet data.", Report, fn);
    return 0;
  }
  const wchar_t* name = request->FileName;
  NStdReport::Debug((XStr(L"Opening file '") + (name ? name : L"") + L"' for read access: ").p, Report, fn, false);
  if (name == nullptr || *name == 0 || !Source.Open(name, 0)) {
    NStdReport::Error(XPath::OpenErrorText(name).p, Report, fn);
    return 0;
  }
  NStdReport::Debug(L"Opened", Report, fn, true);
  // Stand for a DSDIFF file that gives no rate or channel count. A DSF format chunk overwrites
  // both.
  DSDRate = 2822400;
  Channels = 2;

  uint8_t magic[4];
  if (!ReadExact(magic, sizeof magic)) {
    NStdReport::Error(L"Error reading Format Chunk", Report, fn);
    return 0;
  }
  // The first four bytes tell the containers apart: a DSF file starts with "DSD ", and everything
  // else goes to the DSDIFF parser, which insists on "FRM8".
  IsDSF = IdIs(magic, "DSD ");
  if (!(IsDSF ? ParseDSF(fn, request->Flags) : ParseDSDIFF(fn, magic)))
    return 0;
  if (!DataFound) {
    NStdReport::Error(L"Cannot find DSD data chunk", Report, fn);
    return 0;
  }
  DataStart = static_cast<uint64_t>(std::max<int64_t>(Source.Tell(), 0));
  if (!CheckStreamFormat(fn))
    return 0;
  // What the header states against what the file holds: a data size beyond the end of
  // the file (a cut-off download, a damaged size) promises audio that is not there. The
  // audio that is there is decoded, and its end is reported as cut short.
  uint64_t available = DataSize;
  // A source that cannot seek has no size to compare with, so there the stated size stands and a
  // shortfall shows up during reading.
  if (Source.Seekable) {
    const int64_t fileSize = Source.GetSize();
    available = std::min<uint64_t>(DataSize, fileSize > static_cast<int64_t>(DataStart) ? fileSize - DataStart : 0);
  }
  // Works from the size the header states, not from what is available, so that StatedSamples keeps
  // the promised length for CheckStatedLength to compare with. The factor of 8 turns bytes into
  // one-bit samples and stops at the largest value instead of wrapping.
  const uint64_t chunkBytes = BytesPerChannelInFile(DataSize);
  const uint64_t chunkSamples = chunkBytes > UINT64_MAX / 8 ? UINT64_MAX : chunkBytes * 8;
  // A DSF sample count of 0 (not written) or beyond the data chunk: the chunk decides.
  if (!IsDSF || StatedSamples == 0 || StatedSamples > chunkSamples)
    StatedSamples = chunkSamples;
  // Samples are rounded up to whole bytes, as 2822401 samples need 352801 bytes, and then held to
  // what the file has for a channel. From the next line on DataSize is the amount present, which
  // bounds reads and seeks.
  AudioBytes = std::min<uint64_t>((StatedSamples + 7) / 8, BytesPerChannelInFile(available));
  DataSize = available;

  // 0 means undecided, 1 DoP and 2 PCM. A forced mode is already nonzero and so wins over the
  // registry, where 1 is the second choice that Get lists and other values mean PCM.
  if (DoPMode == 0)
    DoPMode = XRegistry::GetDWORD(L"DSDProcessing", kHive, kCodecOptionsKey) == 1 ? 1 : 2;
  if (DoPMode == 1) {
    // A DoP frame carries two DSD bytes of each channel, that is 16 samples. The frame rate is
    // therefore a sixteenth of the DSD rate: 176400 for 2822400 and 352800 for 5644800.
    TotalFrames = ClampToInt64(AudioBytes / 2);
    const bool dsd128 = DSDRate >= kDSD128Low && DSDRate <= kDSD128High;
    if (!dsd128 && !(DSDRate >= kDSD64Low && DSDRate <= kDSD64High)) {
      NStdReport::Error(L"DSD256 is not supported for DoP embed", Report, fn);
      return 0;
    }
    DecimatedFormat.SetPCM(Channels, dsd128 ? 352800 : 176400, 24);
    OutputFormat = DecimatedFormat;
    HasIntermediate = false;
  } else if (!SetUpPCM(fn)) {
    return 0;
  }

  BytesLeft = ClampToInt64(DataSize);
  ChannelBytesLeft = AudioBytes;
  // One read covers all channels: for DSF exactly one group of blocks, for DSDIFF the largest
  // piece FilterOutput can take from each channel.
  ReadBlockSize = Channels * (IsDSF ? DSFBlockPerChannel : kMaxBlockPerChannel);
  if (FilterOutput == nullptr)
    FilterOutput = new (std::nothrow) float[kMaxBlockPerChannel];
  // FilterOutput has a constant size and is kept when a file is opened again, while the other
  // buffers depend on the channel count and block size. DecimatedBuffer is three times as large as
  // a read because a DSD byte becomes one 3-byte sample.
  if (FilterOutput == nullptr || !ReadBuffer.Alloc(ReadBlockSize) || !ScratchBuffer.Alloc(ReadBlockSize) ||
      !DecimatedBuffer.Alloc(static_cast<uint64_t>(ReadBlockSize) * 3)) {
    NStdReport::Error(L"Error allocating internal buffer", Report, fn);
    return 0;
  }

  const uint32_t flags = request->Flags;
  if ((flags & STDecoderOpen::FillAudioProps) != 0) {
    // The request receives pointers into the members PropertyBlob and, further down, TagBlob. They
    // belong to the decoder and hold until the next opening rebuilds them, so the caller must not
    // free them.
    const XMemBuffer* properties = FillAudioProps();
    request->Properties = properties->data;
    request->PropertiesSize = static_cast<uint32_t>(properties->used);
  }
  if ((flags & STDecoderOpen::ReadIDTags) != 0) {
    TagBlob.Free();
    if (IDTags.Count() != 0 && IDTags.ToRawData(TagBlob)) {
      request->Tags = TagBlob.data;
      request->TagsSize = static_cast<uint32_t>(TagBlob.used);
    } else {
      request->Tags = nullptr;
      request->TagsSize = 0;
    }
  }
  if ((flags & (STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo)) != 0)
    FillAudioInfo(request->AudioInfo);

  if ((flags & STDecoderOpen::PrepareToDecodeAudio) != 0) {
    NStdReport::Debug(L"Creating Decode Buffer: ", Report, fn, false);
    uint64_t reserve;
    if (DoPMode == 1) {
      reserve = static_cast<uint64_t>(Channels) * kDoPBytesPerChannel;
    } else {
      // Half a second of output, for example 288000 bytes for stereo at 96000 Hz. This is a
      // starting size and no limit, as AppendOutput enlarges the block when a conversion gives
      // more.
      const int64_t halfSecond = OutputFormat.MsToBytes(500);
      reserve = halfSecond > 32767 ? static_cast<uint64_t>(halfSecond)
                                   : static_cast<uint64_t>(OutputFormat.AlignToBlock(32768));
    }
    if (!OutputBlock.Alloc(reserve)) {
      NStdReport::Error(L"Error allocating memory.", Report, fn);
      return 0;
    }
    NStdReport::Debug(L"Created", Report, fn, true);
    // Position 0 counts from RangeStart, so this moves to the start of the range. Without a range
    // the source already stands at the first audio byte.
    if (RangeStart != 0)
      SetPosition(0);
  }
  NStdReport::TraceOut(Report, fn);
  return 1;
}

// Closes the source but keeps the buffers, filters and texts. DecodeBlock and SetPosition test
// whether the source is open and return 0 from here on.
int clDecoder_DSD::Close(STEncoderBegin*) {
  NStdReport::TraceIn(Report, L"Close");
  Source.Close();
  return 1;
}

// Describes the decoded audio, not the file: FileSize is the output in bytes, 3 for each channel
// of a frame. The length is taken from DSD samples and so does not depend on the chosen output
// rate. Needs OutputFormat and TotalFrames, hence its place late in Open.
void clDecoder_DSD::FillAudioInfo(STkVAudioInfo& info) {
  const wchar_t* const fn = L"FillAudioInfo";
  NStdReport::TraceIn(Report, fn);
  // The target structure is longer than the tWAVEFORMATEX copied into it, so it is cleared first
  // to leave the remaining fields at 0.
  std::memset(&info.WFXEx, 0, sizeof info.WFXEx);
  std::memcpy(&info.WFXEx, OutputFormat.Get(), sizeof(tWAVEFORMATEX));
  info.bps = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8,
                                                     std::numeric_limits<int32_t>::max()));
  const uint64_t samples = std::min<uint64_t>(StatedSamples, static_cast<uint64_t>(AudioBytes) * 8);
  info.Lengthmsec = ClampToInt64(static_cast<unsigned __int128>(samples) * 1000u / DSDRate);
  info.FileSize = ClampToInt64(static_cast<unsigned __int128>(TotalFrames) * Channels * 3);
  if (NStdReport::IsOpen(Report.hFileDebug)) {
    const XStr line = XStr(L"Audio Length: ") + XStr2Number::Int64_Str(info.Lengthmsec) + L" mili-seconds  " +
                      XStr2Number::Int64_Str(info.FileSize) + L" bytes  " +
                      XStr2Number::Int64_Str(info.bps / 1000) + L" kbps";
    NStdReport::Debug(line.p, Report, fn, true);
  }
  NStdReport::TraceOut(Report, fn);
}

// Builds the property list in PropertyBlob and returns a pointer to that member, which the next
// call replaces. It has to follow the choice of DoPMode and TotalFrames in Open, because both are
// written into the list.
const XMemBuffer* clDecoder_DSD::FillAudioProps() {
  NTag properties;
  properties.AddTag(L"Audio Quality", L"Perfect (Lossless)");
  const XStr count = XFormat::UInt64Grouped(static_cast<uint64_t>(TotalFrames));
  properties.AddTag(L"Sample Count", count.p);
  NStdReport::Debug(count.p, Report, L"FillAudioProps", true, L"\tSample Count: ");
  properties.AddTag(L"Gapless", L"Yes");
  if (TagKinds.Length() > 0)
    properties.AddTag(L"ID Tag", TagKinds.p);
  XStr contains;
  XStr typeName, description;
  if (IDTags.GetAlbumArt(1, typeName, description) != nullptr)
    contains = L"Album Art";
  if (TagKinds.Length() > 0) {
    if (!contains.IsEmpty())
      contains += L", ";
    contains += XStr(L"ID Tag [") + TagKinds + L"]";
  }
  if (!contains.IsEmpty())
    properties.AddTag(L"Contains", contains.p);
  // The number is the rate as a whole multiple of 44100, so 5644800 Hz reads "DSD128   5.6448
  // MHz".
  const XStr type = XStr::PrintFStatic(L"DSD%d   %.4f MHz", static_cast<int>(DSDRate / 44100),
                                       static_cast<double>(DSDRate) / 1000000.0);
  properties.AddTag(L"DSD Type", type.p);
  properties.AddTag(L"DSD Passthrough", DoPMode == 1 ? L"Yes" : L"No");
  PropertyBlob.Free();
  properties.ToRawData(PropertyBlob);
  return &PropertyBlob;
}

// How many audio bytes one channel gets out of a run of file bytes. DSDIFF interleaves single
// bytes, so an incomplete last set is dropped by the division.
uint64_t clDecoder_DSD::BytesPerChannelInFile(uint64_t available) const {
  if (!IsDSF)
    return available / Channels;
  // DSF: blocks of each channel in turn; of a block group cut off in the file, every
  // channel has what the first channel has, the later channels' missing bytes being
  // silence. A file cut inside its first group (many channels, a short download) so
  // still gives the audio that is there.
  const uint64_t group = static_cast<uint64_t>(DSFBlockPerChannel) * Channels;
  // With blocks of 4096 and two channels a group is 8192 bytes. Of 20000 bytes two groups are
  // whole, giving 8192 per channel, and the rest of 3616 lies in the first channel's block, which
  // makes 11808.
  const uint64_t rest = available % group;
  return available / group * DSFBlockPerChannel + std::min<uint64_t>(rest, DSFBlockPerChannel);
}

// Fills ReadBuffer with one byte of each channel in turn, most significant bit first, for either
// container, and returns the bytes per channel. last is set together with the final bytes, or with
// a result of 0 when none were left; it is not cleared here, so the caller has to start it at
// false.
uint32_t clDecoder_DSD::ReadAudioBlock(bool& last) {
  const uint32_t per = IsDSF ? DSFBlockPerChannel : kMaxBlockPerChannel;
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(per, ChannelBytesLeft));
  if (wanted == 0) {
    last = true;
    return 0;
  }
  // DSF is read in whole block groups (the last one holds padding behind the audio);
  // DSDIFF just as far as the audio goes.
  const uint32_t n = static_cast<uint32_t>(
      std::min<int64_t>(IsDSF ? ReadBlockSize : static_cast<int64_t>(wanted) * Channels, std::max<int64_t>(BytesLeft, 0)));
  // DSF blocks have to be rearranged and go through ScratchBuffer first. DSDIFF bytes already have
  // the wanted layout and are read straight into place.
  uint8_t* target = IsDSF ? ScratchBuffer.data : ReadBuffer.data;
  uint32_t got = 0;
  while (got < n) {
    const int32_t r = Source.Read(target + got, n - got);
    if (r <= 0)
      break;
    got += static_cast<uint32_t>(r);
  }
  // The two counters differ in unit: BytesLeft counts raw file bytes, padding included, while
  // ChannelBytesLeft counts audio bytes of one channel.
  BytesLeft -= got;
  uint32_t valid = 0;
  if (IsDSF) {
    // Blocks of each channel in turn, least significant bit first, become one byte
    // of each channel in turn, most significant bit first. In a group cut off in the
    // file the first channel's bytes count; what a later channel lacks is silence.
    constexpr uint8_t kSilence = 0x69;  // the DSD idle pattern, most significant bit first
    // With blocks of 4096, two channels and 5000 bytes read, the first channel is complete and
    // sets valid to 4096. The second has 904 bytes of its own, and the other 3192 are filled with
    // the idle pattern.
    valid = std::min(wanted, std::min(got, per));
    for (uint32_t c = 0; c < Channels; ++c) {
      const size_t start = static_cast<size_t>(c) * per;
      const uint8_t* from = ScratchBuffer.data + start;
      const uint32_t have = got > start ? static_cast<uint32_t>(std::min<size_t>(got - start, valid)) : 0u;
      for (uint32_t b = 0; b < valid; ++b)
        ReadBuffer.data[static_cast<size_t>(b) * Channels + c] = b < have ? DSDToPCMFilter::Reverse(from[b]) : kSilence;
    }
  } else {
    valid = got / Channels;
  }
  ChannelBytesLeft -= valid;
  ChannelBytesDone += valid;
  // A read that came short (the file changed under us) ends the audio there.
  if (valid < wanted) {
    // Shrinking AudioBytes to what was delivered lets CheckStatedLength see the shortage and keeps
    // later seeks inside the audio that was found.
    AudioBytes = ChannelBytesDone;
    ChannelBytesLeft = 0;
  }
  if (ChannelBytesLeft == 0)
    last = true;
  return valid;
}

// Reports at most once per opening that the file holds less than it states. For 28224000 stated
// samples and 3175200 bytes per channel at 2822400 Hz, 25401600 samples were there, so 1000 of
// 10000 milliseconds are missing.
void clDecoder_DSD::CheckStatedLength() {
  if (CutShortReported)
    return;
  // AudioBytes is rounded up to whole bytes and can stand for up to 7 samples more than stated.
  // The minimum keeps the subtraction below from wrapping.
  const uint64_t decoded = std::min<uint64_t>(AudioBytes * 8, StatedSamples);
  if (decoded >= StatedSamples)
    return;
  CutShortReported = true;
  NStdReport::StreamCutShort(
      Report, ClampToInt64(static_cast<unsigned __int128>(StatedSamples - decoded) * 1000u / DSDRate),
      ClampToInt64(static_cast<unsigned __int128>(StatedSamples) * 1000u / DSDRate), L"DecodeBlock");
}

// Hands out OutputBlock itself and not a copy, so the data holds until the next block is decoded.
// An empty block gets a null pointer. Lengthmsec is the duration of this block, not of the file.
void clDecoder_DSD::FinishBlock(STAudioBlock& block, uint32_t outputLength) {
  block.Data = outputLength > 0 ? OutputBlock.data : nullptr;
  block.DataLen = outputLength;
  std::memset(&block.Info.WFXEx, 0, sizeof block.Info.WFXEx);
  std::memcpy(&block.Info.WFXEx, OutputFormat.Get(), sizeof(tWAVEFORMATEX));
  block.Info.bps = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(OutputFormat.GetAvgBytesPerSec()) * 8,
                                                           std::numeric_limits<int32_t>::max()));
  block.Info.Lengthmsec = OutputFormat.BytesToMs(outputLength);
}

// Wraps the DSD bytes unchanged in 24-bit samples, without filter or converter. The position is
// taken before reading, so it names the start of the block, counted from RangeStart.
bool clDecoder_DSD::DecodeDoP(STAudioBlock& block) {
  block.LastBlock = 0;
  block.Position = OutputFormat.BytesToMs((CurrentFrame - RangeStart) * OutputFormat.GetBlockAlign());
  bool last = false;
  const uint32_t perChannel = ReadAudioBlock(last);
  if (last) {
    block.LastBlock = 1;
    CheckStatedLength();
  }
  // Two bytes of a channel fill one sample, so 7 bytes give 3 frames and the odd last byte gives
  // none.
  const uint32_t pairs = perChannel / 2;
  const uint64_t needed = static_cast<uint64_t>(pairs) * Channels * 3;
  if (OutputBlock.size < needed && !OutputBlock.Alloc(needed)) {
    NStdReport::Error(L"Error allocating memory.", Report, L"DecodeBlock");
    return false;
  }
  uint8_t* out = OutputBlock.data;
  const uint8_t* dsd = ReadBuffer.data;
  for (uint32_t k = 0; k < pairs; ++k) {
    // The marker tells a DoP receiver that these samples carry DSD; it alternates
    // with every frame over the whole stream.
    const uint8_t marker = DoPMarkerOdd ? 0xFA : 0x05;
    DoPMarkerOdd = !DoPMarkerOdd;
    // Samples are little-endian: the later DSD byte goes lowest, the earlier one above it and the
    // marker on top. Read from the high bit down, the 16 DSD bits are then in the order of time.
    for (uint32_t c = 0; c < Channels; ++c) {
      *out++ = dsd[(2 * static_cast<size_t>(k) + 1) * Channels + c];
      *out++ = dsd[2 * static_cast<size_t>(k) * Channels + c];
      *out++ = marker;
    }
  }
  const uint32_t length = static_cast<uint32_t>(out - OutputBlock.data);
  CurrentFrame += length / (3u * Channels);
  FinishBlock(block, length);
  return true;
}

// Adds converted audio behind what the block already holds and enlarges the block when needed. An
// empty result counts as success, since a converter may hold back its first input; the loop in
// DecodePCM then reads on.
bool clDecoder_DSD::AppendOutput(const clAudioBuffer& converted, uint32_t& outputLength) {
  const uint32_t bytes = converted.used;
  if (bytes == 0)
    return true;
  const uint64_t needed = static_cast<uint64_t>(outputLength) + bytes;
  if (needed > OutputBlock.size && !OutputBlock.Alloc(needed, true)) {
    NStdReport::Error(L"Error allocating memory.", Report, L"DecodeBlock");
    return false;
  }
  std::memcpy(OutputBlock.data + outputLength, converted.data, bytes);
  outputLength += bytes;
  return true;
}

// Reads, filters and converts until there is some output or the audio ends, and then cuts the
// result to the decode range. Returns false after an error; reaching the end is a success with
// LastBlock set, possibly without data.
bool clDecoder_DSD::DecodePCM(STAudioBlock& block) {
  const wchar_t* const fn = L"DecodeBlock";
  block.LastBlock = 0;
  const uint32_t frameBytes = OutputFormat.GetBlockAlign();
  block.Position = OutputFormat.BytesToMs((CurrentFrame - RangeStart) * frameBytes);
  // A range end of -1 or one at or behind the end of the audio leaves TotalFrames as the limit.
  const int64_t endFrame = RangeEnd != -1 && RangeEnd < TotalFrames ? RangeEnd : TotalFrames;
  int64_t remaining = endFrame - CurrentFrame;
  uint32_t outputLength = 0;
  if (remaining <= 0) {
    block.LastBlock = 1;
    // Missing audio is reported just when the end of the audio was reached. Stopping at a range
    // end before it says nothing about the file being short.
    if (endFrame == TotalFrames)
      CheckStatedLength();
    FinishBlock(block, 0);
    return true;
  }
  bool last = false;
  // A pass can give no output while a converter still collects input, and an empty block would
  // tell the caller nothing. A read of 0 bytes with last set still goes through the converters,
  // which are told there that the input has ended.
  while (!last && outputLength == 0) {
    // Every byte inside the stated length is audio, whatever its value (a run of zero
    // bytes is a signal at full negative scale like any other); the padding of a DSF
    // file's last block lies behind that length and is never decoded.
    const uint32_t perChannel = ReadAudioBlock(last);
    const uint8_t* dsd = ReadBuffer.data;
    uint8_t* decimated = DecimatedBuffer.data;
    for (uint32_t c = 0; c < Channels; ++c) {
      // Each channel has its own filter, whose history joins one block to the next. The bit order
      // flag is false because ReadAudioBlock has already turned DSF bytes round.
      DSDToPCMFilter::Translate(Filters[c], perChannel, dsd + c, Channels, false, FilterOutput, 1);
      for (uint32_t i = 0; i < perChannel; ++i) {
        // Scales to 24 bits and rounds halves away from zero: 0.5 becomes 4194304.5 and is cut to
        // 4194304. Full scale of 1.0 would be 8388608, one too many, so the limits are applied
        // before the cast, which is undefined for a double out of the integer's range.
        double v = static_cast<double>(FilterOutput[i]) * 8388608.0;
        v = v >= 0 ? v + 0.5 : v - 0.5;
        int32_t s = v >= 8388607.0 ? 8388607 : v <= -8388608.0 ? -8388608 : static_cast<int32_t>(v);
        // The channels are filtered one after another but stored interleaved, so sample i of
        // channel c goes to place i x Channels + c, 3 bytes wide and lowest byte first.
        uint8_t* p = decimated + (static_cast<size_t>(i) * Channels + c) * 3;
        p[0] = static_cast<uint8_t>(s);
        p[1] = static_cast<uint8_t>(s >> 8);
        p[2] = static_cast<uint8_t>(s >> 16);
      }
    }
    const clAudioBuffer source(decimated, perChannel * Channels * 3, DecimatedFormat, true);
    bool converted;
    const clAudioBuffer* result;
    if (HasIntermediate) {
      // The output of the first stage is the input of the second, and both get the last flag.
      // Either way the result ends up in FinalConverter.
      converted = FirstConverter.Convert(source, IntermediateFormat, true, last, nullptr, false) &&
                  FinalConverter.Convert(FirstConverter.output, OutputFormat, true, last, nullptr, false);
    } else {
      converted = FinalConverter.Convert(source, OutputFormat, true, last, nullptr, false);
    }
    result = &FinalConverter.output;
    if (!converted) {
      NStdReport::Error(L"Error converting the decoded DSD audio.", Report, fn);
      return false;
    }
    if (!AppendOutput(*result, outputLength))
      return false;
  }
  const int64_t frames = outputLength / frameBytes;
  CurrentFrame += frames;
  remaining -= frames;
  // The converter knows nothing of the range. With 100 frames wanted and 160 delivered, remaining
  // is -60, so 60 frames are cut from the end and CurrentFrame is set to the limit. The next call
  // then finds nothing left and returns the closing block.
  if (remaining < 0) {
    outputLength -= static_cast<uint32_t>(-remaining) * frameBytes;
    CurrentFrame = endFrame;
  }
  if (last) {
    block.LastBlock = 1;
    CheckStatedLength();
  }
  FinishBlock(block, outputLength);
  return true;
}

// Without a prepared ReadBuffer no opening got as far as decoding, so the call gives 0. DataLen is
// cleared first, so a failed decode leaves no stale length behind.
int clDecoder_DSD::DecodeBlock(STAudioBlock* block, double) {
  if (block == nullptr || !Source.IsOpen() || ReadBuffer.data == nullptr)
    return 0;
  block->DataLen = 0;
  return (DoPMode == 1 ? DecodeDoP(*block) : DecodePCM(*block)) ? 1 : 0;
}

// Takes a frame of the output, counted from RangeStart, and moves to the nearest place at or
// before it where reading can start. Needs a completed Open, because the rates, DataStart and
// AudioBytes are used as they stand.
int clDecoder_DSD::SetPosition(int64_t frame) {
  if (!Source.IsOpen() || ReadBuffer.data == nullptr)
    return 0;
  int64_t target = std::clamp<int64_t>(RangeStart + frame, 0, TotalFrames);
  // Output frames to DSD bytes of one channel: DoP carries two per frame; PCM runs at
  // the output rate over DSD rate / 8 bytes a second.
  const uint64_t decimatedRate = DSDRate / 8;
  const uint64_t outputRate = OutputFormat.GetSampleRate();
  uint64_t perChannel = DoPMode == 1 ? static_cast<uint64_t>(target) * 2
                                     : static_cast<uint64_t>(static_cast<unsigned __int128>(target) * decimatedRate /
                                                             outputRate);
  // Reads start on whole blocks: a DSF channel block, or an even byte count for DoP.
  const uint64_t step = IsDSF ? DSFBlockPerChannel : (DoPMode == 1 ? 2 : 1);
  // In a DSF file with blocks of 4096 that byte is rounded down to 352256, since ReadAudioBlock
  // expects to start at the first channel's block. For two channels the offset is then 704512.
  perChannel -= perChannel % step;
  uint64_t offset = perChannel * Channels;
  // The target can lie behind the data, which Open has cut down to what the file holds. The offset
  // then falls back to the last whole step within it.
  if (offset > DataSize)
    offset = DataSize - DataSize % (step * Channels);
  if (!Source.Seek(static_cast<int64_t>(DataStart + offset), XFile::kFromStart))
    return 0;
  BytesLeft = ClampToInt64(DataSize - offset);
  const uint64_t alignedChannelBytes = offset / Channels;
  ChannelBytesDone = std::min(alignedChannelBytes, AudioBytes);
  ChannelBytesLeft = AudioBytes - ChannelBytesDone;
  // Computed back from the place reached, not from the one asked for. In the example above it
  // becomes 95851 instead of 96000, so the block positions reported afterwards match the audio.
  CurrentFrame = DoPMode == 1 ? static_cast<int64_t>(alignedChannelBytes / 2)
                              : ClampToInt64(static_cast<unsigned __int128>(alignedChannelBytes) * outputRate /
                                             decimatedRate);
  if (CurrentFrame > TotalFrames)
    CurrentFrame = TotalFrames;
  // The resampler's history belongs to the old place in the stream.
  FirstConverter.Reset();
  FinalConverter.Reset();
  return 1;
}

namespace {

// Reads the 28-byte "DSD " header of an open DSF file; false when it is not one.
bool ReadDSFHeader(XFile& file, uint8_t (&header)[28]) {
  return file.Read(header, sizeof header, XFile::kFromStart) == static_cast<int32_t>(sizeof header) &&
         IdIs(header, "DSD ");
}

// Where the audio of a DSF file ends: behind the "fmt " and "data" chunks that follow
// the header. A tag written or cut anywhere before it would destroy audio. 0 when the
// chunks cannot be read.
uint64_t DSFAudioEnd(XFile& file, uint64_t fileSize) {
  // The chunks start behind the 28-byte header. With a format chunk of 52 bytes and a data chunk
  // of 8204, both sizes including their headers, the audio ends at 8284.
  uint64_t at = 28;
  for (int i = 0; i < 2; ++i) {
    uint8_t chunk[12];
    // The position is compared with the file size before the subtraction, which could otherwise
    // wrap. A chunk reaching beyond the file also gives 0, and LocateDSFTag then refuses to change
    // the file.
    if (at > fileSize || fileSize - at < sizeof chunk || !file.Seek(static_cast<int64_t>(at), 0) ||
        file.Read(chunk, sizeof chunk) != static_cast<int32_t>(sizeof chunk))
      return 0;
    const uint64_t size = Le64(chunk + 4);
    if (size < 12 || size > fileSize - at)
      return 0;
    at += size;
    if (IdIs(chunk, "data"))
      return at;
  }
  return 0;
}

// The tag of an open DSF file: its offset (the metadata offset, or the end of the file
// when there is none) and the bytes it takes there. False, with an error line, when the
// metadata offset points anywhere but behind the audio.
bool LocateDSFTag(XFile& file, const uint8_t (&header)[28], uint64_t& offset, uint64_t& length,
                  const STNStdReport& report, const wchar_t* fn) {
  bool failed = false;
  const int64_t size = file.GetSize(&failed);
  if (failed || size < 0) {
    NStdReport::Error(L"Error reading the file size.", report, fn);
    return false;
  }
  const uint64_t fileSize = static_cast<uint64_t>(size);
  const uint64_t metadataOffset = Le64(header + 20);
  // Without a tag the place for a new one is the end of the file, and length stays 0, so the later
  // replacement is a pure insertion.
  offset = metadataOffset == 0 ? fileSize : metadataOffset;
  length = 0;
  // A failure to find the end of the audio is treated like a wrong offset, because without it
  // nothing shows that the tag place lies clear of the samples.
  const uint64_t audioEnd = DSFAudioEnd(file, fileSize);
  if (audioEnd == 0 || offset < audioEnd || offset > fileSize) {
    NStdReport::Error(L"Error the metadata offset of the DSF file does not point behind its audio.", report, fn);
    return false;
  }
  if (offset < fileSize) {
    const uint64_t measured = clEmbeddedID3v2::MeasuredSize(file.Fd, offset);
    if (measured == 0) {
      NStdReport::Error(L"Error the metadata offset of the DSF file does not point at an ID3v2 tag.", report, fn);
      return false;
    }
    // A tag that states more than the file holds ends with the file.
    length = std::min(measured, fileSize - offset);
  }
  return true;
}

// Puts tag (empty: no tag) in place of the length bytes at offset and rewrites the header
// with the new file size and metadata offset, all or nothing.
bool ReplaceDSFTag(XFile& file, uint8_t (&header)[28], uint64_t offset, uint64_t length,
                   const std::vector<uint8_t>& tag, const STNStdReport& report, const wchar_t* fn) {
  bool failed = false;
  const int64_t size = file.GetSize(&failed);
  if (failed || size < 0)
    return false;
  // For a file of 1000000 bytes whose tag grows from 2000 to 3000 bytes, the header gets 1001000.
  // Bytes behind the old tag are not part of the replaced stretch and count on unchanged.
  const uint64_t newSize = static_cast<uint64_t>(size) - length + tag.size();
  // The caller's copy of the header is changed and goes along as a patch in the same operation as
  // the tag, so size, offset and tag belong together on disk. Without a tag the offset becomes 0,
  // which readers take as none.
  PutLe64(header + 12, newSize);
  PutLe64(header + 20, tag.empty() ? 0 : offset);
  clFileSplice::Patch patch;
  patch.Offset = 0;
  patch.Bytes = header;
  patch.Size = sizeof header;
  if (!clFileSplice::Replace(file.Fd, offset, offset + length, tag.data(), tag.size(), patch)) {
    NStdReport::Error(L"Error writing the ID3v2 tag of the DSF file, the file is unchanged.", report, fn);
    return false;
  }
  return true;
}

}  // namespace

// Writes tags to DSF files and returns true without a change for other files and for an empty tag
// list. False means bad arguments or a failure. The steps that can fail on their input, namely
// locating, reading and building, come before the one that changes the file.
bool clDecoder_DSD::WriteIDTags(const wchar_t* path, const void* blob, int64_t size) {
  const wchar_t* const fn = L"WriteIDTags";
  NStdReport::TraceIn(Report, fn);
  if (path == nullptr || *path == 0 || blob == nullptr || size <= 0)
    return false;
  NTag tags;
  tags.FromRawData(blob, size);
  // Hidden tags other than the kinds named here are dropped before counting, so a list of nothing
  // else leaves the file as it is.
  tags.DeleteHiddenTags(NTag::KeepCDTOC | NTag::KeepAlbumArt | NTag::KeepCRC);
  if (tags.Count() == 0)
    return true;
  NStdReport::Debug((XStr(L"Opening file '") + path + L"' for write access: ").p, Report, fn, false);
  XFile file;
  if (!file.OpenUpdateMedia(path)) {
    NStdReport::Error(XPath::OpenErrorText(path).p, Report, fn);
    return false;
  }
  NStdReport::Debug(L"Opened", Report, fn, true);
  uint8_t magic[4];
  bool failed = false;
  const int32_t got = file.Read(magic, 4, XFile::kFromStart, &failed);
  // A file that could not be read is no DSDIFF file, which carries no tags of ours.
  if (failed) {
    NStdReport::Error(L"Error reading the file, its tags were not written.", Report, fn);
    return false;
  }
  if (got != 4 || !IdIs(magic, "DSD "))
    return true;
  uint8_t header[28];
  if (!ReadDSFHeader(file, header)) {
    NStdReport::Error(L"Error reading the DSF header, the tags were not written.", Report, fn);
    return false;
  }
  uint64_t offset = 0;
  uint64_t length = 0;
  if (!LocateDSFTag(file, header, offset, length, Report, fn))
    return false;
  // Render takes the old tag's bytes along with the new tags, so they have to be read before the
  // replacement. oldTag stays empty when the file has no tag, and null is passed then.
  std::vector<uint8_t> oldTag;
  if (length != 0 && !clEmbeddedID3v2::ReadBytes(file.Fd, offset, length, oldTag)) {
    NStdReport::Error(L"Error reading the ID3v2 tag of the DSF file.", Report, fn);
    return false;
  }
  static const wchar_t* const kOptions[] = {L"ID3v2EncodeUni", nullptr};
  std::vector<uint8_t> tag;
  if (!clEmbeddedID3v2::Render(tags, false, oldTag.empty() ? nullptr : oldTag.data(), oldTag.size(), Overrides, 1,
                               kOptions, tag)) {
    NStdReport::Error(L"Error the ID3v2 tag of the DSF file could not be built.", Report, fn);
    return false;
  }
  // A tag without a frame is no tag: none is added, and one there goes.
  if (tag.empty() && length == 0)
    return true;
  if (!ReplaceDSFTag(file, header, offset, length, tag, Report, fn))
    return false;
  NStdReport::TraceOut(Report, fn);
  return true;
}

// Removes the named tags, or the whole ID3v2 tag when names is null or empty. A file that is not
// DSF gives 1 without a change, while a DSF file without a tag gives 0.
int clDecoder_DSD::DeleteATag(const wchar_t* path, const wchar_t* names) {
  const wchar_t* const fn = L"DeleteATag";
  NStdReport::TraceIn(Report, fn);
  const bool removeAll = names == nullptr || *names == 0;
  XFile file;
  if (path == nullptr || *path == 0 || !file.OpenUpdateMedia(path)) {
    NStdReport::Error(XPath::OpenErrorText(path).p, Report, fn);
    return 0;
  }
  uint8_t magic[4];
  bool failed = false;
  const int32_t got = file.Read(magic, 4, XFile::kFromStart, &failed);
  if (failed) {
    NStdReport::Error(L"Error reading the file, its tags were not deleted.", Report, fn);
    return 0;
  }
  if (got != 4 || !IdIs(magic, "DSD "))
    return 1;
  uint8_t header[28];
  if (!ReadDSFHeader(file, header)) {
    NStdReport::Error(L"Error reading the DSF header, the tags were not deleted.", Report, fn);
    return 0;
  }
  // Tested before LocateDSFTag, which reads an offset of 0 as the end of the file, a place to
  // insert and not a tag to remove.
  if (Le64(header + 20) == 0)
    return 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  if (!LocateDSFTag(file, header, offset, length, Report, fn))
    return 0;
  std::vector<uint8_t> tag;
  if (!removeAll) {
    // The names come as texts each ended by a zero, the list ended by an empty text.
    NTag tags;
    // Each name becomes a tag with an empty text for Render. From "Title", a zero, "Artist" and
    // two zeros, the first step moves 5 + 1 characters on to "Artist", and the loop stops at the
    // second of the closing zeros.
    for (const wchar_t* next = names; *next != 0;) {
      const XStr name(next);
      tags.AddTag(name.p, L"");
      next += name.Length() + 1;
    }
    std::vector<uint8_t> oldTag;
    if (length != 0 && !clEmbeddedID3v2::ReadBytes(file.Fd, offset, length, oldTag)) {
      NStdReport::Error(L"Error reading the ID3v2 tag of the DSF file.", Report, fn);
      return 0;
    }
    if (!clEmbeddedID3v2::Render(tags, true, oldTag.empty() ? nullptr : oldTag.data(), oldTag.size(), Overrides, 1,
                                 nullptr, tag)) {
      NStdReport::Error(L"Error the ID3v2 tag of the DSF file could not be built.", Report, fn);
      return 0;
    }
  }
  // When everything is removed, tag was never filled. The old bytes are then cut out and the
  // header's metadata offset is set to 0.
  if (!ReplaceDSFTag(file, header, offset, length, tag, Report, fn))
    return 0;
  NStdReport::TraceOut(Report, fn);
  return 1;
}

// The format the module reads.
constexpr STFormatDescription kFormats_DSD[] = {
    {L"DSD", STFormatDescription::Lossless, L".dsf;.dff"},
    {nullptr, 0, nullptr},
};

// A constant at namespace scope is private to its source file unless declared extern, and other
// files could then not refer to this module record.
extern const STDecoderModule kDecoderModule_DSD = MakeDecoderModule<clDecoder_DSD>(L"DSD-sacd", kFormats_DSD);
