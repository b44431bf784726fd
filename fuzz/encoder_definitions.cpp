// Definitions files of the command-line encoders ("encoder.txt"), read as the module
// reads them: the header, extension and program lines, the flag words applied to a
// target format, the size pairs, the default command line of the settings template,
// the naming tokens filled into every line, and the AAC modules' option fitting over
// every line taken as a command line.
#include <cstdint>

#include "FuzzSupport.h"
#include "encoders/CommandLineWords.h"
#include "encoders/ExpandNamingTokens.h"
#include "encoders/clEncoderDefinitions.h"
#include "encoders/clEncoder_AppleAAC.h"
#include "encoders/clEncoder_FDKAAC.h"
#include "engine/pcm/clWaveFormat.h"
#include "tags/NTag.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  const fuzz::TempFile file(data, size, ".txt");
  XStrList lines;
  FUZZ_CHECK(clEncoderDefinitions::ReadLines(XStr(file.WidePath()), lines));
  // Every line holds at least one byte of the input or ends at one.
  FUZZ_CHECK(lines.Count() <= static_cast<int64_t>(size));

  clEncoderDefinitions definitions;
  definitions.LoadLines(lines);
  FUZZ_CHECK(definitions.OptionLines.Count() <= lines.Count());

  clWaveFormat target(2, 44100, 16);
  definitions.ApplyFlagWords(target);
  // The flag words never leave a format that describes no audio.
  FUZZ_CHECK(target.GetChannels() > 0 && target.GetSampleRate() > 0 && target.GetBitsPerSample() > 0);

  const XStr defaultLine = clEncoderDefinitions::DefaultCLICommandLine(definitions.OptionLines);
  // Made of the template's own texts and the blanks between them.
  FUZZ_CHECK(static_cast<size_t>(defaultLine.Length()) <= 2 * size + 1);
  (void)definitions.EstimateBytesPerSecond(defaultLine);

  NTag tags;
  tags.AddTag(L"artist", L"[title] x");
  tags.AddTag(L"outfile", L"/o.m4a");
  XStrList extra;
  extra.Add(L"[outfile]");
  clEncoder_FDKAAC fdk(STNStdReport::Silent(), XStr(L"/nonexistent"));
  clEncoder_AppleAAC apple(STNStdReport::Silent(), XStr(L"/nonexistent"));
  for (int64_t i = 0; i < lines.Count() && i < 64; ++i) {
    const XStr& line = *lines.GetAt(i);
    const XStr expanded = ExpandNamingTokens(line, tags, extra);
    if (line.FindChar(L'[') == 0)
      FUZZ_CHECK(expanded == line);
    XStr command = line;
    clWaveFormat format(8, 192000, 16);
    fdk.AdjustCommandLine(format, command);
    command = line;
    apple.AdjustCommandLine(format, command);
    FUZZ_CHECK(format.GetChannels() <= 6 && format.GetSampleRate() <= 192000 && format.GetSampleRate() >= 8000);
    const CommandLineWords words(line);
    (void)words.Value(L"-u vbrq");
  }
  return 0;
}
