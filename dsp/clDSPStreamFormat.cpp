#include "dsp/clDSPStreamFormat.h"

#include <cstring>

clWaveFormat clDSPStreamFormat::FormatOf(const STkVAudioInfo& info) {
  // Only an extensible record carries the extension; a plain one ends after cbSize.
  const tWAVEFORMATEX& head = info.WFXEx.Format;
  const bool extensible = head.wFormatTag == kWaveFormatExtensible && head.cbSize >= kWaveFormatExtensionSize;
  clWaveFormat format(&info.WFXEx, extensible ? sizeof(tWAVEFORMATEXTENSIBLE) : sizeof(tWAVEFORMATEX));
  if (!extensible)
    format.SetCbSize(0);
  return format;
}

void clDSPStreamFormat::PutFormat(tWAVEFORMATEXTENSIBLE& out, const clWaveFormat& format) {
  std::memset(&out, 0, sizeof(out));
  uint64_t size = format.GetRecordSize();
  if (size > sizeof(out))
    size = sizeof(out);
  std::memcpy(&out, format.Get(), size);
  if (size < sizeof(out))  // a plain record: nothing follows it in the description
    out.Format.cbSize = 0;
}

bool clDSPStreamFormat::Announce(STEncoderBegin* begin, const clWaveFormat& target) {
  if (!begin || !begin->AudioInfo)
    return false;
  copy = *begin->AudioInfo;
  PutFormat(copy.WFXEx, target);
  begin->AudioInfo = &copy;
  return true;
}

void clDSPStreamFormat::SetBlock(STAudioBlock* block, void* data, uint32_t length, const clWaveFormat& target) {
  block->Data = data;
  block->DataLen = length;
  PutFormat(block->Info.WFXEx, target);
  block->Info.bps = static_cast<int32_t>(target.GetAvgBytesPerSec() * 8u);
}
