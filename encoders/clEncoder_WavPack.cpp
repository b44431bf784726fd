/*
 * Encodes audio blocks to a WavPack file, with an optional correction file beside it, through
 * libwavpack. BeginConversion opens the files, fills the configuration and stores a rebuilt WAV
 * header; EncodeBlock hashes the source bytes, widens the samples to 32-bit integers and passes
 * them on to be packed; EndConversion flushes, adds the checksum and trailing chunks, corrects the
 * sample count and settles where the correction file goes. The finished blocks come back from the
 * library through WriteBlock. Packing may run on a second thread that shares the library context,
 * so PackerDone has to return before the encoder's own thread touches that context.
 */
#include "encoders/clEncoder_WavPack.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "decoders/clDecoder_WavPack.h"
#include "encoders/EncoderConventions.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "foundation/files/XFileRewrite.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/os/XSys.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"
#include "decoders/WavPackFunctions.h"

namespace {

// The configuration's float flag of older library versions; today's take float_norm_exp
// as the sign of float data and ignore the bit, so it is set for both.
constexpr int kConfigFloatData = 0x80;

// The low byte goes first whatever the byte order of the machine: 40 becomes 28 00 00 00 in
// hexadecimal.
void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The chunk ID of a carried chunk: its first four bytes as text up to a zero byte,
// padded with zero bytes.
void PutChunkId(std::vector<uint8_t>& out, const uint8_t* id) {
  // Once a zero byte is met the flag stays set, so bytes after it are dropped too: 'a', 0, 'b',
  // 'c' goes out as 'a', 0, 0, 0.
  bool ended = false;
  for (int i = 0; i < 4; ++i) {
    ended = ended || id[i] == 0;
    out.push_back(ended ? 0 : id[i]);
  }
}

// Only the chunk's ID is lowered, so name has to be given in lower case and with four characters;
// "DATA" and "data" both match "data".
bool IdIs(const uint8_t* id, const char* name) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = id[i];
    const uint8_t lower = c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
    if (lower != static_cast<uint8_t>(name[i]))
      return false;
  }
  return true;
}

// The "_riff_1", "_riff_2", ... items of a tag blob in number order, up to the first one
// missing or too short to hold a chunk ID.
std::vector<const STInternalTag*> RiffItems(const NTag& tags) {
  // The pointers lead into tags, which must outlive the list. A gap ends it: with items 1, 2 and 4
  // only 1 and 2 are returned. Of two items with the same name the first is taken.
  std::vector<const STInternalTag*> items;
  for (int64_t number = 1;; ++number) {
    const XStr name = XStr(L"_riff_") + XStr2Number::Int64_Str(number);
    const STInternalTag* found = nullptr;
    for (int64_t i = 0; i < tags.Count() && found == nullptr; ++i) {
      const STInternalTag* item = tags.GetAt(i);
      if (item != nullptr && item->Name.Comparei(name.p) == 0)
        found = item;
    }
    // The callers read four ID bytes and subtract 4 from the size without testing again, so they
    // depend on this check.
    if (found == nullptr || found->Data.used < 4 || found->Data.data == nullptr)
      return items;
    items.push_back(found);
  }
}

// Writes ID, length and payload of one carried chunk. The item must hold at least 4 bytes, as
// RiffItems ensures, or the subtraction would wrap. The length is counted from the stored bytes:
// an item of 30 bytes gives a length field of 26.
void PutChunk(std::vector<uint8_t>& out, const STInternalTag& item) {
  const uint8_t* bytes = item.Data.data;
  const uint64_t payload = item.Data.used - 4;
  PutChunkId(out, bytes);
  PutLe32(out, static_cast<uint32_t>(std::min<uint64_t>(payload, 0xFFFFFFFFu)));
  out.insert(out.end(), bytes + 4, bytes + 4 + payload);
}

// The library's output callback; id is the STOutput given to WavpackOpenFileOutput. Zero tells the
// library that the write failed, which then surfaces as a failed pack or flush. A call with
// nothing to write counts as success.
int WriteBlock(void* id, void* data, int32_t bcount) {
  auto* output = static_cast<clEncoder_WavPack::STOutput*>(id);
  if (output == nullptr || data == nullptr || bcount <= 0)
    return 1;
  if (!output->File.Write(data, static_cast<uint32_t>(bcount)))
    return 0;
  // Only the first block's length is kept, since PatchFirstBlock later reads exactly that many
  // bytes back from the start of the file.
  if (output->FirstBlock < 0)
    output->FirstBlock = bcount;
  return 1;
}

}  // namespace

