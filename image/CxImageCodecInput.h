#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CxFile;

// Reads what is left of a picture file into memory for the codec libraries, which decode
// from a buffer. A file larger than limit is refused before anything is read.
bool ReadPictureBytes(CxFile* file, uint64_t limit, std::vector<uint8_t>& bytes, std::string& error);

// The most bytes one compressed picture may have.
inline constexpr uint64_t kMaxPictureFileBytes = 256ull * 1024 * 1024;
