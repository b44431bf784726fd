#include "encoders/clEncoder_Vorbis.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "decoders/VorbisChannelOrder.h"
#include "encoders/EncoderConventions.h"
#include "engine/ModuleShims.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clPCMSamples.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "encoders/VorbisEncFunctions.h"
#include "tags/ogg/OggFunctions.h"
#include "tags/ogg/VorbisFunctions.h"

namespace {

constexpr uint32_t kFramesPerStep = 1024;

// kbit/s of the size estimate for q = -0.1 + 0.025 * i.
constexpr int32_t kQualityRates[45] = {48,  52,  56,  60,  64,  68,  72,  76,  80,  84,  88,  92,  96,  100, 104,
                                       108, 112, 116, 120, 124, 128, 136, 144, 152, 160, 168, 176, 184, 192, 200,
                                       208, 216, 224, 232, 240, 248, 256, 278, 302, 326, 350, 388, 425, 462, 500};

double QualityOf(const XListElementValue& settings) {
  const XStr text = EncoderConventions::Element(settings, L"q");
  return text.IsEmpty() ? 0.4 : XStr2Number::Str_Double(text);
}

// Whether libvorbis has a set-up for an average of bitRate bit/s at this channel count
// and sample rate. Its tables cover a range of bit rates per channel for each kind of
// input; outside it (320 kbit/s for one channel) the encoder refuses to start.
bool TakesBitRate(long channels, long rate, long bitRate) {
  vorbis_info probe;
  vorbis_info_init(&probe);
  // The set-up as BeginConversion makes it: some rates pass the table look-up and fail
  // only when the set-up is completed (six channels at 96 kHz).
  const bool taken = vorbis_encode_setup_managed(&probe, channels, rate, -1, bitRate, -1) == 0 &&
                     vorbis_encode_ctl(&probe, OV_ECTL_RATEMANAGE2_SET, nullptr) == 0 &&
                     vorbis_encode_setup_init(&probe) == 0;
  vorbis_info_clear(&probe);
  return taken;
}

// The bit rate libvorbis takes nearest to bitRate, in whole kbit/s (the setting's unit);
// bitRate itself when it is taken, 0 when it takes none at this channel count and sample
// rate (six channels at 96 kHz). What it takes is one range of rates: a rate within it
// is found among rates half as much again apart (every range is wider than that), and
// the end of the range towards bitRate by halving the distance.
long NearestBitRate(long channels, long rate, long bitRate) {
  if (TakesBitRate(channels, rate, bitRate))
    return bitRate;
  long inside = 0;
  for (long probe = 1000; probe <= 8000000; probe = (probe * 3 / 2 + 999) / 1000 * 1000) {
    if (TakesBitRate(channels, rate, probe) && (inside == 0 || std::labs(probe - bitRate) < std::labs(inside - bitRate)))
      inside = probe;
  }
  if (inside == 0)
    return 0;
  long taken = inside;
  long refused = bitRate;
  while (std::labs(refused - taken) > 1000) {
    const long middle = (taken + refused) / 2000 * 1000;
    if (middle == taken || middle == refused)
      break;
    (TakesBitRate(channels, rate, middle) ? taken : refused) = middle;
  }
  return taken;
}

}  // namespace

// libvorbisenc 1.3.7 keeps one block of its surround (more than two channel) set-up after
// vorbis_info_clear; the leak checker of sanitizer builds is told so, or every surround
// encode would end the process with a leak report. Weak, so that a program with its own
// list keeps it.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:vorbis_encode_setup_init\n";
}

struct clEncoder_Vorbis::STLib {
  vorbis_info Info{};
  vorbis_comment Comment{};
  vorbis_dsp_state DSP{};
  vorbis_block Block{};
  ogg_stream_state Stream{};
  ogg_page Page{};
  ogg_packet Packet{};
  std::vector<double> Samples;
};

