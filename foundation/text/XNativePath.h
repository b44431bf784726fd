#pragma once

#include <cstddef>
#include <string>

class XStr;

// Conversion between the core's wide path texts and the byte strings the kernel takes.
//
// Linux file names are arbitrary bytes; they need not be UTF-8. A name read from a folder
// must name the same file again when it comes back as a path, and must never turn into a
// shorter name that could be another, existing file. So the decoder is strict UTF-8 and
// every byte that is not part of a well-formed sequence becomes one character in
// U+DC80..U+DCFF (a lone low surrogate, which well-formed UTF-8 can never produce); the
// encoder turns exactly those characters back into their bytes. For valid UTF-8 names both
// directions agree with the ordinary UTF-8 conversion of XStr.
class XNativePath {
public:
    // Kernel bytes of a wide text (zero-terminated; null gives the empty text).
    static std::string Encode(const wchar_t* text);

    // Wide text of kernel bytes: the first `length` bytes, or up to an embedded zero byte.
    static XStr Decode(const char* bytes, size_t length);
    static XStr Decode(const char* zeroTerminated);
    static XStr Decode(const std::string& bytes);

    // True when the wide text holds a character that stands for an undecodable byte.
    static bool HasEscapedBytes(const wchar_t* text);

    static constexpr wchar_t kEscapeFirst = 0xDC80;
    static constexpr wchar_t kEscapeLast = 0xDCFF;
};
