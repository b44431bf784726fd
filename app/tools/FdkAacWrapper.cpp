// "fdkaac": the AAC program of the "m4a FDK (AAC)" definitions. It reads the options of
// the command-line front end of the Fraunhofer AAC encoder and makes AAC-LC.
//   -p N (--profile)        2 AAC-LC (5 HE-AAC and 29 HE-AAC v2 are refused)
//   -b N (--bitrate)        bits per second (below 10000: kbit/s)
//   -m N (--bitrate-mode)   0 constant rate, 1..5 VBR levels
//   -w N (--bandwidth), -o FILE (--output), -R (--raw) with --raw-channels,
//   --raw-rate and --raw-format, --moov-before-mdat, the tag options --title, --artist,
//   --album, --album-artist, --genre, --date, --composer, --comment, --track, --disk;
//   -a, -L, -s, -C, -h, -G, -I, -S, --ignorelength and -f 0 are accepted and change
//   nothing here. The input is a WAV file or "-" for standard input.
#include <cstring>
#include <map>
#include <string>

#include "AacWrapper.h"

namespace {

const char* const kProgram = "fdkaac";

// Stereo kbit/s of the VBR levels 1..5 of AAC-LC.
const long kVbrKbps[] = {115, 120, 135, 160, 240};

struct RawFormat {
  const char* Name;
  const char* Ffmpeg;
};
const RawFormat kRawFormats[] = {{"S8L", "s8"},       {"U8", "u8"},         {"S16L", "s16le"}, {"S16B", "s16be"},
                                 {"S24L", "s24le"},   {"S24B", "s24be"},    {"S32L", "s32le"}, {"S32B", "s32be"},
                                 {"F32L", "f32le"},   {"F32B", "f32be"},    {"F64L", "f64le"}, {"F64B", "f64be"}};

}  // namespace

int main(int argc, char** argv) {
  using AacWrapper::Fail;
  AacWrapper::Job job;
  long profile = 2;
  long mode = 0;
  bool raw = false;
  std::string rawFormat = "S16L";
  std::string input;
  static const std::map<std::string, std::string> kTagOptions = {
      {"--title", "title"},   {"--artist", "artist"},     {"--album", "album"},     {"--album-artist", "album_artist"},
      {"--genre", "genre"},   {"--date", "date"},         {"--composer", "composer"}, {"--comment", "comment"},
      {"--track", "track"},   {"--disk", "disc"},         {"--grouping", "grouping"}};
  static const char* const kIgnoredWithValue[] = {"-a", "--afterburner", "-L", "--lowdelay-sbr", "-s", "--sbr-ratio",
                                                  "-h", "--header-period", "-G", "--gapless-mode"};
  static const char* const kIgnored[] = {"-C", "--adts-crc-check", "-I", "--include-sbr-delay", "-S", "--silent",
                                         "--ignorelength"};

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
    bool handled = false;
    for (const char* name : kIgnored)
      handled = handled || arg == name;
    if (handled)
      continue;
    for (const char* name : kIgnoredWithValue)
      if (arg == name) {
        std::string ignored;
        if (!value(ignored))
          return Fail(kProgram, "option " + arg + " needs a value", 2);
        handled = true;
      }
    if (handled)
      continue;
    const auto tag = kTagOptions.find(arg);
    if (tag != kTagOptions.end()) {
      std::string text;
      if (!value(text))
        return Fail(kProgram, "option " + arg + " needs a value", 2);
      job.Metadata.emplace_back(tag->second, text);
    } else if (arg == "-p" || arg == "--profile") {
      if (!number(profile))
        return Fail(kProgram, "option -p needs a number", 2);
    } else if (arg == "-b" || arg == "--bitrate") {
      if (!number(job.BitRate) || job.BitRate <= 0)
        return Fail(kProgram, "option -b needs a positive number", 2);
      if (job.BitRate < 10000)
        job.BitRate *= 1000;
    } else if (arg == "-m" || arg == "--bitrate-mode") {
      if (!number(mode) || mode < 0 || mode > 5)
        return Fail(kProgram, "option -m takes 0 to 5", 2);
    } else if (arg == "-w" || arg == "--bandwidth") {
      if (!number(job.Cutoff))
        return Fail(kProgram, "option -w needs a number", 2);
    } else if (arg == "-f" || arg == "--transport-format") {
      long format = 0;
      if (!number(format))
        return Fail(kProgram, "option -f needs a number", 2);
      if (format != 0)
        return Fail(kProgram, "only the M4A container (transport format 0) is available");
    } else if (arg == "-o" || arg == "--output") {
      if (!value(job.Output))
        return Fail(kProgram, "option -o needs a file name", 2);
    } else if (arg == "-R" || arg == "--raw") {
      raw = true;
    } else if (arg == "--raw-channels") {
      if (!number(job.RawChannels))
        return Fail(kProgram, "option --raw-channels needs a number", 2);
    } else if (arg == "--raw-rate") {
      if (!number(job.RawRate))
        return Fail(kProgram, "option --raw-rate needs a number", 2);
    } else if (arg == "--raw-format") {
      if (!value(rawFormat))
        return Fail(kProgram, "option --raw-format needs a value", 2);
    } else if (arg == "--moov-before-mdat") {
      job.FastStart = true;
    } else if (arg == "-" || arg[0] != '-') {
      if (!input.empty())
        return Fail(kProgram, "more than one input given", 2);
      input = arg;
    } else {
      return Fail(kProgram, "unknown option " + arg, 2);
    }
  }

  if (profile == 5)
    return Fail(kProgram, "HE-AAC (profile 5) output is not available: only AAC-LC (profile 2) can be made");
  if (profile == 29)
    return Fail(kProgram, "HE-AAC v2 (profile 29) output is not available: only AAC-LC (profile 2) can be made");
  if (profile != 2 && profile != 0)
    return Fail(kProgram, "profile " + std::to_string(profile) + " is not available: only AAC-LC (profile 2) can be made");
  if (input.empty())
    return Fail(kProgram, "no input given", 2);
  if (job.Output.empty() || job.Output == "-")
    return Fail(kProgram, "an output file must be named with -o", 2);
  if (raw) {
    for (const RawFormat& format : kRawFormats)
      if (rawFormat == format.Name)
        job.RawFormat = format.Ffmpeg;
    if (job.RawFormat.empty())
      return Fail(kProgram, "raw format " + rawFormat + " is not known", 2);
  }
  if (mode >= 1)
    job.VbrKbpsStereo = kVbrKbps[mode - 1];
  else if (job.BitRate <= 0)
    job.BitRate = 0;  // the wrapper's default: 64 kbit/s a channel
  job.Input = input;
  return AacWrapper::Run(kProgram, job);
}