clEncoder_Vorbis::clEncoder_Vorbis(const STNStdReport& report) : Report(report), Lib(std::make_unique<STLib>()) {}

clEncoder_Vorbis::~clEncoder_Vorbis() {
  Release();
}

void clEncoder_Vorbis::Release() {
  if (StreamReady) {
    ogg_stream_clear(&Lib->Stream);
    vorbis_block_clear(&Lib->Block);
    vorbis_dsp_clear(&Lib->DSP);
    vorbis_comment_clear(&Lib->Comment);
    StreamReady = false;
  }
  if (InfoReady) {
    vorbis_info_clear(&Lib->Info);
    InfoReady = false;
  }
  Output.Close();
}

int32_t clEncoder_Vorbis::QualityRate(double quality) {
  for (int i = 0; i < 45; ++i)
    if (quality == -0.1 + 0.025 * i)
      return kQualityRates[i];
  // The table's quarters in decimal: 0.425 is not exactly -0.1 + 0.025 * 21 in binary.
  for (int i = 0; i < 45; ++i)
    if (std::fabs(quality - (-0.1 + 0.025 * i)) < 1e-9)
      return kQualityRates[i];
  return 0;
}

int64_t clEncoder_Vorbis::EstimateSize(const wchar_t* settings, int64_t lengthMs) {
  const XListElementValue list(settings != nullptr ? settings : L"", 1);
  int64_t kbps = 0;
  if (list.Exists(L"b", true)) {
    kbps = XStr2Number::Str_Int64(EncoderConventions::Element(list, L"b"));
    if (kbps == 0)
      kbps = 128;
  } else {
    kbps = QualityRate(QualityOf(list));
  }
  if (lengthMs <= 0 || kbps <= 0)
    return 0;
  const __int128 bytes = static_cast<__int128>(lengthMs) * (kbps * 125) / 1000;
  return bytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                     : static_cast<int64_t>(bytes);
}

int clEncoder_Vorbis::Get(const wchar_t* key, STModuleValue* value) {
  using namespace EncoderConventions;
  if (value == nullptr)
    return 0;
  // The settings this encoder reads: the converter warns of any other option it was given.
  if (EncoderConventions::KeyIs(key, EncoderConventions::kSettingNames))
    return EncoderConventions::AnswerSettingNames(value, L"b downmix managed q resample");
  if (KeyIs(key, kExtension)) {
    ExtensionText = L".ogg";
    return AnswerExtension(value, ExtensionText.p);
  }
  if (KeyIs(key, kNeedHQAudio))
    return 1;
  if (KeyIs(key, kEstimatedFileSize))
    return AnswerEstimate(value, EstimateSize(SettingsText(value), value->InValue));
  return 0;
}

int clEncoder_Vorbis::Set(const wchar_t*, STModuleValue*) {
  return 0;
}

bool clEncoder_Vorbis::WritePage(const void* header, long headerBytes, const void* body, long bodyBytes) {
  if (Output.Write(header, static_cast<uint32_t>(headerBytes)) && Output.Write(body, static_cast<uint32_t>(bodyBytes)))
    return true;
  NStdReport::Error((XStr(L"Error writing to file '") + OutputPath + L"', disk full?").p, Report, L"WritePages");
  return false;
}

