/*
 * Whatever lies between the file's current position and its end is copied into the caller's
 * buffer, and each failure becomes a false result with a message.
 */
#include "image/CxImageCodecInput.h"

#include <new>

#include "image/CxFile.h"

bool ReadPictureBytes(CxFile* file, uint64_t limit, std::vector<uint8_t>& bytes, std::string& error) {
    int64_t size = file->Size(), position = file->Tell();
    if (size < 0 || position < 0 || position > size) {
        error = "cannot read the picture";
        return false;
    }
    // The test above rules out a negative difference, so the cast cannot wrap: size 100 at
    // position 40 leaves 60.
    uint64_t remaining = static_cast<uint64_t>(size - position);
    if (remaining > limit) {
        error = "picture file too large";
        return false;
    }
    try {
        bytes.resize(static_cast<size_t>(remaining));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    if (file->Read(bytes.data(), bytes.size()) != bytes.size()) {
        error = "picture data ends early";
        return false;
    }
    return true;
}
