/*
 * Gives the image codecs one way to read and write bytes, whether these lie in memory or in an
 * open XFile. The memory stream works on the caller's read-only bytes while m_data is set and on
 * its own growing vector otherwise, and a single position serves reading and writing, so fresh
 * output reads back only after a seek. The file stream keeps no position of its own and splits
 * transfers to fit XFile's 32-bit counts.
 */
#include "image/CxFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/files/XFile.h"

// Null data gives an empty stream that can be written, because a null m_data selects the owned
// buffer.
CxMemFile::CxMemFile(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

size_t CxMemFile::Read(void* buffer, size_t count) {
    const uint8_t* bytes = m_data ? m_data : m_owned.data();
    size_t size = m_data ? m_size : m_owned.size();
    if (m_position >= size) return 0;
    size_t n = std::min(count, size - m_position);
    std::memcpy(buffer, bytes + m_position, n);
    m_position += n;
    return n;
}

bool CxMemFile::Write(const void* data, size_t count) {
    if (m_data) return false;
    if (count == 0) return true;
    // Seeking past the end is allowed, so the gap is filled with zeros first: writing 2 bytes at
    // position 10 of a 4-byte buffer gives 12 bytes, with 4 to 9 zero.
    if (m_position > m_owned.size()) m_owned.resize(m_position);
    size_t end = m_position + count;
    if (end < m_position) return false;
    if (end > m_owned.size()) m_owned.resize(end);
    std::memcpy(m_owned.data() + m_position, data, count);
    m_position = end;
    return true;
}

bool CxMemFile::Seek(int64_t offset, int origin) {
    int64_t base = 0;
    if (origin == SEEK_CUR) base = static_cast<int64_t>(m_position);
    else if (origin == SEEK_END) base = Size();
    else if (origin != SEEK_SET) return false;
    int64_t target = base + offset;
    if (target < 0) return false;
    m_position = static_cast<size_t>(target);
    return true;
}

int64_t CxMemFile::Tell() { return static_cast<int64_t>(m_position); }

int64_t CxMemFile::Size() { return static_cast<int64_t>(m_data ? m_size : m_owned.size()); }

size_t CxIOFile::Read(void* buffer, size_t count) {
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // Pieces of at most 1 GiB keep the count within the signed 32-bit result. A short read
        // does not end the loop; only zero or a negative answer does.
        uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(count - done, 1u << 30));
        int32_t got = m_file.Read(out + done, chunk);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool CxIOFile::Write(const void* data, size_t count) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (count > 0) {
        uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(count, 1u << 30));
        int32_t written = 0;
        // A partly written piece counts as failure, and what was written before it stays in the
        // file.
        if (!m_file.Write(in, chunk, XFile::kFromCurrent, &written) || written != static_cast<int32_t>(chunk))
            return false;
        in += chunk;
        count -= chunk;
    }
    return true;
}

bool CxIOFile::Seek(int64_t offset, int origin) {
    // XFile numbers its origins 0 start, 1 end, 2 current.
    int from = origin == SEEK_SET ? 0 : origin == SEEK_END ? 1 : 2;
    return m_file.Seek(offset, from);
}

int64_t CxIOFile::Tell() { return m_file.Tell(); }

int64_t CxIOFile::Size() { return m_file.GetSize(); }