int clEncoder_Vorbis::BeginConversion(STEncoderBegin* begin) {
  const wchar_t* const fn = L"BeginConversion";
  Release();
  AudioPushed = false;
  ConverterReady = false;
  FIFO.Clear();
  if (EncoderConventions::RejectMemoryOutput(Report, begin))
    return 0;
  EncoderConventions::TraceConverting(Report, *begin);
  OutputPath = begin->OutFile;
  if (!Output.Open(OutputPath.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways)) {
    NStdReport::Error((XStr(L"Error unable to open File '") + OutputPath + L"' for writing.").p, Report, fn);
    return 0;
  }
  SourceFormat.AssignSized(&begin->AudioInfo->WFXEx, sizeof begin->AudioInfo->WFXEx);
  TargetFormat = SourceFormat;
  const XListElementValue settings(begin->EncoderSettings != nullptr ? begin->EncoderSettings : L"", 1);
  if (settings.Exists(L"downmix", true)) {
    const int64_t channels = XStr2Number::Str_Int64(EncoderConventions::Element(settings, L"downmix"));
    TargetFormat.SetChannels(channels == 2 ? 2 : 1);
  } else {
    // Vorbis names one layout per channel count; a source of another layout (7.1 with
    // the pair beside the centre) is mixed into one it names.
    EncoderConventions::FitToLayouts(Report, L"Ogg Vorbis", SourceFormat, TargetFormat,
                                     EncoderConventions::VorbisNamesLayout, fn);
  }
  const int64_t resample = XStr2Number::Str_Int64(EncoderConventions::Element(settings, L"resample"));
  if (resample > 0 && resample <= 0x7FFFFFFF)
    TargetFormat.SetSampleRate(static_cast<uint32_t>(resample));

  std::string missing;
  if (!VorbisEncFunctions::Load(&missing) || !VorbisFunctions::Load(&missing) || !OggFunctions::Load(&missing)) {
    NStdReport::Error(XStr::FromUTF8(missing.c_str()).p, Report, fn);
    return 0;
  }
  vorbis_info_init(&Lib->Info);
  InfoReady = true;
  bool failed = false;
  const long channels = TargetFormat.GetChannels();
  // Vorbis fixes the speaker order of 1 to 8 channels (the centre second from 3 channels
  // on, the LFE last); the audio comes in WAVE order and is put into that order here, the
  // inverse of what the decoder does.
  const uint8_t* decoded = VorbisChannelOrder::Map(static_cast<int>(channels));
  VorbisSource.assign(static_cast<size_t>(channels), 0);
  for (long c = 0; c < channels; ++c)
    VorbisSource[decoded != nullptr ? decoded[c] : c] = static_cast<uint32_t>(c);
  const long rate = static_cast<long>(TargetFormat.GetSampleRate());
  if (settings.Exists(L"b", true)) {
    long bitRate = static_cast<long>(XStr2Number::Str_Int64(EncoderConventions::Element(settings, L"b")) * 1000);
    // A rate the tables do not cover for this channel count and sample rate (the usual
    // 320 kbit/s for a mono or a six-channel 96 kHz source) becomes the nearest they do.
    const long nearest = bitRate > 0 ? NearestBitRate(channels, rate, bitRate) : 0;
    if (nearest > 0 && nearest != bitRate) {
      NStdReport::Information((XStr(L"Warning: Ogg Vorbis has no setting for ") + XStr2Number::Int64_Str(bitRate / 1000) +
                               L" kbit/s with " + XStr2Number::Int64_Str(channels) +
                               (channels == 1 ? L" channel at " : L" channels at ") + XStr2Number::Int64_Str(rate) +
                               L" Hz; the nearest it has, " + XStr2Number::Int64_Str(nearest / 1000) +
                               L" kbit/s, is used.")
                                  .p,
                              Report, fn);
      bitRate = nearest;
    }
    // The bit-rate tables depend on the sample rate: the set-up is made for the rate
    // the audio really has, or the stream would come out at another bit rate.
    // "managed" asks for a constant bit rate, which only libvorbis's bit-rate management
    // keeps. An average bit rate is reached by the encoder's own choice of quality, as
    // oggenc -b does it: the management would only hold every block to the average and
    // costs several times the encoding time.
    const bool constant = settings.Exists(L"managed", true);
    if (bitRate > 0 && nearest == 0) {
      // No bit rate at all for this channel count and sample rate (six channels at
      // 96 kHz): the quality whose size estimate (stereo figures, per pair of channels)
      // comes nearest to the rate asked for, in quality mode, which takes any shape.
      int best = 0;
      for (int i = 1; i < 45; ++i) {
        const auto miss = [&](int k) { return std::labs(kQualityRates[k] * channels / 2 - bitRate / 1000); };
        if (miss(i) < miss(best))
          best = i;
      }
      const double quality = -0.1 + 0.025 * best;
      NStdReport::Information((XStr(L"Warning: Ogg Vorbis has no bit-rate setting with ") +
                               XStr2Number::Int64_Str(channels) + (channels == 1 ? L" channel at " : L" channels at ") +
                               XStr2Number::Int64_Str(rate) + L" Hz; the quality -q=" +
                               XStr2Number::Double_Str(quality, 3, false) + L" (about " +
                               XStr2Number::Int64_Str(kQualityRates[best] * channels / 2) +
                               L" kbit/s) is used instead of " + XStr2Number::Int64_Str(bitRate / 1000) + L" kbit/s.")
                                  .p,
                              Report, fn);
      if (vorbis_encode_init_vbr(&Lib->Info, channels, rate, static_cast<float>(quality)) < 0) {
        NStdReport::Error(L"Error initializing Ogg Vorbis VBR: vorbis_encode_init_vbr", Report, fn);
        failed = true;
      }
    } else if (vorbis_encode_setup_managed(&Lib->Info, channels, rate, constant ? bitRate : -1, bitRate,
                                           constant ? bitRate : -1) < 0 ||
        (!constant && vorbis_encode_ctl(&Lib->Info, OV_ECTL_RATEMANAGE2_SET, nullptr) < 0) ||
        vorbis_encode_setup_init(&Lib->Info) < 0) {
      NStdReport::Error(L"Error initializing Ogg Vorbis ABR: vorbis_encode_init", Report, fn);
      failed = true;
    }
  } else {
    const double quality = QualityOf(settings);
    if (quality > 1.0) {
      // oggenc counts 0 to 10; the library counts 0 to 1 and takes anything above as 1.
      NStdReport::Information((XStr(L"Warning: the Vorbis quality -q=") + EncoderConventions::Element(settings, L"q") +
                               L" is above the top of its scale, which is 0 to 1 (oggenc's -q 4 is -q=0.4 here); "
                               L"the top quality 1 is used.")
                                  .p,
                              Report, fn);
    }
    if (vorbis_encode_init_vbr(&Lib->Info, channels, rate, static_cast<float>(quality)) < 0) {
      NStdReport::Error(L"Error initializing Ogg Vorbis VBR: vorbis_encode_init_vbr", Report, fn);
      failed = true;
    }
  }

  if (!failed) {
    vorbis_comment_init(&Lib->Comment);
    vorbis_analysis_init(&Lib->DSP, &Lib->Info);
    vorbis_block_init(&Lib->DSP, &Lib->Block);
    ogg_stream_init(&Lib->Stream, static_cast<int>(EncoderConventions::StreamSerial(*begin)));
    StreamReady = true;
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&Lib->DSP, &Lib->Comment, &header, &comments, &codebooks);
    ogg_stream_packetin(&Lib->Stream, &header);
    ogg_stream_packetin(&Lib->Stream, &comments);
    ogg_stream_packetin(&Lib->Stream, &codebooks);
    while (!failed && ogg_stream_flush(&Lib->Stream, &Lib->Page) != 0)
      failed = !WritePage(Lib->Page.header, Lib->Page.header_len, Lib->Page.body, Lib->Page.body_len);
  }

  ConverterReady = true;
  if (!Converter.Begin(SourceFormat, TargetFormat, nullptr, true)) {
    NStdReport::Error(EncoderConventions::ConversionRefused(L"Ogg Encoder", SourceFormat, TargetFormat).p,
                      Report, fn);
    failed = true;
  }
  NStdReport::Debug(
      (XStr(L"Ogg Encoder: Internal from '") + SourceFormat.Dump() + L"' to '" + TargetFormat.Dump() + L"'").p,
      Report, fn, true);
  return failed ? 0 : 1;
}

