#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The byte streams every parser and writer of the MP4 library goes through. The library
// never opens a file itself: the program hands it a file_reader (or a file_reader_writer
// when tags are rewritten) over its own file classes.
//
// No destructor is virtual: streams are owned by value or by whoever made them, never
// deleted through a base pointer.
namespace lib4qv {

// A stretch of a file by absolute offset.
struct byte_span {
  uint64_t offset = 0;
  uint64_t count = 0;
};

class stream_reader {
public:
  // Up to count bytes into destination; fewer only at the end of the data, never more.
  virtual size_t read(void* destination, size_t count) = 0;
  // Exactly count bytes, or exception_truncation.
  virtual void read_exact(void* destination, size_t count);
  // Passes over up to count bytes and answers how many it passed.
  virtual uint64_t skip(uint64_t count);
  // Exactly count bytes, or exception_truncation.
  virtual void skip_exact(uint64_t count);
  // Checks that count more bytes can be had before anything is allocated for them. Over a
  // plain file this checks nothing; the box and memory views check their bounds.
  virtual void require(uint64_t count);

protected:
  ~stream_reader() = default;
};

// A seekable stream whose length is known.
class file_reader : public stream_reader {
public:
  virtual uint64_t tell() = 0;
  virtual void seek(uint64_t position) = 0;
  virtual uint64_t size() = 0;
  // Skipping in a file is a seek, never a read.
  uint64_t skip(uint64_t count) override;

protected:
  ~file_reader() = default;
};

class stream_writer {
public:
  virtual void write(const void* data, size_t count) = 0;

protected:
  ~stream_writer() = default;
};

// A file that is read and rewritten in place (tag writing).
class file_reader_writer : public file_reader, public stream_writer {
public:
  // Sets the file's length, shortening or extending it.
  virtual void truncate(uint64_t length) = 0;
  void write(const void* data, size_t count) override = 0;
  // Replaces the count bytes at offset (inside the file) so that a failure, or a process
  // killed at any moment, leaves readers either the old bytes or the new ones: the changed
  // bytes inside hidden (stretches readers skip: the payloads of free boxes) are written
  // first, then every other changed byte in one write, which must lie within one page.
  // False, with nothing written, when the visible changes do not fit one page; a failed
  // write throws. The default works through seek, read and write; a real file also
  // syncs between the steps.
  virtual bool write_region(uint64_t offset, const void* data, size_t count, const std::vector<byte_span>& hidden);

protected:
  ~file_reader_writer() = default;
};

// What a full rewrite asks for its temporary file.
class temporary_file_server {
public:
  virtual file_reader_writer& provide() = 0;

protected:
  ~temporary_file_server() = default;
};

}  // namespace lib4qv
