/*
 * Builds tag blocks byte by byte, moves them to and from files, and turns parsed tags into text
 * that a test can compare in one line. A test usually joins Audio, ApeTag and ID3v1Block output
 * with Concat, writes it with WriteBytes, and checks the parsed NTag through Dump. RunPython lets
 * a separate tag library look at the same file. The functions share no state, so they can be
 * called in whatever order a test needs.
 */
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text/XStr.h"
#include "tags/NTag.h"

namespace tagtest {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, the same as an empty file. The stream-buffer
// iterators take raw bytes, so whitespace is kept.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Lowest byte first whatever the host's byte order: 2000 (0x7D0) becomes D0 07 00 00.
inline void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Bytes that stand for audio: no "TAG" or "APETAGEX" can appear in them by chance.
inline Bytes Audio(size_t count) {
  // The values run from 0x80 to 0x9E, above the ASCII range.
  Bytes audio(count);
  for (size_t i = 0; i < count; ++i) audio[i] = static_cast<uint8_t>(0x80 + i % 31);
  return audio;
}

struct ApeItem {
  std::string key;
  Bytes value;
  uint32_t flags = 0;
};

// An APE tag: an optional header, the items, the footer.
inline Bytes ApeTag(const std::vector<ApeItem>& items, uint32_t version = 2000, bool header = true,
                    uint32_t countOverride = 0xFFFFFFFFu) {
  Bytes body;
  for (const ApeItem& item : items) {
    // The length covers the value alone; the key has no length field and ends at the zero byte
    // pushed after it.
    PutLE32(body, static_cast<uint32_t>(item.value.size()));
    PutLE32(body, item.flags);
    body.insert(body.end(), item.key.begin(), item.key.end());
    body.push_back(0);
    body.insert(body.end(), item.value.begin(), item.value.end());
  }
  // 0xFFFFFFFF means "count the items". Another value is written as it is, so a test can make a
  // tag whose count disagrees with its contents.
  const uint32_t count = countOverride != 0xFFFFFFFFu ? countOverride : static_cast<uint32_t>(items.size());
  // Header and footer share this layout and differ in their flags. The size field counts the items
  // and the 32-byte footer but not the header: 20 bytes of items give 52. The body must be
  // complete before the first call.
  auto frame = [&](uint32_t flags) {
    Bytes f = Text("APETAGEX");
    PutLE32(f, version);
    PutLE32(f, static_cast<uint32_t>(body.size() + 32));
    PutLE32(f, count);
    PutLE32(f, flags);
    // The fields above take 24 bytes; the last 8 are zero.
    f.resize(32, 0);
    return f;
  };
  Bytes tag;
  // Both frames carry the top bit when a header is present; bit 29 is set in the header alone and
  // tells the two apart.
  if (header) tag = frame(0xA0000000u);
  tag.insert(tag.end(), body.begin(), body.end());
  const Bytes footer = frame(header ? 0x80000000u : 0);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

// An ID3v1 block; track 0 writes a version 1.0 block (comment of 30 bytes).
inline Bytes ID3v1Block(const std::string& title, const std::string& artist, const std::string& album,
                        const std::string& year, const std::string& comment, int track, int genre) {
  Bytes block(128, 0);
  std::memcpy(block.data(), "TAG", 3);
  auto put = [&](int offset, int width, const std::string& text) {
    // Text longer than its field is cut, and a full field has no terminating zero.
    std::memcpy(block.data() + offset, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(width)));
  };
  put(3, 30, title);
  put(33, 30, artist);
  put(63, 30, album);
  put(93, 4, year);
  // With a track the comment stops at byte 124, so byte 125 stays zero ahead of the track number
  // in byte 126.
  put(97, track ? 28 : 30, comment);
  if (track) block[126] = static_cast<uint8_t>(track);
  block[127] = static_cast<uint8_t>(genre);
  return block;
}

inline std::string Narrow(const XStr& text) {
  XStr copy(text);
  return copy.GetUTF8();
}

inline XStr Wide(const std::string& utf8) { return XStr(utf8.c_str(), true); }

// Every item as "name=value" (or "name=#<data size>"), in order, joined by "|".
inline std::string Dump(const NTag& tags) {
  std::string all;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    if (!all.empty()) all += "|";
    all += Narrow(item->Name) + "=";
    // An item with neither text nor data comes out as "name=", not as "#0".
    if (item->Value.IsEmpty() && item->Data.used) {
      all += "#" + std::to_string(item->Data.used);
    } else {
      all += Narrow(item->Value);
    }
  }
  return all;
}

// Runs Debian's python3 (with python3-mutagen) on a script given the arguments; the
// standard output, and whether it exited 0.
inline std::pair<bool, std::string> RunPython(const std::string& script, const std::vector<std::string>& args) {
  // The script and arguments stand in single quotes for the shell, so they must not contain that
  // character themselves.
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  // Error output is merged in, so a Python traceback appears in the returned text.
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {false, ""};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, out};
}

}  // namespace tagtest
