#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/text/XStr.h"

// An append-only store of UTF-8 texts addressed by byte offset and length, kept whole in
// memory and mirrored into a file.
class clsStringFile {
public:
  clsStringFile() = default;
  ~clsStringFile();
  clsStringFile(const clsStringFile&) = delete;
  clsStringFile& operator=(const clsStringFile&) = delete;

  // Reads the file into memory, then opens it for appending (shared lock, never
  // waiting). True when it is open and its size equals what was read. A file that cannot
  // be read whole is never written: texts appended at the memory copy's offsets would
  // land over the texts the file still holds.
  bool Open(const XStr& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Appends the text's UTF-8 form; returns its offset, its byte length in *length, and in
  // *stored whether the file holds it now (a record that points at a text the file lacks
  // must not be saved: the next process would read another text or none there).
  // With hold, the file gets the text only at WriteHeld (*stored then tells that it is to
  // be written); texts held so far are written first by an Append without hold.
  uint32_t Append(const XStr& text, uint32_t* length, bool* stored = nullptr, bool hold = false);
  // Writes the held texts in one write; answers the offset up to which the file holds the
  // memory copy's texts now (a held text that ends past it was not written).
  uint64_t WriteHeld();
  // Whether every text of the memory copy is in the file: it was read whole and no
  // append failed since.
  bool Durable();
  // Whether the last Open read the whole file into memory (a missing file reads whole, as
  // empty). Texts of a store that was not read whole are missing from the memory copy.
  bool ReadWhole();
  // The text at that place, or an empty text when the range lies outside the store.
  XStr Read(uint32_t offset, uint32_t length);
  // The first byte of the text at each (offset, length) place, under one hold of the
  // lock: -1 where the text is empty or the range lies outside the store.
  void FirstBytes(const std::pair<uint32_t, uint32_t>* places, size_t count, int* bytes);
  void Clear();
  uint64_t Size();

private:
  std::recursive_mutex lock_;
  std::string memory_;
  int fd_ = -1;
  bool durable_ = false;
  bool readWhole_ = false;
  // The memory copy's texts from here on are held for WriteHeld.
  uint64_t heldFrom_ = 0;
};
