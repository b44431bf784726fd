/*
 * Keeps a whole file in one growable memory block and offers positioned reads, writes, seeks and
 * line access on it. Two values carry the state: `used`, the file's length, and `filePos`, where
 * the next read or write happens. Operations that lengthen the file get room through Reserve
 * first, then zero the new bytes or fill them, and then raise `used`. The load functions replace
 * the contents with those of a disk file, and the save functions write out the first `used` bytes.
 */
#include "foundation/files/XMemFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/files/XFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

bool XMemFile::Reserve(uint64_t length, bool growExtra) {
    if (length <= size && (data || length == 0)) return true;
    // Two thirds of headroom keeps a run of appends from copying the whole file each time.
    uint64_t extra = growExtra ? length * 2 / 3 : 0;
    // Growing the block must not change the file's length: callers still compare against the old
    // `used` and raise it themselves once the new bytes are filled.
    uint64_t keptUsed = used;
    if (!Alloc(length, true, false, extra, false)) return false;
    used = keptUsed;
    return true;
}

// 0 goes to the start and 1 to the end; any other value, such as the default 2, stays at the
// current position.
void XMemFile::PlaceFrom(int from) {
    if (from == 0) filePos = 0;
    else if (from == 1) filePos = used;
}

int32_t XMemFile::Read(void* buffer, uint32_t count, int from) {
    PlaceFrom(from);
    // SetSize and ShiftContents can shorten the file without moving the position. Without this
    // clamp the unsigned subtraction below would wrap to a huge count.
    if (filePos > used) filePos = used;
    uint64_t n = std::min<uint64_t>(count, used - filePos);
    if (n > 0) memcpy(buffer, data + filePos, n);
    filePos += n;
    return static_cast<int32_t>(n);
}

bool XMemFile::Write(const void* source, uint32_t count, int from) {
    PlaceFrom(from);
    if (count == 0) return true;
    uint64_t end = filePos + count;
    uint64_t oldUsed = used;
    if (!Reserve(end, true)) return false;
    // Writing past the end leaves a hole that reads back as zeros, as a file would.
    if (filePos > oldUsed) memset(data + oldUsed, 0, filePos - oldUsed);
    // A null source writes `count` zero bytes.
    if (source) memcpy(data + filePos, source, count);
    else memset(data + filePos, 0, count);
    filePos = end;
    // Overwriting inside the file leaves its length alone; only a write that ends beyond it
    // extends it.
    if (end > used) used = end;
    return true;
}

bool XMemFile::Seek(int64_t offset, int origin) {
    int64_t base = origin == 1 ? static_cast<int64_t>(used) : origin == 2 ? static_cast<int64_t>(filePos) : 0;
    // Offsets often come from size fields of the file being read; one beyond any
    // position is refused like a seek the kernel cannot do.
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) return false;
    if (target < 0) target = 0;
    uint64_t t = static_cast<uint64_t>(target);
    // Seeking past the end lengthens the file at once. With 10 bytes used, offset 5 from the end
    // gives target 15, and bytes 10 to 14 become zeros.
    if (t > used) {
        uint64_t oldUsed = used;
        if (!Reserve(t, true)) return false;
        memset(data + oldUsed, 0, t - oldUsed);
        used = t;
    }
    filePos = t;
    return true;
}

// A negative length counts as 0. The position stays put even when it now lies past the end; a
// later Write there fills the gap with zeros.
bool XMemFile::SetSize(int64_t length, bool growExtra) {
    uint64_t n = length < 0 ? 0 : static_cast<uint64_t>(length);
    if (n > used) {
        uint64_t oldUsed = used;
        if (!Reserve(n, growExtra)) return false;
        memset(data + oldUsed, 0, n - oldUsed);
    }
    used = n;
    return true;
}

// A line ends at LF, CR or CR LF, and the ending is not returned. Zero characters are dropped. An
// empty line gives true with empty text, and a last line without an ending is still delivered.
bool XMemFile::ReadLine(XStr& text, bool utf16, bool utf8) {
    text = L"";
    const uint8_t* d = data;
    if (filePos > used) filePos = used;

    if (utf16) {
        std::wstring line;
        for (;;) {
            // A single odd byte at the end cannot form a unit, so it is left unread.
            if (used - filePos < 2) {
                if (line.empty()) return false;
                break;
            }
            wchar_t c = static_cast<wchar_t>(d[filePos] | (d[filePos + 1] << 8));
            filePos += 2;
            if (c == 0xFEFF && line.empty()) continue;
            if (c == L'\n') break;
            if (c == L'\r') {
                if (used - filePos < 2) {
                    if (line.empty()) return false;
                    break;
                }
                if ((d[filePos] | (d[filePos + 1] << 8)) == L'\n') filePos += 2;
                break;
            }
            if (c != 0) line += c;
        }
        text = line.c_str();
        return true;
    }

    std::string bytes;
    for (;;) {
        if (filePos >= used) {
            if (bytes.empty()) return false;
            break;
        }
        unsigned char c = d[filePos++];
        if (c == 0) continue;
        if (c == '\n') break;
        if (c == '\r') {
            if (filePos >= used) {
                if (bytes.empty()) return false;
                break;
            }
            if (d[filePos] == '\n') ++filePos;
            break;
        }
        bytes += static_cast<char>(c);
    }
    // Converted only once the line is complete, so a multi-byte character is never split between
    // conversions.
    text = utf8 ? XStr::FromUTF8N(bytes.data(), bytes.size()) : XStr::FromAnsiN(bytes.data(), bytes.size());
    return true;
}

