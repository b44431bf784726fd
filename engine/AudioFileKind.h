#pragma once

// What kind of audio file a file's first bytes show, whatever its name says: for error
// messages about a file whose extension chose the wrong reader.
namespace AudioFileKind {

// A short name of the kind ("WAV", "FLAC", "Ogg Vorbis", "MP4 (M4A, AAC or Apple
// Lossless)", ...); null when the bytes show none that is known, or the file cannot be read.
const wchar_t* OfBytes(const unsigned char* bytes, unsigned long size);
const wchar_t* OfFile(const wchar_t* path);

}  // namespace AudioFileKind
