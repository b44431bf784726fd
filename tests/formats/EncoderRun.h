#pragma once
// An encoder module instance driven the way the engine drives one (begin with the
// source's format and the settings text, blocks, end), and the plain PCM formats the
// encoder tests hand it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/ModuleRecords.h"
#include "formats/RIFFTestSupport.h"
#include "foundation/containers/XMemBuffer.h"

inline tWAVEFORMATEXTENSIBLE PlainFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  tWAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = tag;
  f.Format.nChannels = channels;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  f.Format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  return f;
}

template <class Encoder>
class EncoderRun {
 public:
  EncoderRun(const std::string& out, const tWAVEFORMATEXTENSIBLE& format, const wchar_t* settings,
             const ReportCapture& capture, const XMemBuffer* tags = nullptr)
      : encoder(capture.Report()), outName(out.begin(), out.end()), settingsText(settings) {
    info.WFXEx = format;
    begin.InFile = L"in.wav";
    begin.OutFile = outName.c_str();
    begin.EncoderSettings = settingsText.c_str();
    begin.AudioInfo = &info;
    if (tags) {
      begin.Tags = tags->data;
      begin.TagsSize = static_cast<uint32_t>(tags->size);
    }
    started = encoder.BeginConversion(&begin) != 0;
  }
  bool Block(const Bytes& audio, bool last) {
    STAudioBlock block{};
    block.Data = audio.empty() ? nullptr : const_cast<uint8_t*>(audio.data());
    block.DataLen = static_cast<uint32_t>(audio.size());
    block.Info = info;
    block.LastBlock = last ? 1 : 0;
    return encoder.EncodeBlock(&block) != 0;
  }
  // Ends the conversion; the encoder must ask for the tags to be written after it.
  bool End() {
    uint32_t tagsWanted = 0;
    const bool ok = encoder.EndConversion(&begin, &tagsWanted) != 0;
    EXPECT_EQ(tagsWanted, 1u);
    return ok;
  }

  Encoder encoder;
  std::wstring outName;
  std::wstring settingsText;
  STkVAudioInfo info{};
  STEncoderBegin begin{};
  bool started = false;
};
