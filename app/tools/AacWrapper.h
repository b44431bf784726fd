#pragma once
// What the two AAC wrapper programs share: they take the options of the AAC encoder
// programs the "m4a FDK (AAC)" and "Apple AAC" definitions name, and make AAC-LC in an
// M4A (or ADTS) file with ffmpeg's own AAC encoder, run with an argument vector and
// never through a shell. Profiles with spectral band replication (HE-AAC, HE-AAC v2)
// are not something that encoder makes: those requests end with one line on standard
// error and a non-zero status, so that the module reports the failure.

#include <string>
#include <vector>

namespace AacWrapper {

struct Job {
  // "-" for standard input, else a file.
  std::string Input;
  std::string Output;
  // Total bit rate in bits per second; 0 = from VbrKbpsStereo and the channel count.
  long BitRate = 0;
  // A stereo figure in kbit/s for a VBR request, scaled to the source's channels.
  long VbrKbpsStereo = 0;
  // Output container: "ipod" (M4A) or "adts".
  std::string Container = "ipod";
  long SampleRate = 0;
  long Channels = 0;
  long Cutoff = 0;
  bool FastStart = false;
  // Raw PCM input: sample format for ffmpeg ("s16le", ...), rate and channels.
  std::string RawFormat;
  long RawRate = 0;
  long RawChannels = 0;
  std::vector<std::pair<std::string, std::string>> Metadata;
};

// One line "<program>: <message>" on standard error; returns the status to exit with.
int Fail(const char* program, const std::string& message, int status = 1);

// A whole decimal number of the text, or false.
bool ParseNumber(const std::string& text, long& value);

// Runs ffmpeg for the job and answers the status to exit with.
int Run(const char* program, const Job& job);

}  // namespace AacWrapper
