#include "dsp/clDSP_ChannelMapper.h"

#include <cstring>

#include "dsp/clDSPArguments.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clPCMSamples.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

bool clDSP_ChannelMapper::ParseChannelGains(const wchar_t* text, tMatrixRow& row, XStr& error) {
  XStrList pieces;
  pieces.Split(text ? text : L"", L",");
  const int64_t count = pieces.Count();
  if (count == 0 || count % 2 != 0)
    return true;
  double parsed[kMaxChannels];
  std::memcpy(parsed, row, sizeof(parsed));
  for (int64_t i = 0; i + 1 < count; i += 2) {
    const int64_t number = XStr2Number::Str_Int64(pieces.GetText(i));
    const int64_t magnitude = number < 0 ? -number : number;
    // The matrix has room for eight sources; any other number would index past it.
    if (magnitude < 1 || magnitude > kMaxChannels) {
      error = XStr(L"Channel Mapper: source channel ") + XStr(pieces.GetText(i)) + L" is not between 1 and 8";
      return false;
    }
    const double gain = clDSPArguments::DecibelsToLevel(XStr2Number::Str_Double(pieces.GetText(i + 1)));
    parsed[magnitude - 1] = number < 0 ? -gain : gain;
  }
  std::memcpy(row, parsed, sizeof(parsed));
  return true;
}

int clDSP_ChannelMapper::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  ready = false;
  std::memset(matrix, 0, sizeof(matrix));
  if (!begin || !begin->AudioInfo) {
    Error(L"Error: no stream description", L"BeginConversion");
    return 0;
  }
  source = clDSPStreamFormat::FormatOf(*begin->AudioInfo);
  target = source;
  const clDSPArguments args(settings);
  const int32_t channels = args.GetInt(L"channels", 2);
  // Eight outputs by eight sources is all the matrix holds.
  if (channels < 1 || channels > kMaxChannels) {
    Error((XStr(L"Error: Channel Mapper: ") + XStr2Number::Int_Str(channels) +
           L" output channels is not between 1 and 8").p,
          L"BeginConversion");
    return 0;
  }
  if (source.GetChannels() < 1 || source.GetChannels() > kMaxChannels) {
    Error((XStr(L"Error: Channel Mapper: a source of ") + XStr2Number::Int_Str(source.GetChannels()) +
           L" channels is not between 1 and 8").p,
          L"BeginConversion");
    return 0;
  }
  if (clPCMSamples::TypeFor(source.GetFormatTag(), source.GetBitsPerSample(), false) == clPCMSamples::NoLayout) {
    Error(L"Error: Channel Mapper cannot read this sample format", L"BeginConversion");
    return 0;
  }
  for (int n = 1; n <= channels; ++n) {
    XStr list;
    if (!args.GetText((XStr(L"ch") + XStr2Number::Int_Str(n)).p, list))
      continue;
    XStr problem;
    if (!ParseChannelGains(list.p, matrix[n - 1], problem)) {
      Error((XStr(L"Error: ") + problem).p, L"BeginConversion");
      return 0;
    }
  }
  target.SetChannels(static_cast<uint16_t>(channels));
  inPlace = source.GetChannels() >= target.GetChannels();
  stream.Announce(begin, target);
  ready = true;

  Debug(L"Channel Mapper Matrix:");
  Debug(inPlace ? L"  Inplace buffers" : L"  Out of place buffers");
  for (int j = 0; j < kMaxChannels; ++j) {
    XStr line = XStr(L"  Out Channel ") + XStr2Number::Int_Str(j + 1) + L": ";
    for (int k = 0; k < kMaxChannels; ++k) {
      line += L"  ";
      line += matrix[j][k] == 0.0 ? XStr(L"*") : XStr2Number::Double_Str(matrix[j][k], 2, false);
    }
    Debug(line.p);
  }
  return 1;
}

int clDSP_ChannelMapper::PassAudioBlock(STAudioBlock* block) {
  if (!ready || !block || !block->Data || block->DataLen == 0)
    return 1;
  const uint32_t bytes = source.GetBytesPerSample();
  const int inChannels = source.GetChannels();
  const int outChannels = target.GetChannels();
  const uint64_t frames = block->DataLen / (static_cast<uint64_t>(bytes) * inChannels);
  const uint64_t length = frames * outChannels * bytes;
  if (length > UINT32_MAX) {
    Error(L"Error Allocating Internal Buffer", L"PassAudioBlock");
    return 0;
  }
  void* outData = block->Data;
  if (!inPlace) {
    if (!output.Alloc(length ? length : 1)) {
      Error(L"Error Allocating Internal Buffer", L"PassAudioBlock");
      return 0;
    }
    outData = output.data;
  }
  clPCMSamples in(block->Data, source, nullptr);
  clPCMSamples out(outData, target, nullptr);
  double frame[kMaxChannels];
  for (uint64_t f = 0; f < frames; ++f) {
    for (int k = 0; k < kMaxChannels; ++k)
      frame[k] = k < inChannels ? in.GetSample(f * inChannels + k) : 0.0;
    for (int j = 0; j < outChannels; ++j) {
      double sum = 0.0;
      for (int k = 0; k < kMaxChannels; ++k)
        sum += frame[k] * matrix[j][k];
      out.PutSample(f * outChannels + j, sum);
    }
  }
  clDSPStreamFormat::SetBlock(block, outData, static_cast<uint32_t>(length), target);
  return 1;
}

extern const STDSPModule kDSPModule_ChannelMapper = MakeDSPModule<clDSP_ChannelMapper>(L"Channel Mapper");
