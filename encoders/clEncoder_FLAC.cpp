/*
 * Encodes PCM audio into a FLAC file through libFLAC's stream encoder. BeginConversion checks the
 * source format, opens the output, configures the encoder from the chosen level and hands over the
 * metadata blocks that precede the audio; EncodeBlock splits interleaved samples into one 32-bit
 * buffer per channel; EndConversion finishes the stream, closes the file and optionally verifies
 * it. libFLAC does its file work through callbacks into the object, and a failed write is recorded
 * there so that the next report names the disk reason instead of the encoder state. With no
 * encoder in Lib, the two later calls return 0.
 */
#include "encoders/clEncoder_FLAC.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "decoders/FLACFunctions.h"
#include "encoders/EncoderConventions.h"
#include "encoders/clVerify.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"

namespace {

// The streamable subset, which BeginConversion switches on, allows no larger block than this at
// sample rates up to 48 kHz.
constexpr uint32_t kBlockSize = 4608;
// One conversion step: the channel buffers hold this many frames.
constexpr uint32_t kStepFrames = 262144;
// Also sizes the layout table and the pointer array in EncodeBlock, so BeginConversion must reject
// larger counts before either is indexed.
constexpr uint32_t kMaxChannels = 8;
// The largest length a FLAC metadata block can state (24 bits).
constexpr uint64_t kMaxBlockLength = 16777215;
// The largest PADDING block libFLAC can write: its bit writer holds at most 2^24 bytes,
// the 4-byte block header included; a longer block stops the encoder at its start.
constexpr uint64_t kMaxPaddingBlock = (1u << 24) - 4;
// A seek table must fit one metadata block: 18 bytes a point.
constexpr uint64_t kMaxSeekPoints = kMaxBlockLength / 18;

constexpr const wchar_t* kPaddingValue = L"FLACPadding";
constexpr const wchar_t* kPaddingHive = L"HKCU";
constexpr const wchar_t* kPaddingKey = L"Software\\Lindqvar\\Kavora\\CodecOptions";

// The row number is the compression level. The last figure is the expected size in 474ths of the
// PCM size: level 5 has 311, about 66 percent.
constexpr clEncoder_FLAC::STLevel kLevels[9] = {
    {false, false, 0, false, 2, 2, 348},  {true, true, 0, false, 2, 2, 331},   {true, false, 0, false, 0, 3, 329},
    {false, false, 6, false, 3, 3, 328},  {true, true, 8, false, 3, 3, 312},   {true, false, 8, false, 3, 3, 311},
    {true, false, 8, false, 0, 4, 310},   {true, false, 8, true, 0, 6, 309},   {true, false, 12, true, 0, 6, 309},
};

struct STPaddingChoice {
  uint32_t Bytes;
  const wchar_t* Name;
};
// The setting stores an index into this table, not a byte count. Entry 0 is the fallback, which is
// why 4 KB stands before 1 KB.
constexpr STPaddingChoice kPaddingChoices[9] = {
    {4096, L"4 KB"},    {1024, L"1 KB"},    {8192, L"8 KB"},     {16384, L"16 KB"},   {32768, L"32 KB"},
    {65536, L"64 KB"},  {131072, L"128 KB"}, {262144, L"256 KB"}, {524288, L"512 KB"},
};

// The speaker layout FLAC assigns to each channel count, as a WAVE channel mask.
constexpr uint32_t kFLACLayouts[kMaxChannels + 1] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};

// Takes UTF-8 text from libFLAC or an exception; null becomes an empty string.
XStr Narrow(const char* text) {
  return XStr::FromUTF8(text != nullptr ? text : "");
}

// Bytes one sample takes in a block: the container of the sample width.
uint32_t ContainerBytes(uint32_t bits) {
  // Rounds up to whole bytes, so 20 bits take 3. A width of 0 still gives 1, because EncodeBlock
  // divides by the result.
  return std::max<uint32_t>(1, (bits + 7) / 8);
}

