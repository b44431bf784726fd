/*
 * Holds the steps encoders share around a conversion: answering property queries, refusing
 * unusable output names, fitting the target layout, converting blocks and settling the output file
 * at the end. No state is kept here, as the converter, formats and records belong to the caller.
 * FitToLayouts changes the target format in place, so it has to run before that target is passed
 * to ConvertBlock. Converted audio and text answers are handed back as pointers into storage owned
 * elsewhere, not as copies.
 */
#include "encoders/EncoderConventions.h"

#include <cwchar>

#include "decoders/VorbisChannelOrder.h"
#include "engine/NStdReport.h"
#include "engine/pcm/SpeakerLayouts.h"
#include "engine/pcm/clAudioBuffer.h"
#include "engine/pcm/clChannelMixer.h"
#include "engine/pcm/clWaveFormat.h"
#include "engine/pcmconvert/clPCMConverter.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/containers/XMemBuffer.h"
#include "tags/NTag.h"

namespace EncoderConventions {

bool KeyIs(const wchar_t* key, const wchar_t* name) {
  return key != nullptr && name != nullptr && XStr::CompareStatic(key, name) == 0;
}

const wchar_t* SettingsText(const STModuleValue* value) {
  return value != nullptr && value->Text1 != nullptr ? value->Text1 : L"";
}

XStr Element(const XListElementValue& settings, const wchar_t* name) {
  XStr text;
  settings.GetValue(name, text, true);
  return text;
}

int AnswerExtension(STModuleValue* value, const wchar_t* extension) {
  if (value == nullptr)
    return 0;
  value->Text1 = extension != nullptr ? extension : L"";
  return 1;
}

int AnswerSettingNames(STModuleValue* value, const wchar_t* names) {
  if (value == nullptr)
    return 0;
  value->Text1 = names != nullptr ? names : L"";
  return 1;
}

int AnswerEstimate(STModuleValue* value, int64_t bytes) {
  if (value == nullptr)
    return 0;
  // The estimate is stored even when it is 0; only the return value then tells the caller that
  // there is none.
  value->OutValue = bytes;
  return bytes != 0 ? 1 : 0;
}

bool IsMemoryOutput(const wchar_t* outFile, bool ignoreCase) {
  return outFile != nullptr && XStr::CompareStatic(outFile, kMemoryOutput, 0, ignoreCase) == 0;
}

bool RejectMemoryOutput(const STNStdReport& report, const STEncoderBegin* begin) {
  // A null record, output name or audio description ends in the same error as "[memory]", so after
  // a false result the caller may use all three without checking them again.
  if (begin != nullptr && begin->OutFile != nullptr && begin->AudioInfo != nullptr &&
      !IsMemoryOutput(begin->OutFile, false))
    return false;
  NStdReport::Error(kUnableToEncode, report, L"BeginConversion");
  return true;
}

void TraceConverting(const STNStdReport& report, const STEncoderBegin& begin) {
  // Tested first so that the line is not put together when no debug file is open.
  if (!NStdReport::IsOpen(report.hFileDebug))
    return;
  const XStr line = XStr(L"Converting to '") + (begin.OutFile ? begin.OutFile : L"") + L"' encoder settings '" +
                    (begin.EncoderSettings ? begin.EncoderSettings : L"") + L"'";
  NStdReport::Debug(line.p, report, L"BeginConversion", true);
}

void SetTagWriteRequest(uint32_t* request, bool engineWrites) {
  if (request != nullptr)
    *request = engineWrites ? 1u : 0u;
}

void RemoveOutputFile(const XStr& name) {
  // The extension is compared without regard to case, so ".ignore" is spared as well.
  if (!name.IsEmpty() && XPath::GetExtension(name).Comparei(L".iGnore") != 0)
    XPath::DeleteFile(name);
}

int EndWithOutput(bool good, const XStr& output, uint32_t* tagsWanted) {
  if (!good)
    RemoveOutputFile(output);
  // A failed conversion sets the request to 0, since its file has just been removed and there is
  // nothing to tag.
  SetTagWriteRequest(tagsWanted, good);
  return good ? 1 : 0;
}

bool IsEmptyBlock(const STAudioBlock* block) {
  // A null block is not an empty one: it gives false, and the caller has to handle it separately.
  return block != nullptr && (block->Data == nullptr || block->DataLen == 0) && block->LastBlock == 0;
}

bool ConvertBlock(clPCMConverter& converter, const clWaveFormat& source, const clWaveFormat& target,
                  const STAudioBlock& block, const uint8_t*& bytes, uint32_t& length) {
  // Cleared before converting, so that a refusal or a block that yields nothing leaves no pointer
  // from an earlier call behind.
  bytes = nullptr;
  length = 0;
  // Missing data counts as length 0 whatever DataLen says; a last block of this kind still reaches
  // the converter and flushes it.
  const uint32_t inputLength = block.Data != nullptr ? block.DataLen : 0;
  const clAudioBuffer input(block.Data, inputLength, source, true);
  if (!converter.Convert(input, target, true, block.LastBlock != 0, nullptr, true))
    return false;
  if (converter.output.data != nullptr && converter.output.used != 0) {
    // The length is cut down to whole frames: with a block align of 4, 4099 bytes become 4096. An
    // align of 0 is taken as 1 to avoid dividing by zero.
    const uint32_t align = target.GetBlockAlign() != 0 ? target.GetBlockAlign() : 1;
    bytes = static_cast<const uint8_t*>(converter.output.data);
    length = static_cast<uint32_t>(converter.output.used) / align * align;
  }
  return true;
}

namespace {
XStr InWords(const clWaveFormat& format) {
  XStr text = XStr2Number::Int64_Str(format.GetSampleRate()) + L" Hz, ";
  const uint16_t channels = format.GetChannels();
  text += XStr2Number::Int64_Str(channels) + (channels == 1 ? L" channel, " : L" channels, ");
  const XStr bits = XStr2Number::Int64_Str(format.GetBitsPerSample());
  switch (format.GetFormatTag()) {
    case kWaveFormatPCM:
      text += bits + L"-bit whole numbers";
      break;
    case kWaveFormatIEEEFloat:
      text += bits + L"-bit floating point";
      break;
    default:
      text += L"samples coded as " + format.FormatTagText() + L", which are not plain numbers";
  }
  return text;
}
}  // namespace

void WarnOfMixDown(const STNStdReport& report, const wchar_t* encoder, uint32_t sourceChannels,
                   uint32_t targetChannels, const wchar_t* functionName) {
  // A target of 0 channels says nothing about a mix, so it gives no warning.
  if (targetChannels == 0 || targetChannels >= sourceChannels)
    return;
  NStdReport::Information((XStr(L"Warning: ") + (encoder ? encoder : L"") + L" takes at most " +
                           XStr2Number::Int64_Str(targetChannels) + L" channels: the " +
                           XStr2Number::Int64_Str(sourceChannels) + L" channels of the source are mixed down to " +
                           XStr2Number::Int64_Str(targetChannels) + L".")
                              .p,
                          report, functionName);
}

bool FitToLayouts(const STNStdReport& report, const wchar_t* encoder, const clWaveFormat& source,
                  clWaveFormat& target, LayoutNamer names, const wchar_t* functionName) {
  // A target whose channel count already differs from the source's is left alone, because the
  // converter is going to mix it anyway. Mono and stereo are never refitted.
  const int channels = source.GetChannels();
  if (names == nullptr || channels <= 2 || channels > SpeakerLayouts::kMaxChannels ||
      target.GetChannels() != channels)
    return false;
  // Zero means that the mask names no usable speakers, so there is nothing to judge the layout by.
  const uint32_t named = SpeakerLayouts::NamedMask(source.GetChannelMask(), channels);
  if (named == 0 || names(named, channels))
    return false;
  // The converter mixes only between different counts.
  const int held = clChannelMixer::HeldChannels(named, channels);
  // The replacement must itself be a layout the format can name, otherwise one wrong labelling
  // would be traded for another. For 7.1 wide, held is 6 against 8 channels, so the target is
  // changed.
  if (held < 1 || held == channels || !names(clChannelMixer::LayoutMask(held), held))
    return false;
  // The count is set first because LabelAsLayout receives nothing but the target to work from.
  target.SetChannels(static_cast<uint16_t>(held));
  clChannelMixer::LabelAsLayout(target);
  NStdReport::Information((XStr(L"Warning: ") + (encoder ? encoder : L"") +
                           L" has no layout for the speakers of the source: its " +
                           XStr2Number::Int64_Str(channels) + L" channels are mixed to " +
                           XStr2Number::Int64_Str(held) + L".")
                              .p,
                          report, functionName);
  return true;
}

bool VorbisNamesLayout(uint32_t named, int channels) {
  // Place fills one entry per channel, and the range check stands before it so that the array
  // cannot be overrun. Only an identity map passes: 0, 1, 2 is accepted, while 0, 2, 1 is refused
  // because nothing here reorders channels.
  int map[SpeakerLayouts::kMaxChannels];
  if (channels < 1 || channels > SpeakerLayouts::kMaxChannels ||
      !SpeakerLayouts::Place(named, VorbisChannelOrder::Mask(channels), map))
    return false;
  // The channels go to the encoder in their own order.
  for (int i = 0; i < channels; ++i)
    if (map[i] != i)
      return false;
  return true;
}

uint32_t StreamSerial(const STEncoderBegin& begin) {
  // FNV-1a over the parts; hidden tags may carry what differs from run to run.
  uint32_t hash = 2166136261u;
  // Each byte is XORed in and the product wraps at 32 bits. The hash runs on from one part to the
  // next, so changing the order of tags, format and settings would change the serials; with no
  // parts at all the starting value is returned.
  const auto add = [&](const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  };
  if (begin.Tags && begin.TagsSize > 0) {
    NTag tags;
    tags.FromRawData(begin.Tags, begin.TagsSize);
    // Has to come before ToRawData, so that the bytes hashed are those of the visible tags alone.
    tags.DeleteHiddenTags(0);
    XMemBuffer raw;
    if (tags.ToRawData(raw) && raw.data) add(raw.data, static_cast<size_t>(raw.used));
  }
  // The structure is hashed as raw memory, so every byte of it counts, including fields that do
  // not matter to the format at hand.
  if (begin.AudioInfo) add(&begin.AudioInfo->WFXEx, sizeof begin.AudioInfo->WFXEx);
  if (begin.EncoderSettings) add(begin.EncoderSettings, wcslen(begin.EncoderSettings) * sizeof(wchar_t));
  return hash;
}

// Only builds the text; reporting it is left to the caller. A null encoder name becomes an empty
// one.
XStr ConversionRefused(const wchar_t* encoder, const clWaveFormat& source, const clWaveFormat& target) {
  return XStr(encoder ? encoder : L"") + L": the audio (" + InWords(source) +
         L") cannot be converted into the form the encoder takes (" + InWords(target) + L").";
}

}  // namespace EncoderConventions
