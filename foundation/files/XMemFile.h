#pragma once

#include <cstdint>

#include "foundation/containers/XMemBuffer.h"

class XStr;

// XFile's read, write, seek and line interface over memory. The used size of the buffer is
// the file's length; the position is the file's own, separate from the buffer's read
// position.
class XMemFile : public XMemBuffer {
public:
    uint64_t filePos = 0;  // the file position; the inherited `position` is left to callers

    int32_t Read(void* buffer, uint32_t count, int from = 2);
    bool Write(const void* source, uint32_t count, int from = 2);
    bool Seek(int64_t offset, int origin);  // 0 from the start, 1 from the end, 2 from the position
    bool SetSize(int64_t length, bool growExtra);
    bool ReadLine(XStr& text, bool utf16, bool utf8);
    void WriteLineA(const char* narrowText, bool crlf);
    void WriteLineW(const wchar_t* text, bool crlf);
    bool ShiftContents(int64_t offset, int64_t delta, bool zeroFill);

    bool LoadFromFD(int fd);
    bool LoadFromFile(const wchar_t* name);
    bool SaveToFD(int fd);
    bool SaveToFile(const wchar_t* name);

private:
    bool Reserve(uint64_t length, bool growExtra);
    void PlaceFrom(int from);
};
