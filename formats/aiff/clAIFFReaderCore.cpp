#include "formats/aiff/clAIFFReaderCore.h"

#include <algorithm>
#include <cstring>

#include "engine/ModuleRecords.h"
#include "engine/NStdReport.h"
#include "engine/pcm/WaveFormatRecords.h"
#include "formats/aiff/clAIFFHandler.h"
#include "formats/riff/clRIFFHandler.h"
#include "foundation/text/XFormat.h"
#include "tags/NTag.h"

namespace {

// 8-bit samples and every block align up to 16 bits must fit the format record: the
// frame of the largest depth (64 bits) times the channels stays below 2^16.
constexpr uint32_t kMaxBlockAlign = 0xFFFF;
// Beyond this a rate is no audio rate, and rate x frame size would leave 32 bits.
constexpr int64_t kMaxSampleRate = 2147483648LL;

}  // namespace

clAIFFReaderCore::clAIFFReaderCore() : CompressionName(L"no compression"), CompressionType(0) {
  CompressionType = clRIFFHandler::TextToFourCC(L"NONE");
}

clAIFFReaderCore::~clAIFFReaderCore() = default;

bool clAIFFReaderCore::BuildFormat(const uint8_t* comm, uint64_t size, uint32_t formType, const wchar_t* fn) {
  const int16_t channels = clAIFFHandler::GetBE16(comm);
  const int16_t bits = clAIFFHandler::GetBE16(comm + 6);
  const int64_t rate = clAIFFHandler::FromExtended80(comm + 8);
  LittleEndian = false;
  CompressionName = L"no compression";
  CompressionType = clRIFFHandler::TextToFourCC(L"NONE");
  uint16_t tag = kWaveFormatPCM;
  if (clAIFFHandler::FourCCEquals(formType, L"AIFC", true) && size > 21) {
    // The name runs from byte 23 to its first NUL or the end of the payload; its count
    // byte is not trusted.
    const char* name = reinterpret_cast<const char*>(comm + 23);
    const uint64_t room = size > 23 ? size - 23 : 0;
    const void* nul = room != 0 ? std::memchr(name, 0, room) : nullptr;
    const uint64_t length = nul != nullptr ? static_cast<uint64_t>(static_cast<const char*>(nul) - name) : room;
    CompressionName = XStr::FromAnsiN(name, static_cast<int>(std::min<uint64_t>(length, 0x7FFFFFFF)));
    CompressionType = static_cast<uint32_t>(comm[18]) | static_cast<uint32_t>(comm[19]) << 8 |
                      static_cast<uint32_t>(comm[20]) << 16 | static_cast<uint32_t>(comm[21]) << 24;
    tag = clAIFFHandler::CompressionToFormatTag(CompressionType);
    if (tag == clAIFFHandler::kFormatTagLittleEndianPCM) {
      LittleEndian = true;
      CompressionName = L"no compression";
      tag = kWaveFormatPCM;
    }
  }

  // A header that names no playable format is refused before any block is sized from
  // it: a frame of 0 bytes, a depth the sample conversion has no layout for, or a rate
  // that is no number would otherwise reach the engine.
  if (channels <= 0) {
    Error(L"Error 'COMM' chunk gives an invalid channel count.", fn);
    return false;
  }
  if (bits < 1 || bits > 64) {
    Error(L"Error 'COMM' chunk gives an invalid sample size.", fn);
    return false;
  }
  uint16_t depth = static_cast<uint16_t>(bits);
  // The compression type fixes a float sample's size, whatever the sample size field
  // holds.
  if (tag == kWaveFormatIEEEFloat)
    depth = FourCCEquals(CompressionType, L"fl64") ? 64 : 32;
  const uint32_t frameBytes = static_cast<uint32_t>(channels) * ((depth + 7u) / 8u);
  if (frameBytes > kMaxBlockAlign) {
    Error(L"Error 'COMM' chunk gives an invalid channel count.", fn);
    return false;
  }
  if (rate <= 0 || rate > kMaxSampleRate || static_cast<uint64_t>(rate) * frameBytes > 0xFFFFFFFFull) {
    Error(L"Error 'COMM' chunk gives an invalid sample rate.", fn);
    return false;
  }

  SourceFormat.SetPCM(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), depth);
  SourceFormat.SetFormat(tag);
  SourceFormat.RecalcBlockAlign();
  OutputFormat = SourceFormat;
  if (tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat) {
    // A depth such as 12 or 20 bits is stored left-justified in whole bytes: read as the
    // whole container it is the same value with zero low bits.
    OutputFormat.SetBitsPerSample(static_cast<uint16_t>((depth + 7u) / 8u * 8u), true);
  }
  OutputFormat.NormaliseCbSize();
  FormTypeCode = formType;
  return true;
}

