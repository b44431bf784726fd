/*
 * Times how fast each listed vector decodes and reports one line for it. A vector is fetched, its
 * decoder loaded and opened, and its blocks are counted as frames until the last one; frames,
 * sample rate and elapsed time then give the speed. Any failed step ends that vector with a
 * message, and the loop over the names goes on.
 */
#include "engine/selftest/CodecBenchmark.h"

#include "engine/ModuleRecords.h"
#include "engine/clkVDecoder.h"
#include "engine/selftest/SelfTest.h"
#include "foundation/os/XSys.h"
#include "foundation/text/XStr2Number.h"

const wchar_t* const kBenchmarkVectors[] = {L"fear.flac", L"fear.mp3", L"fear-aac.m4a", nullptr};

namespace {

constexpr uint32_t kDecodeOpenFlags = STDecoderOpen::PrepareToDecodeAudio | STDecoderOpen::FillAudioInfo |
                                      STDecoderOpen::ReadIDTags | STDecoderOpen::FillAudioProps;

// The frequency later divides the tick difference, so zero counts as a failed clock.
bool ReadClock(uint64_t& now, uint64_t& frequency) {
  return XSys::CounterMicroseconds(now) && XSys::CounterFrequency(frequency) && frequency > 0;
}

// One vector: its success line or its error message in line; true on success.
bool BenchmarkVector(const wchar_t* name, XStr& line) {
  const XStr path = SelfTest::FetchTestVector(name);
  if (path.IsEmpty()) {
    line = L"Could not acquire test vector";
    return false;
  }
  clkVDecoder decoder;
  if (!clkVDecoder::LoadForFile(path.p, decoder, STNStdReport())) {
    line = XStr::PrintFStatic(L"Codec not found for '%s'", path);
    return false;
  }
  STDecoderOpen open{};
  open.FileName = path.p;
  open.Flags = kDecodeOpenFlags;
  if (!decoder.Open(&open)) {
    line = XStr::PrintFStatic(L"Could not open file for decoding: '%s'", path);
    return false;
  }
  // The clock starts after loading and opening, so neither is part of the measured time.
  uint64_t start = 0, frequency = 0;
  if (!ReadClock(start, frequency)) {
    line = L"Timer error";
    return false;
  }
  int64_t frames = 0;
  uint32_t rate = 0;
  bool firstBlock = true;
  for (;;) {
    // Cleared for each call, so a pointer or length from the previous block cannot pass for new
    // data.
    STAudioBlock block{};
    const bool decoded = decoder.DecodeBlock(&block) != 0;
    const bool empty = block.Data == nullptr || block.DataLen == 0;
    // Must come before the failure test, which would take this normal end of stream for a corrupt
    // file.
    if (decoded && empty && block.LastBlock) break;
    if (!decoded || empty) {
      line = XStr::PrintFStatic(L"Unable to decode file '%s', is corrupted?", path);
      return false;
    }
    const tWAVEFORMATEX& format = block.Info.WFXEx.Format;
    // The total is divided by a single rate at the end, so frames of different rates cannot be
    // added up.
    if (!firstBlock && format.nSamplesPerSec != rate) {
      line = L"Sample rate changed in mid-file";
      return false;
    }
    rate = format.nSamplesPerSec;
    firstBlock = false;
    if (format.nBlockAlign == 0) {
      line = L"Bad block align";
      return false;
    }
    if (block.DataLen % format.nBlockAlign != 0) {
      line = L"Unaligned data returned";
      return false;
    }
    // A block of 4096 bytes with 4 bytes per frame adds 1024 frames.
    frames += block.DataLen / format.nBlockAlign;
    if (block.LastBlock) break;
  }
  // Released before the second clock reading, so the teardown counts towards the time.
  decoder.DestroyInstance();
  uint64_t end = 0;
  if (!ReadClock(end, frequency) || end <= start) {
    line = L"Timer error";
    return false;
  }
  const double seconds = static_cast<double>(end - start) / static_cast<double>(frequency);
  // 441000 frames at 44100 Hz are 10 seconds of audio; decoded in 0.5 seconds, that is 20 times
  // real time.
  const double factor = rate == 0 ? 0.0 : static_cast<double>(frames) / rate / seconds;
  line = XStr::PrintFStatic(L"Decoded %s in %s seconds, %sx realtime", name,
                            XStr2Number::Double_Str(seconds, 3, false), XStr2Number::Double_Str(factor, 3, false));
  return true;
}

}  // namespace

bool CodecBenchmark(const CodecBenchmarkLine& onLine) { return CodecBenchmark(onLine, kBenchmarkVectors); }

bool CodecBenchmark(const CodecBenchmarkLine& onLine, const wchar_t* const* vectorNames) {
  bool allPassed = true;
  // A null list runs nothing and counts as passed.
  for (const wchar_t* const* name = vectorNames; name && *name; ++name) {
    XStr line;
    if (!BenchmarkVector(*name, line)) allPassed = false;
    if (onLine) onLine(line);
  }
  return allPassed;
}
