#pragma once

// Fixed-width integers, zero-terminated and length-prefixed strings and a flat text map
// over streams: the byte records that the destinations and discovery exchange. Every read
// goes through readExact (a short stream throws invalid_input), every write through write.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace RQ {

class streamIn;
class streamOut;

uint8_t readU8(streamIn& in);
uint16_t readU16LE(streamIn& in);
uint16_t readU16BE(streamIn& in);
uint32_t readU32LE(streamIn& in);
uint32_t readU32BE(streamIn& in);
void writeU32LE(streamOut& out, uint32_t value);
void writeU32BE(streamOut& out, uint32_t value);
// A size as 32 bits; 2^32 or more throws invalid_input.
void writeLength32LE(streamOut& out, uint64_t size);
void writeLength32BE(streamOut& out, uint64_t size);

// Bytes up to a zero byte (consumed, not kept). More than maxLength bytes before the zero
// throws invalid_input, and so does a stream that ends first.
std::string readCString(streamIn& in, size_t maxLength);
// A 32-bit little-endian length, then that many bytes. A length above maxLength throws
// invalid_input before anything more is read; the text grows with the bytes that
// actually arrive, so a stated length alone allocates nothing.
std::string readString32(streamIn& in, size_t maxLength);
// The length as 32-bit little-endian, then the bytes.
void writeString32(streamOut& out, const char* text);

// The limits of a string map read from outside: each key and value, all of them together,
// and the count of entries.
constexpr size_t kStringMapMaxString = 16777216;
constexpr uint64_t kStringMapMaxTotal = 2 * uint64_t{kStringMapMaxString};
constexpr size_t kStringMapMaxEntries = 65536;

// For every entry in key order whose key is not empty: key, zero byte, value, zero byte;
// then one zero byte. A key or value holding a zero byte throws invalid_input (it would
// read back as other entries).
void writeStringMap(streamOut& out, const std::map<std::string, std::string>& map);
// Reads such a map until an empty key; a later value replaces an earlier one of the same
// key. A text longer than kStringMapMaxString, texts of more than maxTotal bytes together
// or more than maxEntries entries throw invalid_input.
std::map<std::string, std::string> readStringMap(streamIn& in, uint64_t maxTotal = kStringMapMaxTotal,
                                                 size_t maxEntries = kStringMapMaxEntries);

}  // namespace RQ
