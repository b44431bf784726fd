#pragma once

#include <cstdint>

// Replaces one byte range of an existing file by new bytes and patches a small header in
// front of it (the container's size fields), all or nothing: a failure at any step
// leaves the file byte for byte as it was. The tag writers of WAV-like, AIFF and DSF
// files use it for the one edit that changes a tag's length.
//
// An edit of the same length whose changed bytes lie within one page is one write in
// place (the kernel makes a larger write page by page, and a process killed between two
// pages would leave the file neither old nor new); any other change writes the new file
// beside the original and renames it over it, so that the audio in front of the range is
// never left half moved.
class clFileSplice {
 public:
  struct Patch {
    uint64_t Offset = 0;
    const void* Bytes = nullptr;
    uint64_t Size = 0;
  };

  // The file open on fd (for reading and writing) becomes: its bytes before start, the
  // count bytes, its bytes from end up to keepEnd (stray bytes behind a container are
  // left out that way; UINT64_MAX keeps everything); then the patch is written over the
  // result. The patch must lie before start; behind, when given, is a second patch at an
  // offset of the new file behind the new bytes (a header further on). False, with the
  // file unchanged, on any failure. After a rewrite through a new file fd still names the
  // old one: callers close it.
  static bool Replace(int fd, uint64_t start, uint64_t end, const void* bytes, uint64_t count, const Patch& patch,
                      uint64_t keepEnd, const Patch& behind);
  // Without a second patch.
  static bool Replace(int fd, uint64_t start, uint64_t end, const void* bytes, uint64_t count, const Patch& patch,
                      uint64_t keepEnd = UINT64_MAX);
};
