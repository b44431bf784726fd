#include "foundation/text/XNativePath.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/text/XStr.h"
#include "foundation/text/XStrConv.h"

namespace {

// Length of the well-formed UTF-8 sequence at s (at most n bytes available) and its value;
// 0 when the bytes there are not one. Overlong forms, surrogates and values above U+10FFFF
// are not well-formed: accepting them would let two different byte names decode alike.
size_t DecodeOne(const unsigned char* s, size_t n, uint32_t& value) {
    unsigned char b = s[0];
    size_t len;
    uint32_t c;
    uint32_t min;
    if (b < 0x80) {
        value = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2; c = b & 0x1F; min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3; c = b & 0x0F; min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4; c = b & 0x07; min = 0x10000;
    } else {
        return 0;
    }
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    value = c;
    return len;
}

}  // namespace

std::string XNativePath::Encode(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    // A byte per character at least, for all but the rare characters that have none.
    out.reserve(std::wcslen(text));
    for (const wchar_t* p = text; *p; ++p) {
        int32_t ch = static_cast<int32_t>(*p);
        if (ch < 0) continue;  // no byte form exists for these; the core's encoder skips them too
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else if (ch >= kEscapeFirst && ch <= kEscapeLast) {
            out += static_cast<char>(ch - 0xDC00);
        } else {
            // The core's own generalised form, so a text that never came from the file
            // system gives the bytes it always gave.
            XStrConv::AppendUTF8(out, static_cast<uint32_t>(ch), XStrConv::Utf8Form::Generalised);
        }
    }
    return out;
}

XStr XNativePath::Decode(const char* bytes, size_t length) {
    if (!bytes) return XStr();
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t n = 0;
    while (n < length && s[n]) ++n;
    std::wstring out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        uint32_t c;
        size_t len = DecodeOne(s + i, n - i, c);
        if (len == 0) {
            out += static_cast<wchar_t>(0xDC00 + s[i]);
            ++i;
        } else {
            out += static_cast<wchar_t>(c);
            i += len;
        }
    }
    return XStr(out.c_str());
}

XStr XNativePath::Decode(const char* zeroTerminated) {
    if (!zeroTerminated) return XStr();
    return Decode(zeroTerminated, strlen(zeroTerminated));
}

XStr XNativePath::Decode(const std::string& bytes) {
    return Decode(bytes.data(), bytes.size());
}

bool XNativePath::HasEscapedBytes(const wchar_t* text) {
    if (!text) return false;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p >= kEscapeFirst && *p <= kEscapeLast) return true;
    }
    return false;
}