FLAC__StreamEncoderWriteStatus WriteCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                             uint32_t, uint32_t, void* client) {
  auto* self = static_cast<clEncoder_FLAC*>(client);
  size_t done = 0;
  while (done < bytes) {
    // Write is given a 32-bit length, so a larger buffer goes out in pieces of at most 1 GiB and
    // the cast loses nothing.
    const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes - done, 1u << 30));
    if (!self->Output.Write(buffer + done, chunk)) {
      // The reason is fetched straight after the failed write, before another call can change
      // errno, and a later failure does not replace it.
      if (self->WriteFailure.IsEmpty())
        self->WriteFailure = XPath::ErrnoText();
      self->WriteFailed = true;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    done += chunk;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus SeekCallback(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  auto* self = static_cast<clEncoder_FLAC*>(client);
  // The offset is unsigned but Seek is given a signed one; without this test a huge offset would
  // turn negative. A failure here does not set WriteFailed, so it is reported through the encoder
  // state.
  if (offset > static_cast<FLAC__uint64>(std::numeric_limits<int64_t>::max()) ||
      !self->Output.Seek(static_cast<int64_t>(offset), 0))
    return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus TellCallback(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  auto* self = static_cast<clEncoder_FLAC*>(client);
  const int64_t position = self->Output.Tell();
  // A negative position has to be caught before the cast, which would turn it into a huge
  // valid-looking offset.
  if (position < 0)
    return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(position);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// libFLAC rewrites STREAMINFO and the seek table itself through seek and write.
void MetadataCallback(const FLAC__StreamEncoder*, const FLAC__StreamMetadata*, void*) {}

}  // namespace

// What the encoder hands libFLAC and must keep alive until libFLAC is done with it.
struct clEncoder_FLAC::STLib {
  FLAC__StreamEncoder* Encoder = nullptr;
  FLAC__StreamMetadata* SeekTable = nullptr;
  FLAC__StreamMetadata* Layout = nullptr;
  std::vector<FLAC__StreamMetadata*> Padding;
  // The list handed to libFLAC, in the order the blocks go into the file. It owns nothing: its
  // entries are the objects held by the three members above, so DeleteMetadata only clears it.
  std::vector<FLAC__StreamMetadata*> Blocks;

  void DeleteEncoder() {
    if (Encoder != nullptr)
      FLAC__stream_encoder_delete(Encoder);
    Encoder = nullptr;
  }
  void DeleteMetadata() {
    if (SeekTable != nullptr)
      FLAC__metadata_object_delete(SeekTable);
    SeekTable = nullptr;
    if (Layout != nullptr)
      FLAC__metadata_object_delete(Layout);
    Layout = nullptr;
    for (FLAC__StreamMetadata* block : Padding)
      FLAC__metadata_object_delete(block);
    Padding.clear();
    Blocks.clear();
  }
  // The encoder goes first because it still refers to the metadata objects.
  ~STLib() {
    DeleteEncoder();
    DeleteMetadata();
  }
};

clEncoder_FLAC::clEncoder_FLAC(const STNStdReport& report) : Report(report), Lib(std::make_unique<STLib>()) {}

clEncoder_FLAC::~clEncoder_FLAC() {
  // An encoder still running here belongs to a conversion that never ended: it is
  // dropped without finishing, and the half-written file is the engine's to remove.
  Lib.reset();
  Output.Close();
}

// A level outside 0 to 8 gets the row of level 5, so the index stays within the table.
const clEncoder_FLAC::STLevel& clEncoder_FLAC::LevelRow(int level) {
  return kLevels[level >= 0 && level <= 8 ? level : 5];
}

// The lowest level named wins: with both level 3 and level 8 in the settings the result is 3. One
// of the tested levels also overrides "uncompressed". When "uncompressed" does apply, the returned
// 5 still supplies the remaining encoder parameters.
int clEncoder_FLAC::ChooseLevel(const XListElementValue& settings, bool& uncompressed) {
  // Level 5 is the default and is never looked for, so naming it changes nothing.
  static constexpr int kTested[] = {0, 1, 2, 3, 4, 6, 7, 8};
  for (int level : kTested) {
    const XStr name = XStr(L"compression-level-") + XStr2Number::Int64_Str(level);
    if (settings.Exists(name.p, true)) {
      uncompressed = false;
      return level;
    }
  }
  uncompressed = settings.Exists(L"uncompressed", true);
  return 5;
}

int64_t clEncoder_FLAC::EstimateSize(const wchar_t* settings, int64_t lengthMs, const tWAVEFORMATEX* format) {
  if (format == nullptr || lengthMs <= 0)
    return 0;
  clWaveFormat pcm(format);
  pcm.SetFormat(kWaveFormatPCM);
  // The 128-bit product cannot overflow, however long the track. Ten seconds at 176400 bytes per
  // second are 1764000 bytes, and level 5 makes that 1764000 * 311 / 474 = 1157392.
  const __int128 pcmBytes = static_cast<__int128>(lengthMs) * pcm.GetAvgBytesPerSec() / 1000;
  const XListElementValue list(settings != nullptr ? settings : L"", 1);
  bool uncompressed = false;
  const int level = ChooseLevel(list, uncompressed);
  const __int128 estimate = uncompressed ? pcmBytes : pcmBytes * LevelRow(level).SizeFactor / 474;
  return estimate > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                        : static_cast<int64_t>(estimate);
}

// Returns the mask to be written as a comment, or 0 when none is needed or the mask does not name
// exactly one speaker per channel. Three channels with mask 0xB have three bits set but differ
// from FLAC's 0x7, so 0xB is returned; stereo with 0x3 gives 0.
uint32_t clEncoder_FLAC::LayoutComment(const clWaveFormat& format) {
  const uint32_t channels = format.GetChannels();
  // Only the bits that name speakers; 0x80000000 says that none are named.
  const uint32_t mask = format.GetChannelMask() & 0x3FFFFu;
  if (channels == 0 || channels > kMaxChannels || static_cast<uint32_t>(std::popcount(mask)) != channels ||
      mask == kFLACLayouts[channels])
    return 0;
  return mask;
}

uint32_t clEncoder_FLAC::PaddingSetting() {
  const int64_t index = XRegistry::GetDWORD(kPaddingValue, kPaddingHive, kPaddingKey);
  // An index outside 1 to 8 falls back to the 4 KB entry.
  return kPaddingChoices[index >= 1 && index <= 8 ? index : 0].Bytes;
}

// Null outside 0 to 8 makes Get answer 0, so a caller can count the choices up until that happens.
const wchar_t* clEncoder_FLAC::PaddingChoiceName(int index) {
  return index >= 0 && index <= 8 ? kPaddingChoices[index].Name : nullptr;
}

uint64_t clEncoder_FLAC::PaddingNeed(const void* tags, uint32_t tagsSize) {
  // A fixed reserve that is kept even when there are no tags.
  uint64_t need = 2048;
  if (tags == nullptr || tagsSize == 0)
    return need;
  NTag collection;
  collection.FromRawData(tags, tagsSize);
  for (int64_t i = 0; i < collection.Count(); ++i) {
    STInternalTag* item = collection.GetAt(i);
    if (item == nullptr)
      continue;
    const char* name = item->Name.GetUTF8();
    const uint64_t nameBytes = name != nullptr ? std::strlen(name) : 0;
    const char* value = item->Value.GetUTF8();
    const uint64_t valueBytes = value != nullptr ? std::strlen(value) : 0;
    // Lengths are UTF-8 bytes, not characters, and binary data such as a picture counts in full. A
    // 5-byte name with a 10-byte value and no data adds 3 + 5 + 10 + 0 + 1 = 19.
    need += 3 + nameBytes + valueBytes + item->Data.used + 1;
  }
  return need;
}

// Converts the announced length to samples: 2500 ms at 44100 Hz give 110250. When the length is
// missing or shorter than one sample, twenty minutes are assumed, 52920000 samples at that rate.
// EndConversion compares the real count with this figure.
uint64_t clEncoder_FLAC::ExpectedSamples(int64_t lengthMs, uint32_t sampleRate) {
  const __int128 product = static_cast<__int128>(lengthMs) * sampleRate;
  if (lengthMs >= 1 && product > 999)
    return static_cast<uint64_t>(std::min<__int128>(product / 1000, std::numeric_limits<uint64_t>::max()));
  return static_cast<uint64_t>(sampleRate) * 1200;
}

int clEncoder_FLAC::Get(const wchar_t* key, STModuleValue* value) {
  using namespace EncoderConventions;
  if (value == nullptr)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (EncoderConventions::KeyIs(key, EncoderConventions::kSettingNames))
    return EncoderConventions::AnswerSettingNames(
        value, L"compression-level-0 compression-level-1 compression-level-2 compression-level-3 "
               L"compression-level-4 compression-level-5 compression-level-6 compression-level-7 "
               L"compression-level-8 uncompressed verify");
  if (KeyIs(key, kExtension)) {
    ExtensionText = L".flac";
    return AnswerExtension(value, ExtensionText.p);
  }
  if (KeyIs(key, kEstimatedFileSize))
    return AnswerEstimate(value, EstimateSize(SettingsText(value), value->InValue,
                                              static_cast<const tWAVEFORMATEX*>(value->Data)));
  if (KeyIs(key, kOptions)) {
    // There is one option, at index 0, with the padding sizes as its choices.
    if (value->Index != 0 || PaddingChoiceName(value->Choice) == nullptr)
      return 0;
    // The caller receives bare pointers into these members, which is why the texts are not locals;
    // the next request for an option choice overwrites them.
    OptionLabel = L"FLAC IDTag Padding";
    OptionKey = L"CodecOptions\\FLACPadding";
    OptionChoice = PaddingChoiceName(value->Choice);
    value->Text1 = OptionLabel.p;
    value->Text2 = OptionKey.p;
    value->Text3 = OptionChoice.p;
    return 1;
  }
  return 0;
}

int clEncoder_FLAC::Set(const wchar_t*, STModuleValue*) {
  return 0;
}

// Must run while Lib->Encoder still exists, because the encoder state is read from it.
void clEncoder_FLAC::ReportInitFailure(int status) {
  const wchar_t* const fn = L"BeginConversion";
  if (WriteFailed) {
    NStdReport::Error((XStr(L"Unable to write to file '") + OutputPath + L"', reason: " + WriteFailure).p, Report, fn);
    return;
  }
  NStdReport::Error((XStr(L"Destination file: ") + OutputPath).p, Report, fn);
  NStdReport::Error((XStr(L"WFX: ") + SourceFormat.Dump()).p, Report, fn);
  XStr line = XStr(L"Error initializing FLAC encoder (") + Narrow(FLAC__StreamEncoderInitStatusString[status]);
  if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
    line += XStr(L",") + Narrow(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(Lib->Encoder)]);
  line += L").";
  NStdReport::Error(line.p, Report, fn);
}

void clEncoder_FLAC::ReportProcessFailure() {
  const wchar_t* const fn = L"EncodeBlock";
  if (WriteFailed)
    NStdReport::Error((XStr(L"Unable to write to file '") + OutputPath + L"', reason: " + WriteFailure).p, Report, fn);
  else
    NStdReport::Error((XStr(L"FLAC encoder reported '") +
                       Narrow(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(Lib->Encoder)]) + L"'.")
                          .p,
                      Report, fn);
}

