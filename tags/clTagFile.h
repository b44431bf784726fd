#pragma once

#include <cstdint>

#include "foundation/files/XFile.h"

class XFileImage;

// The audio file under a tag object, and the one way its end is rewritten. Tags of the
// formats kept at the end of a file (ID3v1, APE) change the file only through
// ReplaceTail, which never takes the old tag away before the new bytes are safely in
// place: a file that changes length is written anew beside the original and renamed
// over it, so a failure at any step leaves the original as it was.
class clTagFile {
 public:
  XFile File;

  // Works over the caller's descriptor without owning it.
  void Adopt(int fd);
  // Reads through the caller's image of a file (its size and bytes as the image holds
  // them), which outlives this object. Such an object only reads: a change of the file
  // would not show in the image, so ReplaceTail refuses.
  void Adopt(const XFileImage& image);
  // The image read through; null over a descriptor or a path.
  const XFileImage* ReadImage() const { return Image; }
  // Opens the path itself with a shared, non-blocking lock: read-only and only when the
  // file exists, or with write for reading and writing, created when absent.
  bool OpenPath(const wchar_t* path, bool write);
  bool IsOpen() const { return File.Fd >= 0; }

  // The file's size; -1 when it cannot be had.
  int64_t Size();
  // Exactly count bytes at offset; false when fewer can be read.
  bool ReadAt(int64_t offset, void* buffer, uint64_t count);
  // Whether a read or a size query has failed (not merely met the end of the file): a
  // tag that could not be read must not be taken for a tag that is not there.
  bool HadReadError() const { return ReadError; }

  // Makes the file its first keep bytes followed by the count bytes of tail. Cutting the
  // end off is one truncation; an append that stays within the file's last page, and a
  // tail of the length it replaces whose changed bytes lie within one page, are one
  // write in place (an append is undone when it fails). Any other change writes the new
  // file beside the original (same mode), renames it over the original and moves this
  // object's descriptor (the caller's, when adopted) to the new file, so the caller's
  // later reads and writes see it: a process killed at any moment leaves the old file or
  // the new one. False, with the file unchanged, on any failure.
  bool ReplaceTail(int64_t keep, const void* tail, uint64_t count);

 private:
  bool ReadError = false;
  const XFileImage* Image = nullptr;
  bool WriteAll(int64_t offset, const void* bytes, uint64_t count);
  bool RewriteThroughTemp(int64_t keep, const void* tail, uint64_t count);
};