void XMemFile::WriteLineA(const char* narrowText, bool crlf) {
    if (!narrowText) narrowText = "";
    if (Write(narrowText, static_cast<uint32_t>(strlen(narrowText))) && crlf) Write("\r\n", 2);
}

void XMemFile::WriteLineW(const wchar_t* text, bool crlf) {
    std::string units;
    if (text) {
        for (const wchar_t* p = text; *p; ++p) {
            units += static_cast<char>(*p & 0xFF);
            units += static_cast<char>((*p >> 8) & 0xFF);
        }
    }
    // The explicit 4 is needed because the literal contains zero bytes, at which a plain append
    // would stop.
    if (crlf) units.append("\r\0\n\0", 4);
    if (!units.empty()) Write(units.data(), static_cast<uint32_t>(units.size()));
}

// Moves everything from `offset` on by `delta`. With "ABCDEF", offset 2 and delta 3 give
// "ABCDECDEF", the gap keeping its old bytes unless zeroFill is set; offset 4 and delta -3 give
// "AEF". A zero delta or negative offset changes nothing and returns true.
bool XMemFile::ShiftContents(int64_t offset, int64_t delta, bool zeroFill) {
    if (delta == 0 || offset < 0) return true;
    const uint64_t length = used;
    uint64_t off = static_cast<uint64_t>(offset);
    // As for files: a gap before the start or an offset past the end is refused unchanged.
    if (off > length || (delta < 0 && delta < -offset)) {
        errno = EINVAL;
        return false;
    }
    if (delta > 0) {
        uint64_t grown = length + static_cast<uint64_t>(delta);
        if (!Reserve(grown, true)) return false;
        memset(data + length, 0, grown - length);
        if (off < length) memmove(data + off + delta, data + off, length - off);
        used = grown;
        if (zeroFill) {
            uint64_t end = off + static_cast<uint64_t>(delta);
            if (end > used && !SetSize(static_cast<int64_t>(end), true)) return false;
            memset(data + off, 0, static_cast<size_t>(delta));
        }
        return true;
    }
    uint64_t gap = 0 - static_cast<uint64_t>(delta);
    if (off < length) {
        uint64_t dst = off > gap ? off - gap : 0;
        memmove(data + dst, data + off, length - off);
    }
    used = length > gap ? length - gap : 0;
    return true;
}

bool XMemFile::LoadFromFD(int fd) {
    Free();
    filePos = 0;
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size == 0) return true;
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (!Alloc(length, false, false, 0, false)) return false;
    uint64_t got = 0;
    while (got < length) {
        ssize_t n = read(fd, data + got, std::min<uint64_t>(length - got, 0x40000000u));
        if (n < 0 && errno == EINTR) continue;
        // End of file before `length` bytes means the file shrank meanwhile; that fails and leaves
        // nothing loaded rather than a partial copy.
        if (n <= 0) {
            Free();
            return false;
        }
        got += static_cast<uint64_t>(n);
    }
    used = length;
    return true;
}

bool XMemFile::LoadFromFile(const wchar_t* name) {
    Free();
    filePos = 0;
    XFile file;
    if (!file.Open(name, XFile::kRead, XFile::kOpenExisting, false, true)) {
        struct stat st;
        // A file that does not exist loads as an empty one and counts as success; any other reason
        // for the failed open returns false.
        return stat(XNativePath::Encode(name).c_str(), &st) != 0 && errno == ENOENT;
    }
    return LoadFromFD(file.Fd);
}

bool XMemFile::SaveToFD(int fd) {
    if (used >= 0x100000000ull) return false;
    XFile file(fd);
    return file.Write(data, static_cast<uint32_t>(used));
}

bool XMemFile::SaveToFile(const wchar_t* name) {
    // The write below takes a 32-bit count. Checking before the open keeps an oversized buffer
    // from touching the target file.
    if (used >= 0x100000000ull) return false;
    XFile file(name, XFile::kWrite, XFile::kCreateAlways, false, true);
    if (file.Fd < 0) return false;
    return file.Write(data, static_cast<uint32_t>(used));
}