int clEncoder_FLAC::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  if (EncoderConventions::RejectMemoryOutput(Report, begin))
    return 0;
  EncoderConventions::TraceConverting(Report, *begin);
  // The object may be used again, so leftovers of an earlier conversion go first. Until a new
  // encoder is created below, each early return leaves Lib->Encoder null, and EncodeBlock and
  // EndConversion then do nothing with the stream.
  Lib->DeleteEncoder();
  Lib->DeleteMetadata();
  Output.Close();
  WriteFailed = false;
  WriteFailure = L"";
  EncodedCount = 0;

  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);
  const uint32_t channels = SourceFormat.GetChannels();
  if (channels < 1 || channels > kMaxChannels) {
    NStdReport::Error(L"Error input channel count more than FLAC can handle.", Report, fn);
    return 0;
  }
  if (SourceFormat.GetFormatTag() != kWaveFormatPCM) {
    NStdReport::Error(L"Error FLAC accepts only PCM audio source.", Report, fn);
    return 0;
  }
  if (SourceFormat.GetBitsPerSample() > 32) {
    NStdReport::Error(L"Error FLAC limited to maximum 32 bits per sample", Report, fn);
    return 0;
  }
  // Read before ReduceExtensible changes the format, because the speaker mask belongs to the
  // extensible record.
  const uint32_t layoutMask = LayoutComment(SourceFormat);
  SourceFormat.ReduceExtensible();
  std::string missing;
  // The library has to be loaded before the first libFLAC call below. Doing it before the output
  // is opened also means that a missing library does not empty an existing file.
  if (!FLACFunctions::Load(&missing)) {
    NStdReport::Error(XStr::FromUTF8(missing.c_str()).p, Report, fn);
    return 0;
  }
  OutputPath = begin->OutFile;
  if (!Output.Open(OutputPath.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways)) {
    NStdReport::Error((XStr(L"Error unable to open File '") + OutputPath + L"' for writing.").p, Report, fn);
    return 0;
  }

  const XListElementValue settings(begin->EncoderSettings != nullptr ? begin->EncoderSettings : L"", 1);
  bool uncompressed = false;
  const int level = ChooseLevel(settings, uncompressed);
  NStdReport::Debug((XStr(L"FLAC Compression Level: ") +
                     (uncompressed ? XStr(L"Uncompressed") : XStr2Number::Int64_Str(level)))
                        .p,
                    Report, fn, true);
  // This asks for a check of the finished file in EndConversion; libFLAC's own verify mode is not
  // switched on.
  Verify = settings.Exists(L"verify", true);

  Lib->Encoder = FLAC__stream_encoder_new();
  if (Lib->Encoder == nullptr) {
    NStdReport::Error(L"Error creating FLAC encoder.", Report, fn);
    return 0;
  }
  FLAC__StreamEncoder* const encoder = Lib->Encoder;
  const STLevel& row = LevelRow(level);
  const bool stereo = channels == 2;
  const uint32_t rate = SourceFormat.GetSampleRate();
  FLAC__stream_encoder_set_streamable_subset(encoder, true);
  // Mid/side coding works on a left and right pair, so the level's choice counts only for two
  // channels.
  FLAC__stream_encoder_set_do_mid_side_stereo(encoder, stereo && row.MidSide);
  FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, stereo && row.LooseMidSide);
  FLAC__stream_encoder_set_channels(encoder, channels);
  FLAC__stream_encoder_set_bits_per_sample(encoder, SourceFormat.GetBitsPerSample());
  FLAC__stream_encoder_set_sample_rate(encoder, rate);
  FLAC__stream_encoder_set_blocksize(encoder, kBlockSize);
  FLAC__stream_encoder_set_max_lpc_order(encoder, uncompressed ? 0 : row.MaxLPCOrder);
  // Zero leaves the choice of coefficient precision to libFLAC.
  FLAC__stream_encoder_set_qlp_coeff_precision(encoder, 0);
  FLAC__stream_encoder_set_do_qlp_coeff_prec_search(encoder, false);
  FLAC__stream_encoder_set_do_escape_coding(encoder, false);
  FLAC__stream_encoder_set_do_exhaustive_model_search(encoder, row.ExhaustiveModelSearch);
  FLAC__stream_encoder_set_min_residual_partition_order(encoder, row.MinPartitionOrder);
  FLAC__stream_encoder_set_max_residual_partition_order(encoder, row.MaxPartitionOrder);
  FLAC__stream_encoder_set_rice_parameter_search_dist(encoder, 0);
  // Zero means unknown. The real total gets into STREAMINFO when the stream is finished, so a
  // wrong announced length does no harm there.
  FLAC__stream_encoder_set_total_samples_estimate(encoder, 0);
  // Together with the LPC order of 0 set above, this leaves only verbatim subframes, which store
  // the samples without prediction.
  if (uncompressed) {
    FLAC__stream_encoder_disable_constant_subframes(encoder, true);
    FLAC__stream_encoder_disable_fixed_subframes(encoder, true);
  }

  // Seek points every ten seconds over the announced length; libFLAC fills them in as it
  // writes the frames. A length too long for one SEEKTABLE block gets the points that fit.
  ExpectedCount = ExpectedSamples(begin->AudioInfo->Lengthmsec, rate);
  Lib->SeekTable = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
  if (Lib->SeekTable == nullptr)
    throw std::bad_alloc();
  if (rate > 0) {
    const uint64_t spacing = static_cast<uint64_t>(rate) * 10;
    // The point at sample 0 counts too, so n points span n - 1 spacings. At 44100 Hz a spacing is
    // 441000 samples, and the limit of 932067 points is reached only after nearly 108 days of
    // audio.
    const uint64_t covered = std::min<uint64_t>(ExpectedCount, spacing * (kMaxSeekPoints - 1));
    if (!FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(Lib->SeekTable,
                                                                                  static_cast<uint32_t>(spacing),
                                                                                  covered))
      throw std::bad_alloc();
  }
  Lib->Blocks.push_back(Lib->SeekTable);

  // FLAC fixes one speaker layout per channel count; any other layout (2.1 after a
  // channel reduction, for one) is named by this comment, as the flac tool and FFmpeg
  // write and read it. The tag writer later keeps it beside the conversion's tags.
  if (layoutMask != 0) {
    Lib->Layout = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (Lib->Layout == nullptr)
      throw std::bad_alloc();
    char entry[64];
    std::snprintf(entry, sizeof entry, "%s=0x%04X", kLayoutCommentName, layoutMask);
    FLAC__StreamMetadata_VorbisComment_Entry comment;
    comment.length = static_cast<FLAC__uint32>(std::strlen(entry));
    comment.entry = reinterpret_cast<FLAC__byte*>(entry);
    // The last argument asks for a copy. Without it the block would take over a pointer to the
    // local buffer and later try to free it.
    if (!FLAC__metadata_object_vorbiscomment_append_comment(Lib->Layout, comment, true))
      throw std::bad_alloc();
    Lib->Blocks.push_back(Lib->Layout);
  }

  // Room for the tags the engine writes after the conversion, so that writing them does
  // not have to move the audio.
  uint64_t padding = std::max<uint64_t>(PaddingNeed(begin->Tags, begin->TagsSize), PaddingSetting());
  // The total is never zero, since PaddingNeed starts at 2048. A need beyond one block is split:
  // 20000000 bytes become blocks of 16777212 and 3222788.
  while (padding > 0) {
    const uint64_t length = std::min(padding, kMaxPaddingBlock);
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    if (block == nullptr)
      throw std::bad_alloc();
    block->length = static_cast<uint32_t>(length);
    Lib->Padding.push_back(block);
    Lib->Blocks.push_back(block);
    padding -= length;
  }
  FLAC__stream_encoder_set_metadata(encoder, Lib->Blocks.data(), static_cast<uint32_t>(Lib->Blocks.size()));

  // This call already writes the stream marker and the metadata blocks, so the output must be open
  // and the failure flags reset by now. The last argument comes back to the callbacks as their
  // client pointer.
  const FLAC__StreamEncoderInitStatus status =
      FLAC__stream_encoder_init_stream(encoder, WriteCallback, SeekCallback, TellCallback, MetadataCallback, this);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // Report first, then delete: afterwards the null encoder makes later EncodeBlock and
    // EndConversion calls return 0.
    ReportInitFailure(status);
    Lib->DeleteEncoder();
    Output.Close();
    return 0;
  }
  // EncodeBlock writes up to kStepFrames values per channel without checking the size, so it
  // depends on this.
  for (uint32_t c = 0; c < channels; ++c)
    Channels[c].resize(kStepFrames);
  EncodedCount = 0;
  return 1;
}