bool clEncoder_Vorbis::WritePages() {
  while (vorbis_analysis_blockout(&Lib->DSP, &Lib->Block) == 1) {
    vorbis_analysis(&Lib->Block, nullptr);
    vorbis_bitrate_addblock(&Lib->Block);
    while (vorbis_bitrate_flushpacket(&Lib->DSP, &Lib->Packet) != 0) {
      ogg_stream_packetin(&Lib->Stream, &Lib->Packet);
      while (ogg_stream_pageout(&Lib->Stream, &Lib->Page) != 0) {
        if (!WritePage(Lib->Page.header, Lib->Page.header_len, Lib->Page.body, Lib->Page.body_len))
          return false;
        if (ogg_page_eos(&Lib->Page))
          return true;
      }
    }
  }
  return true;
}

bool clEncoder_Vorbis::EncodePending(bool flush) {
  const uint32_t channels = TargetFormat.GetChannels();
  for (;;) {
    const uint32_t available = FIFO.UnreadFrames();
    if (available < (flush ? 1u : kFramesPerStep))
      return true;
    const uint32_t frames = flush ? std::min(available, kFramesPerStep) : kFramesPerStep;
    clAudioBuffer* taken = FIFO.PopSamples(frames);
    if (taken == nullptr || taken->data == nullptr)
      return true;
    const uint32_t got = taken->Frames();
    if (got == 0)
      return true;
    Lib->Samples.resize(static_cast<size_t>(got) * channels);
    clPCMSamples reader(*taken, 0, nullptr);
    reader.GetSamples(0, Lib->Samples.size(), Lib->Samples.data());
    float** buffers = vorbis_analysis_buffer(&Lib->DSP, static_cast<int>(got));
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t from = VorbisSource[c];
      float* out = buffers[c];
      for (uint32_t f = 0; f < got; ++f)
        out[f] = static_cast<float>(Lib->Samples[static_cast<size_t>(f) * channels + from]);
    }
    vorbis_analysis_wrote(&Lib->DSP, static_cast<int>(got));
    if (!WritePages())
      return false;
  }
}

