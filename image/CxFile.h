#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class XFile;

// The byte source or sink the image codecs read from and write to: a file or a block of
// memory. Positions are 64-bit; the codecs only ever move forward or back to the start.
class CxFile {
public:
    virtual ~CxFile() = default;
    // Up to count bytes; answers how many came.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Answers false unless all count bytes were written.
    virtual bool Write(const void* data, size_t count) = 0;
    // origin: SEEK_SET, SEEK_CUR or SEEK_END.
    virtual bool Seek(int64_t offset, int origin) = 0;
    virtual int64_t Tell() = 0;
    virtual int64_t Size() = 0;
};

// A growable block of memory. Wrapping caller's bytes reads them in place and never writes.
class CxMemFile : public CxFile {
public:
    CxMemFile() = default;
    CxMemFile(const uint8_t* data, size_t size);

    size_t Read(void* buffer, size_t count) override;
    bool Write(const void* data, size_t count) override;
    bool Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t Size() override;

    // The bytes written so far.
    const std::vector<uint8_t>& Buffer() const { return m_owned; }
    std::vector<uint8_t> TakeBuffer() { return std::move(m_owned); }

private:
    const uint8_t* m_data = nullptr;  // caller's read-only bytes, or null for an owned buffer
    size_t m_size = 0;
    std::vector<uint8_t> m_owned;
    size_t m_position = 0;
};

// An open XFile of the foundation, used through its own position.
class CxIOFile : public CxFile {
public:
    explicit CxIOFile(XFile& file) : m_file(file) {}

    size_t Read(void* buffer, size_t count) override;
    bool Write(const void* data, size_t count) override;
    bool Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t Size() override;

private:
    XFile& m_file;
};