int clEncoder_FLAC::EncodeBlock(STAudioBlock* block) {
  if (block == nullptr || Lib->Encoder == nullptr)
    return 0;
  const uint32_t channels = std::max<uint32_t>(1, SourceFormat.GetChannels());
  const uint32_t bits = SourceFormat.GetBitsPerSample();
  // For 20-bit audio the container is 3 bytes and the shift below is 24 - 20 = 4; for 16-bit audio
  // it is 2 bytes and the shift is 0.
  const uint32_t bytesPerSample = ContainerBytes(bits);
  // Samples narrower than their container sit in its top bits.
  const uint32_t shift = bytesPerSample * 8 - std::min<uint32_t>(std::max<uint32_t>(bits, 1), bytesPerSample * 8);
  const uint8_t* data = static_cast<const uint8_t*>(block->Data);
  // The divisions drop an incomplete last frame: 4411 bytes of 16-bit stereo give 1102 frames, and
  // 3 bytes are ignored. A block without data still reaches the last-block step at the end.
  uint64_t frames = data != nullptr ? (block->DataLen / channels) / bytesPerSample : 0;
  int32_t* pointers[kMaxChannels];
  for (uint32_t c = 0; c < channels; ++c)
    pointers[c] = Channels[c].data();

  // A block may hold more frames than the buffers: 300000 frames go to libFLAC as 262144 and then
  // 37856. The read pointer runs on while the buffers are refilled from their start.
  while (frames > 0) {
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(frames, kStepFrames));
    for (uint32_t f = 0; f < step; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        int32_t value = 0;
        switch (bytesPerSample) {
          case 1:
            // 8-bit PCM is unsigned with silence at 128, so 0 becomes -128 and 255 becomes 127.
            value = static_cast<int32_t>(data[0]) - 128;
            break;
          case 2:
            // The cast to 16 bits supplies the sign: bytes 00 80 give -32768.
            value = static_cast<int16_t>(data[0] | data[1] << 8);
            break;
          case 3:
            // The three bytes are placed at the top of the word so that the shift back down
            // extends the sign: FF FF FF becomes -1 and not 16777215.
            value = static_cast<int32_t>(static_cast<uint32_t>(data[0]) << 8 | static_cast<uint32_t>(data[1]) << 16 |
                                         static_cast<uint32_t>(data[2]) << 24) >>
                    8;
            break;
          default:
            value = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
            break;
        }
        // The shift keeps the sign and brings the value into the range of the bit depth declared
        // to libFLAC: 20-bit 0x7FFFF0 becomes 0x7FFFF.
        pointers[c][f] = value >> shift;
        data += bytesPerSample;
      }
    }
    if (!FLAC__stream_encoder_process(Lib->Encoder, pointers, step)) {
      ReportProcessFailure();
      return 0;
    }
    // Counted only after libFLAC has accepted the step; EndConversion uses the total to judge the
    // seek table.
    EncodedCount += step;
    frames -= step;
  }
  // FileName carries a status text here, not a name. The text lives in a member because the
  // pointer is used after this call returns.
  if (block->LastBlock != 0 && Verify) {
    ActionText = L"FLAC Encoder: Verifying Written File...";
    block->FileName = ActionText.p;
  }
  return 1;
}