bool clAIFFReaderCore::FourCCEquals(uint32_t code, const wchar_t* text) {
  return clAIFFHandler::FourCCEquals(code, text, true);
}

bool clAIFFReaderCore::ReadAudio(void* buffer, uint32_t size, uint32_t& got) {
  if (!ReadSourceAudio(buffer, size, got))
    return false;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  const uint32_t bits = SourceFormat.GetBitsPerSample();
  if (!LittleEndian)
    AIFFSwapSamplesInPlace(bytes, got, bits);
  if (bits <= 8 && SourceFormat.GetFormatTag() == kWaveFormatPCM)
    AIFFFlipSign8(bytes, got);
  return true;
}

bool clAIFFReaderCore::PrepareToDecodeAudio(STkVAudioInfo& info) {
  const wchar_t* const fn = L"PrepareToDecodeAudio";
  if (!PullOutCOMMnSSND())
    return false;
  if (DebugOn())
    Debug((XStr(L"WFX (on file): ") + SourceFormat.Dump()).p, fn);
  const uint16_t tag = SourceFormat.GetFormatTag();
  if (tag != kWaveFormatPCM && tag != kWaveFormatIEEEFloat) {
    Error(L"Error - file has compressed audio (not supported).", fn);
    return false;
  }
  return clWaveReaderCore::PrepareToDecodeAudio(info);
}

const XMemBuffer* clAIFFReaderCore::FillAudioProps(const wchar_t* tagSummary) {
  const wchar_t* const fn = L"FillAudioProps";
  NStdReport::TraceIn(Report, fn);
  PropertyBlob.Free();
  if (!PullOutCOMMnSSND())
    return nullptr;
  NTag properties;
  auto add = [&](const wchar_t* name, const XStr& value) {
    properties.AddTag(name, value.p);
    NStdReport::Debug(value.p, Report, fn, true, (XStr(L"\t") + name + L": ").p);
  };
  const uint16_t tag = SourceFormat.GetFormatTag();
  const XStr summary(tagSummary ? tagSummary : L"");
  add(L"Audio Quality", SourceFormat.AudioQualityText());
  if (!IsStream()) {
    XStr settings = clAIFFHandler::FourCCToText(CompressionType);
    if (!settings.IsEmpty())
      settings += XStr(L" (") + CompressionName + L")";
    add(L"Encoder Settings", settings);
  }
  add(L"Channel Mapping", SourceFormat.ChannelMappingText());
  if (!IsStream() || tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat) {
    const uint64_t align = SourceFormat.GetBlockAlign() == 0 ? 1 : SourceFormat.GetBlockAlign();
    add(L"Sample Count", XFormat::UInt64Grouped(AudioBytes() / align));
  }
  XStr chunks;
  if (RiffChunksText(chunks))
    add(L"Riff Chunks", chunks);
  if (!summary.IsEmpty()) {
    add(L"ID Tag", summary);
    add(L"Contains", XStr(L"ID Tag [") + summary + L"]");
  }
  const bool gapless = !IsStream() || tag == kWaveFormatPCM || tag == kWaveFormatADPCM || tag == kWaveFormatIEEEFloat;
  add(L"Gapless", XStr(gapless ? L"Yes" : L"No"));
  if (!IsStream())
    add(L"Wave Header", clAIFFHandler::FourCCToText(FormTypeCode));
  if (!properties.ToRawData(PropertyBlob))
    return nullptr;
  NStdReport::TraceOut(Report, fn);
  return &PropertyBlob;
}