struct clEncoder_WavPack::STLib {
  // Null while no encode is open; the other methods test this before they call the library.
  WavpackContext* Context = nullptr;
  WavpackConfig Config{};
};

// Packs the blocks on a thread of its own: libwavpack's packing is nearly all of an encode's
// time, and meanwhile the calling thread fetches, hashes and converts the next block. One
// block is in the packer's hands at a time, so the blocks reach the file in their order.
struct clEncoder_WavPack::STPacker {
  std::thread Thread;
  std::mutex Lock;
  // Serves both directions, new work for the thread and finished work for the encoder, so each
  // waiter checks its own condition under Lock.
  std::condition_variable Changed;
  WavpackContext* Context = nullptr;
  // Borrowed from one of the encoder's two sample buffers, which must not be changed or resized
  // while Pending is set.
  int32_t* Samples = nullptr;
  uint32_t Frames = 0;
  // Set by Hand and cleared by Run. While it is set, the context and the samples belong to the
  // packing thread.
  bool Pending = false;
  bool Stop = false;
  // Stays set until PackerDone collects it, so a failure is not lost between two blocks.
  bool Failed = false;

  void Run() {
    std::unique_lock<std::mutex> guard(Lock);
    for (;;) {
      Changed.wait(guard, [this] { return Pending || Stop; });
      // Pending is looked at before Stop counts, so a block handed over just before the stop is
      // still packed.
      if (!Pending)
        return;
      // Packing runs without the lock. The fields can still be read here because the encoder
      // replaces them only after PackerDone has seen Pending cleared.
      guard.unlock();
      const bool packed = WavpackPackSamples(Context, Samples, Frames) != 0;
      guard.lock();
      Failed = Failed || !packed;
      Pending = false;
      Changed.notify_all();
    }
  }

  // Returns at once, without waiting for the packing. PackerDone must have returned since the
  // previous call, or the block still waiting would be overwritten.
  void Hand(int32_t* samples, uint32_t frames) {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Samples = samples;
      Frames = frames;
      Pending = true;
    }
    Changed.notify_all();
  }
};

clEncoder_WavPack::clEncoder_WavPack(const STNStdReport& report) : Report(report), Lib(std::make_unique<STLib>()) {}

// Waits until the packing thread is idle and answers whether its work succeeded, clearing the
// failure so that it is reported once. The answer concerns the block handed over earlier, not the
// one about to follow. Without a thread there is nothing to wait for and the answer is true.
bool clEncoder_WavPack::PackerDone() {
  if (!Packer)
    return true;
  std::unique_lock<std::mutex> guard(Packer->Lock);
  Packer->Changed.wait(guard, [this] { return !Packer->Pending; });
  const bool failed = Packer->Failed;
  Packer->Failed = false;
  return !failed;
}

void clEncoder_WavPack::StopPacker() {
  if (!Packer)
    return;
  // The result is dropped here, so a caller that needs to know of a failed last block calls
  // PackerDone itself first, as EndConversion does.
  PackerDone();
  {
    std::lock_guard<std::mutex> guard(Packer->Lock);
    Packer->Stop = true;
  }
  Packer->Changed.notify_all();
  // The thread uses the packer's fields until it ends, and destroying a std::thread that is still
  // joinable would terminate the program; hence the join before the reset.
  if (Packer->Thread.joinable())
    Packer->Thread.join();
  Packer.reset();
}

clEncoder_WavPack::~clEncoder_WavPack() {
  // The thread has to be gone before the context it packs into is closed, and the context before
  // the files it writes to.
  StopPacker();
  if (Lib->Context != nullptr)
    WavpackCloseFile(Lib->Context);
  Lib->Context = nullptr;
  Main.File.Close();
  Correction.File.Close();
}

// Swaps the last extension only: "x.wv" gives "x.wvc" and "x.wv.tmp.wv" gives "x.wv.tmp.wvc", the
// form EndConversion looks for.
XStr clEncoder_WavPack::CorrectionPath(const XStr& outputPath) {
  return XPath::RemoveExtension(outputPath) + L".wvc";
}

