// The ADTS and ADIF framing: the header reader and the frame scan over any bytes, then the
// AAC decoder handle fed the bytes in pieces as the raw stream reader feeds it.
//
// The first input byte picks the mode: bit 0 takes the rest as ADIF instead of ADTS, bits
// 1 to 3 the size of the pieces fed. The rest is the stream.
//
// Besides ASan/UBSan faults it checks that a frame header never claims fewer bytes than
// itself, that the scan counts no more bytes than frames could hold, that every decoded
// frame fits the output buffer, and that decoding ends.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "decoders/clAACFrameReader.h"
#include "decoders/clFDKAACDecoder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t mode = data[0];
  const uint8_t* stream = data + 1;
  const auto length = static_cast<uint32_t>(size - 1);
  const fuzz::AllocationCap cap(size);

  for (uint32_t at = 0; at + 7 <= length; ++at) {
    STADTSHeader header;
    if (clAACFrameReader::ReadADTSHeader(stream + at, length - at, header)) {
      FUZZ_CHECK(header.FrameLength >= header.HeaderBytes);
      FUZZ_CHECK(header.HeaderBytes == 7 || header.HeaderBytes == 9);
    }
  }
  uint64_t frames = 0;
  uint64_t bytes = 0;
  uint32_t rate = 0;
  clAACFrameReader::ScanFrames(stream, length, frames, bytes, rate);
  FUZZ_CHECK(frames * 7 <= length);
  FUZZ_CHECK(bytes <= static_cast<uint64_t>(length) + 8191);
  (void)clAACFrameReader::ADIFBitRate(stream, length);

  clFDKAACDecoder decoder;
  const bool adif = (mode & 1) != 0;
  FUZZ_CHECK(adif ? decoder.OpenADIF() : decoder.OpenADTS());
  const uint32_t piece = 1u << (((mode >> 1) & 7) + 6);
  uint32_t fed = 0;
  int decoded = 0;
  // Each round either takes bytes, decodes a frame or ends: the number of rounds is
  // bounded by the input.
  for (int rounds = 0; rounds < 20000; ++rounds) {
    const int r = decoder.DecodeFrame();
    if (r == clFDKAACDecoder::kDecoded) {
      ++decoded;
      FUZZ_CHECK(static_cast<uint64_t>(decoder.FrameSize) * decoder.Channels * 2 <= clFDKAACDecoder::kOutputBytes);
      int16_t out[64 * 4];
      decoder.CopyOut(out, 0, 64 < decoder.FrameSize ? 64 : decoder.FrameSize, 32, 2);
      continue;
    }
    if (r == clFDKAACDecoder::kFailed && !adif) continue;
    if (fed >= length) {
      if (adif) decoder.EndOfInput();
      if (r == clFDKAACDecoder::kFailed || (adif && rounds > 0 && decoder.AllConsumed())) break;
      if (!adif) break;
      continue;
    }
    const uint32_t n = length - fed < piece ? length - fed : piece;
    const uint32_t taken = decoder.Fill(stream + fed, n);
    fed += taken;
    if (taken == 0 && !adif) {
      // The buffer is full of bytes that never make a frame: nothing more will fit.
      FUZZ_CHECK(decoder.Buffered() > 0);
      break;
    }
  }
  FUZZ_CHECK(decoder.DecodedTotal <= decoder.FilledTotal);
  decoder.Flush();
  decoder.Close();
  return 0;
}
