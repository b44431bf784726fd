#pragma once

#include <cstddef>
#include <cstdint>

// Replaces one stretch of an open file's bytes so that the file is either wholly old or
// wholly new: the new bytes go out in a single positioned write, which the kernel applies
// as one step (a write that fails, fails before it changed anything), followed by
// fdatasync. Used where a tag edit fits into room the file already keeps (padding, free
// space) and copying the whole file beside it would be wasted work.
class XFileRegionWrite {
public:
    // Writes count bytes at offset of the descriptor, which must be open for reading and
    // writing; the stretch may run past the end of the file (the file grows). A short
    // write has its rest retried. On any failure (also of the sync) the bytes that were
    // written are put back from a copy read before the write, a file that grew is cut
    // back to its old length, and false is answered with errno of the failure. An offset
    // past the end of the file is refused (EINVAL) without touching it.
    static bool Replace(int fd, int64_t offset, const void* data, size_t count);
};