int64_t clEncoder_WavPack::EstimateSize(const wchar_t* settings, int64_t lengthMs, const tWAVEFORMATEX* format) {
  if (format == nullptr || lengthMs <= 0)
    return 0;
  const XListElementValue list(settings != nullptr ? settings : L"", 1);
  clWaveFormat pcm(format);
  // 128 bits hold the products of long lengths and high rates; the end of the method brings the
  // result into the range 0 to the largest int64_t.
  __int128 bytes = 0;
  // A bit rate without a correction file fixes the size. With one, the two files together are
  // lossless, so the estimate follows the PCM size instead.
  if (list.Exists(L"b", true) && !list.Exists(L"c", true)) {
    const int64_t kbps = XStr2Number::Str_Int64(EncoderConventions::Element(list, L"b"));
    // Bytes per second divided by 125 is kbit/s, so the estimate never exceeds the rate of the
    // source: 16-bit stereo at 44100 Hz has 176400 / 125 = 1411, and a setting of 2000 counts as
    // 1411. One minute at 320 gives 60000 * 320 * 125 / 1000 = 2400000 bytes.
    const int64_t rate = std::min<int64_t>(pcm.GetAvgBytesPerSec() / 125, kbps);
    bytes = static_cast<__int128>(lengthMs) * rate * 125 / 1000;
  } else {
    pcm.SetFormat(kWaveFormatPCM);
    const __int128 pcmBytes = static_cast<__int128>(lengthMs) * pcm.GetAvgBytesPerSec() / 1000;
    // The estimate is a fixed share of the PCM size, whatever the audio holds. One minute of
    // 16-bit stereo at 44100 Hz is 10584000 bytes, and 311 / 474 of that is 6944354.
    const int k = list.Exists(L"f", true) ? 319 : list.Exists(L"h", true) ? 303 : 311;
    bytes = pcmBytes * k / 474;
  }
  if (bytes < 0)
    return 0;
  return bytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                     : static_cast<int64_t>(bytes);
}

int clEncoder_WavPack::Get(const wchar_t* key, STModuleValue* value) {
  using namespace EncoderConventions;
  if (value == nullptr)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (EncoderConventions::KeyIs(key, EncoderConventions::kSettingNames))
    return EncoderConventions::AnswerSettingNames(value, L"b c f h hh verify");
  if (KeyIs(key, kExtension)) {
    ExtensionText = L".wv";
    return AnswerExtension(value, ExtensionText.p);
  }
  if (KeyIs(key, kNeedHQAudio)) {
    const XListElementValue list(SettingsText(value), 1);
    // Answers 1 only for a lossy encode, by the same test EstimateSize uses: a bit rate without a
    // correction file.
    return list.Exists(L"b", true) && !list.Exists(L"c", true) ? 1 : 0;
  }
  if (KeyIs(key, kEstimatedFileSize))
    return AnswerEstimate(value, EstimateSize(SettingsText(value), value->InValue,
                                              static_cast<const tWAVEFORMATEX*>(value->Data)));
  return 0;
}

int clEncoder_WavPack::Set(const wchar_t*, STModuleValue*) {
  return 0;
}

// Rebuilds the WAV header up to the start of the audio. Carried chunks that stood before "data"
// keep their order, but the format chunk is written from the format really encoded. With the items
// "fmt ", "bext", "data", "LIST" the header gets "fmt ", "bext" and an empty "data"; "LIST" is
// left to BuildTrailer.
void clEncoder_WavPack::BuildHeader(const void* tags, uint32_t tagsSize, const clWaveFormat& format,
                                    std::vector<uint8_t>& header) {
  header.clear();
  const uint8_t riff[] = {'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E'};
  header.insert(header.end(), riff, riff + sizeof riff);
  const auto putFormat = [&]() {
    const uint32_t length = format.IsExtensible() ? 40 : 16;
    const uint8_t id[] = {'f', 'm', 't', ' '};
    header.insert(header.end(), id, id + 4);
    PutLe32(header, length);
    // The record is zero-filled and the copy is limited to the shorter of the two sizes, so the
    // bytes written match the length field even if the format's record is shorter or longer.
    std::vector<uint8_t> record(length, 0);
    std::memcpy(record.data(), format.Get(), std::min<uint32_t>(length, format.GetRecordSize()));
    header.insert(header.end(), record.begin(), record.end());
  };
  bool formatWritten = false;
  NTag collection;
  if (tags != nullptr && tagsSize > 0)
    collection.FromRawData(tags, tagsSize);
  for (const STInternalTag* item : RiffItems(collection)) {
    const uint8_t* id = item->Data.data;
    if (IdIs(id, "data"))
      break;
    if (IdIs(id, "fmt ")) {
      putFormat();
      formatWritten = true;
      continue;
    }
    // An item that holds only its ID has no payload to carry. The "fmt " and "data" items are
    // handled above because they serve as position marks even without one.
    if (item->Data.used == 4)
      continue;
    PutChunk(header, *item);
  }
  // A source without a carried format chunk still needs one, and it has to come before "data".
  if (!formatWritten)
    putFormat();
  const uint8_t data[] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
  header.insert(header.end(), data, data + sizeof data);
}

