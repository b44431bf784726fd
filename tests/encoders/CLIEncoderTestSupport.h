/*
 * Plays the engine's part for an encoder module and collects what comes out. PCMInfo, Audio and
 * Blob make the input, Convert passes it through begin, blocks and end, and ConversionRun keeps
 * the return values. ReportFiles lends the module descriptors and reads the lines back by path.
 * Its file names are fixed, so a second one on the same folder empties the files of the first.
 */
#pragma once
// A command-line encoder module driven through one conversion, with its report lines
// caught in files and the settings store pointed at the test's scratch folder.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ModuleRecords.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr.h"
#include "tags/NTag.h"

// A file that cannot be opened gives an empty string, so callers cannot tell it from an empty
// file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  // Binary mode keeps CR LF as written. The temporary stream closes at the end of the statement,
  // so the text is on file before the next call.
  std::ofstream(path, std::ios::binary) << text;
}

inline bool FileExists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

// Drops one CR before each line end and keeps blank lines inside the text. A final line end adds
// no empty entry, so "a\r\n" gives one line.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

inline uint32_t Le32(const std::string& bytes, size_t at) {
  // The casts to unsigned stop bytes from 0x80 up from spreading their sign over the others. The
  // top byte is widened first because shifting it by 24 could overflow an int. The caller must
  // make sure that four bytes are there.
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

inline uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Child processes of this test process that have not been reaped, zombies included.
inline int LiveChildren() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (!proc)
    return 0;
  while (dirent* entry = readdir(proc)) {
    const std::string stat = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    // The program name stands in parentheses and may itself contain spaces or a ")", so the fields
    // are counted from the last one. Entries that are not processes have no such text and are
    // skipped.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    // Skipping the parenthesis and the space leaves the state first and the parent's process
    // number second.
    std::stringstream fields(stat.substr(close + 2));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == self)
      ++count;
  }
  closedir(proc);
  return count;
}

// The report of one module: error, information and debug lines in three files.
class ReportFiles {
 public:
  explicit ReportFiles(const ScratchFolder& folder)
      : errorPath(folder.File("error.txt")), infoPath(folder.File("info.txt")), debugPath(folder.File("debug.txt")) {
    // Truncating gives each report an empty start, and O_CLOEXEC keeps the descriptors out of the
    // programs that a module starts.
    errorFd = open(errorPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    infoFd = open(infoPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    debugFd = open(debugPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  }
  ~ReportFiles() {
    close(errorFd);
    close(infoFd);
    close(debugFd);
  }
  // The descriptors belong to this object and close with it, so it has to outlive the module that
  // reports through them.
  STNStdReport Report() const { return STNStdReport(errorFd, infoFd, debugFd); }
  std::vector<std::string> Errors() const { return Lines(ReadFile(errorPath)); }
  std::vector<std::string> Infos() const { return Lines(ReadFile(infoPath)); }
  std::string Debug() const { return ReadFile(debugPath); }

 private:
  std::string errorPath, infoPath, debugPath;
  int errorFd = -1, infoFd = -1, debugFd = -1;
};

// 16-bit stereo 44100 Hz (or another PCM format) as the engine describes it.
inline STkVAudioInfo PCMInfo(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1) {
  STkVAudioInfo info{};
  auto& f = info.WFXEx.Format;
  f.wFormatTag = tag;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  // For 2 channels of 24 bits this is 6 bytes a frame, or 288000 bytes a second at 48000 Hz.
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return info;
}

// A ramp of bytes, a whole number of frames.
inline std::vector<uint8_t> Audio(size_t bytes) {
  // The values run 3, 10, 17 and wrap at 256. The pattern repeats after 256 bytes, so a smaller
  // shift or loss shows up in a comparison.
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < bytes; ++i)
    data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// The caller keeps the result alive during Convert, which passes a pointer into it.
inline XMemBuffer Blob(const std::vector<std::pair<const wchar_t*, const wchar_t*>>& items) {
  NTag tags;
  for (const auto& [name, value] : items)
    tags.AddTag(name, value);
  XMemBuffer blob;
  tags.ToRawData(blob);
  return blob;
}

// Runs one conversion through the module: begin, the audio in blocks of blockBytes
// (the last one flagged, and an empty flagged block when lastEmpty), end.
struct ConversionRun {
  int Begin = 0;
  int Blocks = 1;
  int End = 0;
  // The preset differs from the answers tests expect, so it shows when EndConversion was not
  // reached or set nothing.
  uint32_t TagsWanted = 99;
  std::wstring LastAction;
};

template <class Module>
ConversionRun Convert(Module& module, const std::wstring& outFile, const std::wstring& settings,
                      STkVAudioInfo info, const std::vector<uint8_t>& audio, const XMemBuffer* tags = nullptr,
                      size_t blockBytes = 4096) {
  ConversionRun run;
  STEncoderBegin begin{};
  begin.InFile = L"-";
  begin.OutFile = outFile.c_str();
  begin.EncoderSettings = settings.c_str();
  begin.AudioInfo = &info;
  if (tags != nullptr) {
    begin.Tags = tags->data;
    begin.TagsSize = static_cast<uint32_t>(tags->used);
  }
  run.Begin = module.BeginConversion(&begin);
  // A refused begin skips both the blocks and the end, so End stays 0.
  if (!run.Begin)
    return run;
  size_t at = 0;
  // The body runs at least once, so empty audio still sends one block flagged as last, with a null
  // pointer. 8000 bytes give blocks of 4096 and 3904.
  do {
    STAudioBlock block{};
    const size_t n = std::min(blockBytes, audio.size() - at);
    block.Data = n ? const_cast<uint8_t*>(audio.data() + at) : nullptr;
    block.DataLen = static_cast<uint32_t>(n);
    block.Info = info;
    at += n;
    block.LastBlock = at >= audio.size();
    // A failed block is noted but does not stop the loop, and the end is still called so that the
    // module can clean up.
    if (!module.EncodeBlock(&block))
      run.Blocks = 0;
    // The module hands back its action text through this field, and the latest one is kept.
    if (block.FileName)
      run.LastAction = block.FileName;
  } while (at < audio.size());
  run.End = module.EndConversion(&begin, &run.TagsWanted);
  return run;
}

inline std::wstring W(const std::string& text) {
  return std::wstring(XStr::FromUTF8(text.c_str()).p);
}
