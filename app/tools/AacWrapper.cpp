#include "AacWrapper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/pcm/SpeakerLayouts.h"

extern char** environ;

namespace AacWrapper {

namespace {

uint32_t Le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The channel count of a WAV header at the start of bytes (0 when there is none) and,
// for an extensible format, its speaker mask (else 0).
long WaveChannels(const unsigned char* bytes, size_t length, uint32_t& mask) {
  mask = 0;
  if (length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return 0;
  size_t at = 12;
  while (at + 8 <= length) {
    const uint32_t size = Le32(bytes + at + 4);
    if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
      if (at + 12 > length)
        return 0;
      const unsigned tag = bytes[at + 8] | bytes[at + 9] << 8;
      if (tag == 0xFFFE && size >= 40 && at + 32 <= length)
        mask = Le32(bytes + at + 28);
      return bytes[at + 10] | bytes[at + 11] << 8;
    }
    if (size > length)
      return 0;
    at += 8 + size + (size & 1);
  }
  return 0;
}

// The ffmpeg filter that gives the channels their speakers: the source's own layout where
// the encoder describes it soundly, else the nearest of the same channel count it does;
// a source that names no speakers is in the MPEG-4 layout of its channel count (the
// encoder modules mix a source of speakers the encoder cannot describe into ones it can
// before it gets here). Left to
// itself, ffmpeg would take three channels without names for 2.1 and drop a layout it is
// not told.
std::string LayoutFilter(long channels, uint32_t mask) {
  if (channels <= 2 || channels > SpeakerLayouts::kMaxChannels)
    return "";
  const int count = static_cast<int>(channels);
  int map[SpeakerLayouts::kMaxChannels];
  uint32_t layout = 0;
  const uint32_t named = SpeakerLayouts::NamedMask(mask, count);
  if (named != 0)
    layout = SpeakerLayouts::AacLayout(named, count, map);
  if (layout == 0) {
    layout = SpeakerLayouts::MPEG4Layout(count);
    for (int i = 0; i < count; ++i)
      map[i] = i;
  }
  std::string filter = "channelmap=map=";
  for (int i = 0; i < count; ++i)
    filter += (i > 0 ? "|" : "") + std::to_string(map[i]);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", layout);
  return filter + ":channel_layout=" + hex;
}

bool WriteAll(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// ffmpeg reads any name that starts with a dash or holds a colon as an option or a
// protocol: the "file:" prefix keeps a path a path.
std::string FileArgument(const std::string& path) {
  return "file:" + path;
}

}  // namespace

int Fail(const char* program, const std::string& message, int status) {
  std::fprintf(stderr, "%s: %s\n", program, message.c_str());
  return status;
}

bool ParseNumber(const std::string& text, long& value) {
  if (text.empty() || text.size() > 12)
    return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

int Run(const char* program, const Job& original) {
  Job job = original;
  signal(SIGPIPE, SIG_IGN);

  // The head of the input: enough to learn the channel count of a WAV stream.
  std::vector<unsigned char> head(4096);
  size_t headLength = 0;
  int inputFd = -1;
  if (job.Input == "-") {
    inputFd = 0;
  } else if (job.RawFormat.empty()) {
    inputFd = open(job.Input.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0)
      return Fail(program, "cannot open '" + job.Input + "': " + std::strerror(errno));
  }
  if (inputFd >= 0) {
    while (headLength < head.size()) {
      const ssize_t n = read(inputFd, head.data() + headLength, head.size() - headLength);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      headLength += static_cast<size_t>(n);
    }
  }
  uint32_t mask = 0;
  long sourceChannels = job.RawFormat.empty() ? WaveChannels(head.data(), headLength, mask) : job.RawChannels;
  if (sourceChannels <= 0)
    sourceChannels = 2;
  const long channels = job.Channels > 0 ? job.Channels : sourceChannels;
  long bitRate = job.BitRate;
  if (bitRate <= 0 && job.VbrKbpsStereo > 0)
    bitRate = job.VbrKbpsStereo * 1000 * channels / 2;
  if (bitRate <= 0)
    bitRate = 64000 * channels;

  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostats", "-loglevel", "error", "-y"};
  if (!job.RawFormat.empty()) {
    args.insert(args.end(), {"-f", job.RawFormat, "-ar", std::to_string(job.RawRate > 0 ? job.RawRate : 44100),
                             "-ac", std::to_string(job.RawChannels > 0 ? job.RawChannels : 2)});
  }
  args.insert(args.end(), {"-i", inputFd >= 0 ? std::string("pipe:0") : FileArgument(job.Input), "-map", "0:a:0",
                           "-vn", "-c:a", "aac", "-profile:a", "aac_low", "-b:a", std::to_string(bitRate)});
  const std::string layout = LayoutFilter(sourceChannels, mask);
  if (!layout.empty())
    args.insert(args.end(), {"-af", layout});
  if (job.Channels > 0)
    args.insert(args.end(), {"-ac", std::to_string(job.Channels)});
  if (job.SampleRate > 0)
    args.insert(args.end(), {"-ar", std::to_string(job.SampleRate)});
  if (job.Cutoff > 0)
    args.insert(args.end(), {"-cutoff", std::to_string(job.Cutoff)});
  for (const auto& [key, value] : job.Metadata)
    args.insert(args.end(), {"-metadata", key + "=" + value});
  if (job.FastStart && job.Container == "ipod")
    args.insert(args.end(), {"-movflags", "+faststart"});
  args.insert(args.end(), {"-f", job.Container, FileArgument(job.Output)});

  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  int feed[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputFd >= 0) {
    if (pipe2(feed, O_CLOEXEC) != 0)
      return Fail(program, std::string("cannot make a pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (feed[0] >= 0)
    close(feed[0]);
  if (spawned != 0) {
    if (feed[1] >= 0)
      close(feed[1]);
    return Fail(program, std::string("cannot start ffmpeg: ") + std::strerror(spawned));
  }

  if (inputFd >= 0) {
    // The head already read goes first, then the rest of the input as it comes.
    bool open = WriteAll(feed[1], head.data(), headLength);
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(inputFd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      if (open)
        open = WriteAll(feed[1], buffer.data(), static_cast<size_t>(n));
    }
    close(feed[1]);
    if (inputFd != 0)
      close(inputFd);
  }

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    unlink(job.Output.c_str());
    return Fail(program, "ffmpeg could not encode the audio");
  }
  return 0;
}

}  // namespace AacWrapper