// Collects the carried chunks that stood after "data". Without a "data" item the trailer stays
// empty, because BuildHeader has then taken all the chunks.
void clEncoder_WavPack::BuildTrailer(const void* tags, uint32_t tagsSize, std::vector<uint8_t>& trailer) {
  trailer.clear();
  NTag collection;
  if (tags == nullptr || tagsSize == 0)
    return;
  collection.FromRawData(tags, tagsSize);
  bool afterData = false;
  for (const STInternalTag* item : RiffItems(collection)) {
    // Tested before the flag is set, so the "data" item that sets it is not copied itself.
    if (afterData && item->Data.used > 4)
      PutChunk(trailer, *item);
    if (IdIs(item->Data.data, "data"))
      afterData = true;
  }
}

// Reports the caller's message and then the library's own. The second is read from the context, so
// call this before the context is closed and while the packing thread is idle.
void clEncoder_WavPack::ReportLibraryError(const wchar_t* message, const wchar_t* function) {
  NStdReport::Error(message, Report, function);
  const char* text = Lib->Context != nullptr ? WavpackGetErrorMessage(Lib->Context) : nullptr;
  NStdReport::Error(XStr::FromUTF8(text != nullptr ? text : "").p, Report, function);
}

int clEncoder_WavPack::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  // The object can be used for another file, so whatever an earlier run left is taken down first,
  // the thread before the context. A return on failure below leaves its files or context to
  // EndConversion, the next start or the destructor.
  StopPacker();
  if (Lib->Context != nullptr)
    WavpackCloseFile(Lib->Context);
  Lib->Context = nullptr;
  Lib->Config = WavpackConfig{};
  SamplesPassed = 0;
  Main.File.Close();
  Correction.File.Close();
  Main.FirstBlock = Correction.FirstBlock = -1;
  if (EncoderConventions::RejectMemoryOutput(Report, begin))
    return 0;
  EncoderConventions::TraceConverting(Report, *begin);
  DSDPassthrough = false;
  if (begin->Properties != nullptr && begin->PropertiesSize > 0) {
    NTag properties;
    properties.FromRawData(begin->Properties, begin->PropertiesSize);
    DSDPassthrough = properties.GetTag(L"DSD Passthrough").Comparei(L"yes") == 0;
  }

  const XListElementValue settings(begin->EncoderSettings != nullptr ? begin->EncoderSettings : L"", 1);
  OutputPath = begin->OutFile;
  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);
  if (!Main.File.Open(OutputPath.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways)) {
    NStdReport::Error((XStr(L"Error unable to open File '") + OutputPath + L"' for writing.").p, Report, fn);
    return 0;
  }
  Verify = settings.Exists(L"verify", true);
  CorrectionName = CorrectionPath(OutputPath);
  WavpackConfig& config = Lib->Config;
  const bool hybrid = settings.Exists(L"b", true);
  if (settings.Exists(L"c", true)) {
    if (!hybrid) {
      NStdReport::Error(L"-c Correction file specified, but no bitrate supplied!", Report, fn);
      return 0;
    }
    if (!Correction.File.Open(CorrectionName.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways)) {
      NStdReport::Error((XStr(L"Error unable to open Correction File '") + CorrectionName + L"' for writing.").p,
                        Report, fn);
      return 0;
    }
    config.flags |= CONFIG_CREATE_WVC;
  } else {
    // An old correction file of the same name would be read with the new file.
    XPath::DeleteFile(CorrectionName);
  }

  const uint16_t channels = SourceFormat.GetChannels();
  // EncodeBlock divides by the channel count and needs at least one byte per sample, so both are
  // settled here.
  if (channels == 0 || SourceFormat.GetBlockAlign() < channels) {
    NStdReport::Error((XStr(L"Error unsupported audio format '") + SourceFormat.Dump() + L"'.").p, Report, fn);
    return 0;
  }
  const bool isFloat = SourceFormat.GetFormatTag() == kWaveFormatIEEEFloat;
  if (DSDPassthrough) {
    if (isFloat) {
      NStdReport::Error(L"Invalid DSD audio format parameters", Report, fn);
      return 0;
    }
    config.qmode = QMODE_DSD_LSB_FIRST;
    if (SourceFormat.GetSampleRate() % 4 != 0) {
      NStdReport::Error(L"Invalid DSD sample rate", Report, fn);
      return 0;
    }
    // Each source sample carries two DSD bytes per channel, so the stream has twice as many
    // one-byte samples: 176400 Hz becomes 352800.
    config.sample_rate = static_cast<int32_t>(SourceFormat.GetSampleRate() * 2);
    config.bits_per_sample = 8;
    config.bytes_per_sample = 1;
  } else {
    if (isFloat) {
      // 127 is the exponent bias of a 32-bit float and tells the library that full scale is 1.0.
      config.float_norm_exp = 127;
      config.flags |= kConfigFloatData;
    }
    config.sample_rate = static_cast<int32_t>(SourceFormat.GetSampleRate());
    config.bytes_per_sample = SourceFormat.GetBlockAlign() / channels;
    config.bits_per_sample = SourceFormat.GetBitsPerSample();
  }
  config.num_channels = channels;
  // The remainder keeps the shift below 32, where it would be undefined. Six channels give (1 <<
  // 6) - 1 = 63, the six lowest speakers; 32 channels give 0, no speakers named.
  const uint32_t n = channels % 32;
  config.channel_mask = channels == 1 ? 4 : channels == 2 ? 3 : static_cast<int32_t>((1u << n) - 1);
  // A stream that names its speakers (2.1 after a channel reduction, say) keeps them.
  const uint32_t named = SourceFormat.GetChannelMask() & 0x3FFFFu;
  // The mask is taken only if it names exactly as many speakers as there are channels. Front left,
  // front right and LFE are 0xB, three bits, which replaces the 7 worked out above.
  if (std::popcount(named) == channels)
    config.channel_mask = static_cast<int32_t>(named);
  if (settings.Exists(L"f", true))
    config.flags |= CONFIG_FAST_FLAG;
  else if (settings.Exists(L"h", true))
    config.flags |= CONFIG_HIGH_FLAG;
  else if (settings.Exists(L"hh", true))
    config.flags |= CONFIG_HIGH_FLAG | CONFIG_VERY_HIGH_FLAG;
  if (hybrid) {
    // The second flag makes the library read bitrate as kbit/s; without it the number would mean
    // bits per sample.
    config.flags |= CONFIG_HYBRID_FLAG | CONFIG_BITRATE_KBPS;
    config.bitrate = static_cast<float>(XStr2Number::Str_Int64(EncoderConventions::Element(settings, L"b")));
  }
  // The checksum covers the source bytes as they arrive. With DSD those include marker bytes that
  // are not stored, so no checksum is made.
  MD5On = !DSDPassthrough;
  if (MD5On)
    config.flags |= CONFIG_MD5_CHECKSUM;

  std::string missing;
  // This has to come before the first library call for the new file. The context is still null if
  // loading fails, so the clean-up code makes no library call either.
  if (!WavPackFunctions::Load(&missing)) {
    NStdReport::Error(XStr::FromUTF8(missing.c_str()).p, Report, fn);
    return 0;
  }
  // The library keeps both pointers and passes them back to WriteBlock, so Main and Correction
  // must stay in place until the context is closed. A null second pointer means no correction data
  // is written.
  Lib->Context = WavpackOpenFileOutput(WriteBlock, &Main, Correction.File.Fd >= 0 ? &Correction : nullptr);
  if (Lib->Context == nullptr) {
    NStdReport::Error(L"Error allocating encoding buffer.", Report, fn);
    return 0;
  }
  std::vector<uint8_t> header;
  BuildHeader(begin->Tags, begin->TagsSize, SourceFormat, header);
  // A wrapper added before any samples becomes the header of the stream; the same call after the
  // samples, in EndConversion, makes a trailer.
  if (!WavpackAddWrapper(Lib->Context, header.data(), static_cast<uint32_t>(header.size()))) {
    NStdReport::Error(L"Error unable to write RIFF header, disk full?", Report, fn);
    return 0;
  }
  // A total of -1 means that the number of samples is not known yet; EndConversion puts the real
  // number into the first block.
  if (!WavpackSetConfiguration(Lib->Context, &config, static_cast<uint32_t>(-1))) {
    ReportLibraryError(L"Error unable to Set Wavpack Configuration.", fn);
    return 0;
  }
  if (MD5On)
    XMD5::Init(MD5);
  if (!WavpackPackInit(Lib->Context)) {
    ReportLibraryError(L"Error unable to Init Wavpack.", fn);
    return 0;
  }
  return 1;
}