int clEncoder_Vorbis::EncodeBlock(STAudioBlock* block) {
  if (block == nullptr)
    return 0;
  if (EncoderConventions::IsEmptyBlock(block) || !StreamReady)
    return 1;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!EncoderConventions::ConvertBlock(Converter, SourceFormat, TargetFormat, *block, bytes, length)) {
    // Audio the converter cannot take must fail the conversion, never vanish from it.
    NStdReport::Error(EncoderConventions::ConversionRefused(L"Ogg Encoder", SourceFormat, TargetFormat).p,
                      Report, L"EncodeBlock");
    return 0;
  }
  if (length == 0)
    return 1;
  AudioPushed = true;
  if (!FIFO.Push(clAudioBuffer(bytes, length, TargetFormat, true), false)) {
    NStdReport::Error(L"Error allocating encoding buffer.", Report, L"EncodeBlock");
    return 0;
  }
  return EncodePending(false) ? 1 : 0;
}

int clEncoder_Vorbis::EndConversion(STEncoderBegin*, uint32_t* tagsWanted) {
  bool result = true;
  if (AudioPushed && StreamReady) {
    result = EncodePending(true);
    if (result) {
      vorbis_analysis_wrote(&Lib->DSP, 0);
      result = WritePages();
    }
  }
  Release();
  FIFO.Clear();
  EncoderConventions::SetTagWriteRequest(tagsWanted, result);
  return result ? 1 : 0;
}

// The format the module writes.
constexpr STFormatDescription kFormat_Vorbis = {L"Ogg Vorbis", STFormatDescription::Lossy, L".ogg;.oga"};

extern const STEncoderModule kEncoderModule_Vorbis = MakeEncoderModule<clEncoder_Vorbis>(&kFormat_Vorbis);
