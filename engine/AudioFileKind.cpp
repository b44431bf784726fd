/*
 * Names an audio file's kind by comparing its leading bytes with fixed signatures at fixed
 * offsets. OfFile reads at most 64 bytes and hands them to OfBytes with the count really read, so
 * a short file just fails the tests that reach past its end. The first match wins, and a match is
 * a string literal that nobody frees.
 */
#include "engine/AudioFileKind.h"

#include <cstring>

#include "foundation/files/XFile.h"

namespace AudioFileKind {

namespace {

// The size test runs before memcmp, so nothing past the buffer is read: "WAVE" at offset 8 needs
// 12 bytes.
bool At(const unsigned char* bytes, unsigned long size, unsigned long offset, const char* text) {
  const unsigned long length = static_cast<unsigned long>(std::strlen(text));
  return size >= offset + length && std::memcmp(bytes + offset, text, length) == 0;
}

}  // namespace

const wchar_t* OfBytes(const unsigned char* bytes, unsigned long size) {
  if (bytes == nullptr)
    return nullptr;
  if (At(bytes, size, 0, "RIFF") && At(bytes, size, 8, "WAVE"))
    return L"WAV";
  if (At(bytes, size, 0, "RF64") && At(bytes, size, 8, "WAVE"))
    return L"RF64 (WAV)";
  if (At(bytes, size, 0, "riff"))
    return L"Wave64";
  if (At(bytes, size, 0, "FORM") && (At(bytes, size, 8, "AIFF") || At(bytes, size, 8, "AIFC")))
    return L"AIFF";
  if (At(bytes, size, 0, "fLaC"))
    return L"FLAC";
  if (At(bytes, size, 0, "OggS")) {
    // The first page's packet starts at 28 for a page of one segment, as every first page is.
    if (At(bytes, size, 29, "vorbis"))
      return L"Ogg Vorbis";
    // OpusHead opens the packet itself, while the Vorbis and FLAC names follow one type byte,
    // hence 28 here and 29 for them.
    if (At(bytes, size, 28, "OpusHead"))
      return L"Ogg Opus";
    if (At(bytes, size, 29, "FLAC"))
      return L"Ogg FLAC";
    return L"Ogg";
  }
  if (At(bytes, size, 4, "ftyp"))
    return L"MP4 (M4A, AAC or Apple Lossless)";
  if (At(bytes, size, 0, "MPCK") || At(bytes, size, 0, "MP+"))
    return L"Musepack";
  if (At(bytes, size, 0, "MAC "))
    return L"Monkey's Audio";
  if (At(bytes, size, 0, "wvpk"))
    return L"WavPack";
  if (At(bytes, size, 0, "DSD "))
    return L"DSF";
  if (At(bytes, size, 0, "FRM8"))
    return L"DSDIFF";
  if (At(bytes, size, 0, "caff"))
    return L"CAF";
  if (At(bytes, size, 0, "ID3"))
    return L"MP3 (or other audio behind an ID3v2 tag)";
  // Eleven set sync bits and a non-zero layer field: FF FB passes, FF F1 fails because F1 & 06 is
  // 0.
  if (size >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x06) != 0)
    return L"MPEG audio (MP3)";
  return nullptr;
}

const wchar_t* OfFile(const wchar_t* path) {
  XFile file;
  if (path == nullptr || !file.Open(path, XFile::kRead, XFile::kOpenExisting))
    return nullptr;
  unsigned char head[64] = {};
  const int32_t got = file.Read(head, sizeof head);
  return got > 0 ? OfBytes(head, static_cast<unsigned long>(got)) : nullptr;
}

}  // namespace AudioFileKind