int clEncoder_WavPack::EncodeBlock(STAudioBlock* block) {
  const wchar_t* const fn = L"EncodeBlock";
  if (block == nullptr || Lib->Context == nullptr)
    return 0;
  const uint8_t* data = static_cast<const uint8_t*>(block->Data);
  // A block without data is not an error: it skips the packing but can still be the last block,
  // which is handled at the end.
  const uint32_t length = data != nullptr ? block->DataLen : 0;
  if (length > 0) {
    const uint32_t align = SourceFormat.GetBlockAlign();
    if (length < align || align == 0) {
      NStdReport::Error(L"Error no samples.", Report, fn);
      return 0;
    }
    if (MD5On)
      XMD5::Update(MD5, data, length);
    const uint32_t frames = length / align;
    const uint32_t sourceChannels = SourceFormat.GetChannels();
    const uint32_t channels = static_cast<uint32_t>(std::max(1, WavpackGetNumChannels(Lib->Context)));
    const uint64_t packFrames = DSDPassthrough ? static_cast<uint64_t>(frames) * 2 : frames;
    const uint64_t words = packFrames * channels;
    // Two buffers take turns: the packing thread may still read the other one while this one is
    // filled or grown.
    std::vector<int32_t>& buffer = Samples[NextSamples];
    try {
      if (buffer.size() < words)
        buffer.resize(words);
    } catch (const std::bad_alloc&) {
      NStdReport::Error(L"Error allocating encoding buffer.", Report, fn);
      return 0;
    }
    const uint32_t width = align / sourceChannels;
    const bool isFloat = SourceFormat.GetFormatTag() == kWaveFormatIEEEFloat;
    int32_t* out = buffer.data();
    // 16 and 24-bit PCM with every channel kept, nearly every source: one plain loop over
    // the samples instead of the choices below for each of them.
    const bool plain = !DSDPassthrough && !isFloat && channels == sourceChannels &&
                       align == width * sourceChannels && (width == 2 || width == 3);
    const size_t count = plain ? static_cast<size_t>(frames) * channels : 0;
    if (plain && width == 2) {
      for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    } else if (plain) {
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = data + 3 * i;
        // The three bytes go to the top of the word and are shifted back down, which copies the
        // sign bit: FF FF FF becomes 0xFFFFFF00 and then -1.
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16 |
                                      static_cast<uint32_t>(s[2]) << 24) >>
                 8;
      }
    }
    // Runs only if neither plain loop above has filled the buffer.
    for (uint32_t f = 0; f < (plain ? 0 : frames); ++f) {
      const uint8_t* frame = data + static_cast<size_t>(f) * align;
      for (uint32_t c = 0; c < channels; ++c) {
        // If the library has more channels than the source, the extra ones repeat the last source
        // channel instead of reading past the frame.
        const uint8_t* s = frame + static_cast<size_t>(std::min(c, sourceChannels - 1)) * width;
        if (DSDPassthrough) {
          // Each source sample carries two DSD bytes: the middle byte comes first in
          // time, then the lowest; the top byte is a marker.
          out[static_cast<size_t>(2 * f) * channels + c] = width > 1 ? s[1] : 0;
          out[static_cast<size_t>(2 * f + 1) * channels + c] = s[0];
          continue;
        }
        int32_t value = 0;
        if (isFloat && width == 8) {
          double d;
          std::memcpy(&d, s, 8);
          // The library takes float samples as the bit patterns of 32-bit floats inside integers,
          // so a double is narrowed first and its bits are copied, not its value converted.
          const float narrowed = static_cast<float>(d);
          std::memcpy(&value, &narrowed, 4);
        } else if (isFloat) {
          std::memcpy(&value, s, 4);
        } else if (width == 1) {
          // 8-bit WAV samples are unsigned with silence at 128: 128 becomes 0 and 0 becomes -128.
          value = static_cast<int32_t>(s[0]) - 128;
        } else if (width == 2) {
          value = static_cast<int16_t>(s[0] | s[1] << 8);
        } else if (width == 3) {
          value = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 | static_cast<uint32_t>(s[1]) << 16 |
                                       static_cast<uint32_t>(s[2]) << 24) >>
                  8;
        } else {
          value = static_cast<int32_t>(static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                                       static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24);
        }
        out[static_cast<size_t>(f) * channels + c] = value;
      }
    }
    SamplesPassed += frames;
    // A conversion kept to one thread (one of the pool's) packs here.
    if (!Packer && XSys::ConversionThreads() > 1) {
      try {
        // Packer is set only after the thread has started, so if either step throws it stays null
        // and the block is packed on this thread.
        auto packer = std::make_unique<STPacker>();
        packer->Context = Lib->Context;
        packer->Thread = std::thread(&STPacker::Run, packer.get());
        Packer = std::move(packer);
      } catch (const std::system_error&) {
        // No thread to be had: this block is packed here, and the next tries again.
      } catch (const std::bad_alloc&) {
      }
    }
    // Waits for the previous block, so that blocks are packed in order and the context is free. A
    // failure reported here belongs to that earlier block.
    if (!PackerDone()) {
      ReportLibraryError((XStr(L"Error writing to file '") + OutputPath + L"', disk full?").p, fn);
      return 0;
    }
    if (Packer) {
      Packer->Hand(out, static_cast<uint32_t>(packFrames));
      // The buffer just handed over is in use until the next PackerDone, so the next block fills
      // the other one. Packing on this thread is finished on return and needs no switch.
      NextSamples ^= 1;
    } else if (!WavpackPackSamples(Lib->Context, out, static_cast<uint32_t>(packFrames))) {
      ReportLibraryError((XStr(L"Error writing to file '") + OutputPath + L"', disk full?").p, fn);
      return 0;
    }
  }
  if (block->LastBlock != 0 && Verify) {
    ActionText = L"WavPack Encoder: Verifying Written File...";
    block->FileName = ActionText.p;
  }
  return 1;
}

