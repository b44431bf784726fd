#pragma once

#include <cstdint>
#include <memory>

// The bytes of an open file that its headers and tags are read from, taken in at most two
// reads: the whole file when it is small, otherwise its first and its last bytes, where
// the tags at the start (ID3v2) and at the end (APE, ID3v1) and the first audio frames
// lie. Reads at any offset are served from those bytes and go to the file itself (pread)
// only for what lies outside them: a large tag with a picture, a search for frames that
// runs past the start. Several readers of one file's tags then share one set of reads
// instead of each reading the same bytes again.
//
// The image is of the file at the size given when it was taken: reads end there, as the
// readers' reads end at the size they were told. A read of the file that fails counts as
// a failed read of the thread (XFile::ReadFailuresOnThread), as the file's own reads do.
//
// The bytes are held in a block of kHeldBytes, whatever the file's size. A cleared image
// leaves its block to the next image taken on the same thread (a thread keeps at most one
// such block, freed when the thread ends): a thread reading the tags of one file after
// another takes each file's image without allocating memory for it.
class XFileImage {
public:
    // A file of at most this many bytes is taken whole in one read.
    static constexpr uint64_t kHeadBytes = 16384;
    // Of a larger file, the last bytes taken besides its first kHeadBytes: room for an
    // ID3v1 block, an APE footer and a small APE tag, and the end of the audio before them.
    static constexpr uint64_t kTailBytes = 4096;
    // The size of the block an image holds its bytes in.
    static constexpr uint64_t kHeldBytes = kHeadBytes + kTailBytes;

    XFileImage() = default;
    ~XFileImage();
    XFileImage(const XFileImage&) = delete;
    XFileImage& operator=(const XFileImage&) = delete;

    // Takes the image of the regular file open at fd, whose size (as fstat told it) is
    // size. The descriptor stays the caller's, who keeps it open while the image is read.
    // Bytes a read could not bring in (a read that failed, a file that has shrunk) are
    // left to the reads of the file that reach them.
    void Take(int fd, int64_t size);
    // Forgets the file (reads then fail) and lets go of the bytes held.
    void Clear();

    bool IsTaken() const { return Fd >= 0; }
    int Descriptor() const { return Fd; }
    int64_t Size() const { return FileSize; }
    // Up to count bytes at offset into buffer; fewer at the end of the image, or when a
    // read of the file fails (*failed set then). A negative offset reads nothing.
    uint64_t ReadAt(int64_t offset, void* buffer, uint64_t count, bool* failed = nullptr) const;
    // How many of the image's bytes are held in memory (for tests and measurements).
    uint64_t HeldBytes() const { return HeadCount + TailCount; }

private:
    // Bytes of the file from offset on, as a loop of pread; stops at the end of the file.
    uint64_t ReadFile(int64_t offset, uint8_t* out, uint64_t count, bool* failed) const;

    int Fd = -1;
    int64_t FileSize = 0;
    // The file's bytes [0, HeadCount) and then [TailStart, TailStart + TailCount), in a
    // block of kHeldBytes (none while nothing is taken).
    std::unique_ptr<uint8_t[]> Bytes;
    uint64_t HeadCount = 0;
    int64_t TailStart = 0;
    uint64_t TailCount = 0;
};
