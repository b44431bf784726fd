// "afconvert": the AAC program of the "Apple AAC" definitions. It reads the options of
// the audio file converter of Apple's audio toolbox and makes AAC-LC.
//   -f FORMAT (--file)      m4af or mp4f (M4A), adts
//   -d FORMAT[@RATE] (--data) aac (aach HE-AAC and aacp HE-AAC v2 are refused)
//   -b N (--bitrate)        bits per second
//   -s N (--strategy)       0 constant, 1 average, 2 constrained VBR, 3 VBR
//   -u vbrq N               VBR quality 0..127
//   -c N (--channels)       output channel count
//   -q N (--quality), -u KEY VALUE for other keys, -v, --soundcheck-generate and
//   --media-kind VALUE are accepted and change nothing here.
// Then the input WAV file and the output file.
#include <string>
#include <vector>

#include "AacWrapper.h"

namespace {

const char* const kProgram = "afconvert";

// Stereo kbit/s of AAC-LC at the VBR quality points 0, 15, ..., 127, interpolated.
long VbrKbps(long quality) {
  static const long kPoints[9] = {0, 15, 31, 47, 63, 79, 95, 111, 127};
  static const long kRates[9] = {30, 55, 70, 90, 128, 160, 192, 256, 320};
  if (quality <= 0 || quality > 127)
    return kRates[0];
  for (int i = 0; i < 8; ++i)
    if (quality <= kPoints[i + 1])
      return kRates[i] + ((kRates[i + 1] - kRates[i]) * (quality - kPoints[i]) * 2 + (kPoints[i + 1] - kPoints[i])) /
                             (2 * (kPoints[i + 1] - kPoints[i]));
  return kRates[8];
}

}  // namespace

int main(int argc, char** argv) {
  using AacWrapper::Fail;
  AacWrapper::Job job;
  std::string data = "aac";
  long strategy = 0;
  long quality = -1;
  std::vector<std::string> files;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc)
        return false;
      out = argv[++i];
      return true;
    };
    auto number = [&](long& out) {
      std::string text;
      return value(text) && AacWrapper::ParseNumber(text, out);
    };
    if (arg == "-f" || arg == "--file") {
      std::string format;
      if (!value(format))
        return Fail(kProgram, "option -f needs a file format", 2);
      if (format == "adts")
        job.Container = "adts";
      else if (format == "m4af" || format == "mp4f")
        job.Container = "ipod";
      else
        return Fail(kProgram, "file format " + format + " is not available: m4af, mp4f or adts");
    } else if (arg == "-d" || arg == "--data") {
      std::string format;
      if (!value(format))
        return Fail(kProgram, "option -d needs a data format", 2);
      const size_t at = format.find('@');
      data = format.substr(0, at);
      if (at != std::string::npos && !AacWrapper::ParseNumber(format.substr(at + 1), job.SampleRate))
        return Fail(kProgram, "the sample rate in -d " + format + " is not a number", 2);
    } else if (arg == "-b" || arg == "--bitrate") {
      if (!number(job.BitRate) || job.BitRate <= 0)
        return Fail(kProgram, "option -b needs a positive number", 2);
    } else if (arg == "-s" || arg == "--strategy") {
      if (!number(strategy) || strategy < 0 || strategy > 3)
        return Fail(kProgram, "option -s takes 0 to 3", 2);
    } else if (arg == "-c" || arg == "--channels") {
      if (!number(job.Channels) || job.Channels <= 0 || job.Channels > 8)
        return Fail(kProgram, "option -c takes 1 to 8", 2);
    } else if (arg == "-q" || arg == "--quality") {
      long ignored = 0;
      if (!number(ignored))
        return Fail(kProgram, "option -q needs a number", 2);
    } else if (arg == "-u" || arg == "--userproperty") {
      std::string key, text;
      if (!value(key) || !value(text))
        return Fail(kProgram, "option -u needs a key and a value", 2);
      if (key == "vbrq" && !AacWrapper::ParseNumber(text, quality))
        return Fail(kProgram, "the vbrq value must be a number", 2);
    } else if (arg == "--media-kind") {
      std::string ignored;
      if (!value(ignored))
        return Fail(kProgram, "option --media-kind needs a value", 2);
    } else if (arg == "-v" || arg == "--verbose" || arg == "--soundcheck-generate") {
    } else if (!arg.empty() && arg[0] == '-') {
      return Fail(kProgram, "unknown option " + arg, 2);
    } else {
      files.push_back(arg);
    }
  }

  if (data == "aach")
    return Fail(kProgram, "HE-AAC (aach) output is not available: only AAC-LC (aac) can be made");
  if (data == "aacp")
    return Fail(kProgram, "HE-AAC v2 (aacp) output is not available: only AAC-LC (aac) can be made");
  if (data != "aac")
    return Fail(kProgram, "data format " + data + " is not available: only AAC-LC (aac) can be made");
  if (files.size() != 2)
    return Fail(kProgram, "an input and an output file must be given", 2);
  job.Input = files[0];
  job.Output = files[1];
  if (job.BitRate <= 0 && (strategy == 3 || quality >= 0))
    job.VbrKbpsStereo = VbrKbps(quality >= 0 ? quality : 63);
  return AacWrapper::Run(kProgram, job);
}