// Writes the final sample count into the first block, which went out before the total was known.
// The block is read back, updated in memory and written over itself at the same length. An output
// without a usable first block is left alone and answers true; only a failed write answers false.
bool clEncoder_WavPack::PatchFirstBlock(STOutput& output) {
  if (output.FirstBlock < 32 || output.File.Fd < 0)
    return true;
  std::vector<uint8_t> first(static_cast<size_t>(output.FirstBlock));
  bool failed = false;
  const int32_t got = output.File.Read(first.data(), static_cast<uint32_t>(first.size()), XFile::kFromStart, &failed);
  if (failed || got != static_cast<int32_t>(first.size()) || std::memcmp(first.data(), "wvpk", 4) != 0)
    return true;
  WavpackUpdateNumSamples(Lib->Context, first.data());
  return output.File.Write(first.data(), static_cast<uint32_t>(first.size()), XFile::kFromStart);
}

int clEncoder_WavPack::EndConversion(STEncoderBegin* begin, uint32_t* tagsWanted) {
  const wchar_t* const fn = L"EndConversion";
  EncoderConventions::SetTagWriteRequest(tagsWanted, true);
  // Noted now because the files are closed before the correction file is dealt with below.
  const bool correctionOpen = Correction.File.Fd >= 0;
  const bool failedConversion = begin != nullptr && begin->Failed != 0;
  bool result = true;
  // Collects the result of the last block, which no later EncodeBlock call could report;
  // StopPacker would discard it.
  if (!PackerDone()) {
    ReportLibraryError((XStr(L"Error writing to file '") + OutputPath + L"', disk full?").p, fn);
    result = false;
  }
  StopPacker();
  if (Lib->Context != nullptr) {
    // Packs the samples the library still holds for an incomplete block. The checksum and the
    // trailer come after the audio, and the second flush below writes them out.
    WavpackFlushSamples(Lib->Context);
    if (MD5On) {
      uint8_t digest[16];
      XMD5::Final(digest, MD5);
      WavpackStoreMD5Sum(Lib->Context, digest);
    }
    if (!failedConversion && begin != nullptr) {
      std::vector<uint8_t> trailer;
      BuildTrailer(begin->Tags, begin->TagsSize, trailer);
      if (!trailer.empty() && !WavpackAddWrapper(Lib->Context, trailer.data(), static_cast<uint32_t>(trailer.size()))) {
        ReportLibraryError(L"Error unable to write RIFF trailer, disk full?", fn);
        result = false;
      }
      WavpackFlushSamples(Lib->Context);
    }
    // The two counts differ when the total given at the start, here unknown, is not the number of
    // samples packed.
    if (SamplesPassed > 0 && WavpackGetSampleIndex64(Lib->Context) != WavpackGetNumSamples64(Lib->Context)) {
      if (!PatchFirstBlock(Main) || (correctionOpen && !PatchFirstBlock(Correction))) {
        NStdReport::Error((XStr(L"Error writing to file '") + OutputPath + L"', disk full?").p, Report, fn);
        result = false;
      }
    }
    WavpackCloseFile(Lib->Context);
    Lib->Context = nullptr;
    Main.File.Close();
    Correction.File.Close();
    // Verification opens the file by its path, so it comes after the patching and after the files
    // are closed.
    if (Verify) {
      if (WavPackVerifyFile(OutputPath.p)) {
        NStdReport::Information(L"Audio File Passed Verification", Report, fn);
      } else {
        NStdReport::Error((XStr(L"Error audio file failed verification '") + OutputPath + L"'.").p, Report, fn);
        result = false;
      }
    }
  }
  // Reached with the files still open when the start failed before there was a context.
  Main.File.Close();
  Correction.File.Close();

  // Where the correction file goes: away with a failed conversion. Under the hidden
  // temporary name beside the output it stays beside that file, and the engine moves the
  // two into place together (XFileRewrite::CommitCompanion), so that the old pair or the
  // new pair is there at every moment. Under the older "x.wv.tmp.wv" name it follows the
  // final name at once.
  const XStr fileName = XPath::GetFileName(OutputPath);
  const bool besideOutput = fileName.p[0] == L'.' && XFileRewrite::OwnerOfTempName(XNativePath::Encode(fileName.p).c_str()) != 0;
  const bool temporary = !besideOutput && CorrectionName.Find(L".wv.tmp.wvc", 1, true) > 0;
  // Three extensions come off in turn: "x.wv.tmp.wvc", "x.wv.tmp", "x.wv", "x", which gives
  // "x.wvc". The result is used only for a name of that temporary form.
  const XStr finalCorrection =
      XPath::RemoveExtension(XPath::RemoveExtension(XPath::RemoveExtension(CorrectionName))) + L".wvc";
  if (correctionOpen) {
    if (failedConversion) {
      XPath::DeleteFile(CorrectionName);
    } else if (temporary) {
      // The move does not replace an existing file, so an older correction file has to go first.
      XPath::DeleteFile(finalCorrection);
      XPath::MoveFileNoReplace(CorrectionName, finalCorrection);
    }
  } else if (temporary) {
    // This encode made no correction file, and one left under the final name would be read
    // together with the new output. BeginConversion removed only the one under the temporary name.
    XPath::DeleteFile(finalCorrection);
  }
  return result ? 1 : 0;
}

// The format the module writes; its settings choose lossless or lossy.
constexpr STFormatDescription kFormat_WavPack = {L"WavPack", STFormatDescription::Lossless | STFormatDescription::Lossy, L".wv"};

extern const STEncoderModule kEncoderModule_WavPack = MakeEncoderModule<clEncoder_WavPack>(&kFormat_WavPack);
