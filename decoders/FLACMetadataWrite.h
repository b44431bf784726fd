#pragma once

#include <cstdint>
#include <string>

// Writes new metadata blocks of a FLAC file into the room its old ones take, so that a
// process killed at any moment leaves a file whose readers find the old metadata or the
// new, never a mix: what changes goes into old padding first (readers skip it), and one
// block header, written last, then makes the new blocks part of the stream and the old
// ones padding. Where no such order exists the caller writes the file anew through a copy.
namespace FLACMetadataWrite {

enum Result {
  kWritten,     // the file holds the new metadata
  kFailed,      // a read or a write failed; readers still see the old metadata
  kNotInPlace,  // no safe order: nothing was written
};

// blocks: the complete new metadata (the blocks as libFLAC lays them out when they fit,
// padding last) for the stretch of the same length at start, where the old blocks begin.
Result WriteInPlace(int fd, uint64_t start, const std::string& blocks);

}  // namespace FLACMetadataWrite