int clEncoder_FLAC::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  // Set ahead of the returns below, so the caller gets an answer on failure too.
  EncoderConventions::SetTagWriteRequest(tagsWanted, true);
  if (Lib->Encoder == nullptr)
    return 0;
  // Finishing writes the last frames and then rewrites STREAMINFO (total samples, MD5)
  // and the seek table at the start of the file: a write that fails there leaves a file
  // that looks whole but is not, and no block has reported it. A failure the blocks
  // already reported (or a conversion failed before) is not reported twice.
  const bool failedBefore = WriteFailed || (begin != nullptr && begin->Failed != 0);
  const bool finished = FLAC__stream_encoder_finish(Lib->Encoder) != 0;
  if (!finished && !failedBefore) {
    if (WriteFailed)
      NStdReport::Error((XStr(L"Unable to write to file '") + OutputPath + L"', reason: " + WriteFailure).p, Report, fn);
    else
      NStdReport::Error((XStr(L"FLAC encoder reported '") +
                         Narrow(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(Lib->Encoder)]) + L"'.")
                            .p,
                        Report, fn);
  }
  // Finishing was the last step to need the callbacks, and the encoder state has been read above.
  // The file must be closed before the seek table update and the verification work on it by its
  // path.
  Lib->DeleteEncoder();
  Lib->DeleteMetadata();
  Output.Close();

  // The seek points cover only the expected length, so a stream more than a tenth longer has a
  // tail without any. With 52920000 expected, 58212000 samples are still accepted and one more
  // triggers the update. The first comparison also keeps the unsigned subtraction from wrapping.
  if (EncodedCount > ExpectedCount && (EncodedCount - ExpectedCount) * 10 > ExpectedCount) {
    try {
      UpdateSeekTable(OutputPath.p);
    } catch (const std::exception& e) {
      // An exception from the update is reported but does not change the result, since the audio
      // itself is already written.
      NStdReport::Error((XStr(L"Could not update FLAC seek table: ") + Narrow(e.what())).p, Report, fn);
    }
  }
  if (!finished && !failedBefore)
    return 0;
  if (Verify) {
    clVerify verify;
    // A failed check fails the conversion even though each frame was written without an error.
    if (verify.Verify(OutputPath.p)) {
      NStdReport::Information(L"Audio File Passed Verification", Report, fn);
    } else {
      NStdReport::Error((XStr(L"Error audio file failed verification '") + OutputPath + L"'.").p, Report, fn);
      return 0;
    }
  }
  return 1;
}

// The format the module writes.
constexpr STFormatDescription kFormat_FLAC = {L"FLAC", STFormatDescription::Lossless, L".flac"};

extern const STEncoderModule kEncoderModule_FLAC = MakeEncoderModule<clEncoder_FLAC>(&kFormat_FLAC);
