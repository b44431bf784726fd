#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Replaces one stretch of an open file's bytes in place so that a process killed at any
// moment, or a write that fails, leaves a file whose readers see either the old contents
// or the new ones. Used where a tag edit fits into room the file already keeps (padding,
// free space) and copying the whole file beside it would be wasted work.
//
// A write is not one step: the kernel copies a large write page by page and stops between
// two pages when the process is killed, so only bytes within one page change together.
// The edit is therefore ordered: first every changed byte that lies in a hidden stretch
// of the old file (padding or free space, which readers skip), then, in one write, the
// changed bytes that readers see, which must all lie within one page (typically a header
// that makes the new bytes part of the file and the old ones part of its free space).
// Each step is synced before the next, so the order holds on the disk too. An edit whose
// visible changes spread over more than one page is not made here: the caller writes the
// file anew through a copy instead.
class XFileRegionWrite {
public:
    // A stretch of the file, by absolute offset.
    struct Span {
        uint64_t Offset = 0;
        uint64_t Count = 0;
    };
    enum Result {
        kWritten,     // the file holds the new bytes
        kFailed,      // a read or write failed; errno is set and readers still see the old file
        kNotInPlace,  // the visible changes do not fit one page: nothing was written
    };

    // The unit the kernel writes as a whole (the memory page size, at least 4096).
    static uint64_t PageSize();

    // The writes that turn old into fresh (both count bytes from offset): the runs of
    // changed bytes inside hidden, then one run over every other changed byte. False when
    // that run does not lie within one page (first and last are then unspecified).
    static bool Plan(uint64_t offset, const uint8_t* old, const uint8_t* fresh, uint64_t count,
                     const std::vector<Span>& hidden, std::vector<Span>& first, Span& last);

    // Makes the count bytes at offset of the descriptor (open for reading and writing)
    // equal to data, in the order above. The stretch must lie inside the file (EINVAL
    // otherwise, nothing written). Bytes that already hold their new value are not
    // written. When the last write fails its old bytes are put back (best effort).
    static Result Replace(int fd, uint64_t offset, const void* data, uint64_t count, const std::vector<Span>& hidden);
    // The same with the stretch's present bytes already read by the caller (old, count
    // bytes).
    static Result Replace(int fd, uint64_t offset, const uint8_t* old, const void* data, uint64_t count,
                          const std::vector<Span>& hidden);
};
