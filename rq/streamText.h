#pragma once

// Reading text lines and whole bodies from streams, and copying streams.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace RQ {

class streamIn;
class streamOut;
class fileIn;

// Reads one line a byte at a time. A carriage return is dropped wherever it occurs; a line
// feed ends the line (true); the end of the stream ends it too (false). The line goes into
// text without its end characters, also when false is answered. A line longer than
// maxLength throws invalid_input and leaves text unchanged.
bool readLine(streamIn& in, std::string& text, size_t maxLength);
// readLine; a stream that ends before a line feed throws invalid_input.
std::string readLineOrThrow(streamIn& in, size_t maxLength);

// Reads until the stream ends or maxLength bytes are in; bytes is replaced. The buffer
// starts at min(maxLength, 1024) bytes and doubles (up to maxLength) whenever it is full.
void readAll(streamIn& in, std::vector<unsigned char>& bytes, uint64_t maxLength);
// The same into a text; with stripMark a UTF-8 byte-order mark at the start is removed
// (and does not count against maxLength).
std::string readAllText(streamIn& in, uint64_t maxLength, bool stripMark);

// The rest of a random-access source: min(maxLength, size - position) bytes, read
// exactly; bytes is replaced.
void readRest(fileIn& in, std::vector<unsigned char>& bytes, uint64_t maxLength);
// seek to 0, then readRest.
void readWhole(fileIn& in, std::vector<unsigned char>& bytes, uint64_t maxLength);
std::vector<unsigned char> readWhole(fileIn& in, uint64_t maxLength);

// Copies with a buffer of bufferSize bytes until maxCount bytes are copied (all ones for
// no limit) or the source ends: waitReadable, readAvailable of up to
// min(bufferSize, remaining), write. Answers the count copied.
uint64_t copyStream(streamIn& in, streamOut& out, uint64_t maxCount, size_t bufferSize);

}  // namespace RQ
