#include "dsp/clDSP_GraphicEQ.h"

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "engine/ModuleShims.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

void clDSP_GraphicEQ::ParseBands(const wchar_t* text, int32_t out[clGraphicEQFilter::kBands]) {
  XStrList pieces;
  pieces.Split(text ? text : L"", L", ");
  for (int i = 0; i < clGraphicEQFilter::kBands; ++i) {
    const int64_t value = i < pieces.Count() ? XStr2Number::Str_Int64(pieces.GetText(i)) : 0;
    out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
  }
}

int clDSP_GraphicEQ::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  format = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  const clDSPArguments args(settings);
  XStr text;
  args.GetText(L"EQ", text);
  ParseBands(text.p, bands);
  const bool usable = filter.Init(format);
  filter.SetBandGains(bands);
  // A format the filter cannot read (no channels, A-law, a 20-bit packing) would pass
  // through unequalised without a word; a flat setting changes nothing anyway.
  if (!usable && !filter.IsBypassed() && format.GetChannels() > 0) {
    Error(L"Graphic Equalizer: unsupported audio format", L"BeginConversion");
    return 0;
  }
  return 1;
}

int clDSP_GraphicEQ::PassAudioBlock(STAudioBlock* block) {
  if (!block || !filter.CanProcess())
    return 1;
  const bool last = block->LastBlock != 0;
  const bool empty = !block->Data || block->DataLen == 0;
  // The last block comes even when empty: the filter then gives up what it holds.
  if (empty && !last)
    return 1;
  if (!filter.Process(empty ? nullptr : block->Data, empty ? 0 : block->DataLen, last)) {
    Error(L"Error allocating buffer", L"PassAudioBlock");
    return 0;
  }
  clDSPStreamFormat::SetBlock(block, filter.Output(), static_cast<uint32_t>(filter.OutputBytes()), format);
  return 1;
}

extern const STDSPModule kDSPModule_GraphicEQ = MakeDSPModule<clDSP_GraphicEQ>(L"Graphic Equalizer");
