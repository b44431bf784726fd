#include <gtest/gtest.h>

#include <string>

#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr.h"

namespace {

TEST(XNativePath, ValidUTF8DecodesAsUsual) {
    const std::string bytes = "/Music/Bj\xC3\xB6rk/\xE2\x99\xAB \xF0\x9F\x8E\xB5.flac";
    XStr wide = XNativePath::Decode(bytes);
    EXPECT_EQ(std::wstring(wide.p), L"/Music/Bj\u00F6rk/\u266B \U0001F3B5.flac");
    EXPECT_EQ(std::wstring(wide.p), std::wstring(XStr::FromUTF8(bytes.c_str()).p));
    EXPECT_EQ(XNativePath::Encode(wide.p), bytes);
    EXPECT_FALSE(XNativePath::HasEscapedBytes(wide.p));
}

TEST(XNativePath, EveryByteStringComesBackExactly) {
    // Names a Linux file system may hold that are not UTF-8: Latin-1 bytes, cut sequences,
    // overlong forms, encoded surrogates, code points above U+10FFFF, stray continuations.
    const std::string names[] = {
        "caf\xE9",
        "a\xFF" "b",
        "\xC3",
        "x\xE2\x99",
        "\xC0\xAF",
        "\xED\xB2\x80",
        "\xF4\x90\x80\x80",
        "\x80\x80\xBF",
        "\xF8\x88\x80\x80\x80",
        std::string("\xEF\xBF\xBD"),  // U+FFFD itself is ordinary text
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        XStr wide = XNativePath::Decode(name);
        EXPECT_EQ(XNativePath::Encode(wide.p), name);
    }
    // Every single byte and every pair of bytes.
    for (int a = 1; a < 256; ++a) {
        std::string one(1, static_cast<char>(a));
        ASSERT_EQ(XNativePath::Encode(XNativePath::Decode(one).p), one);
        for (int b = 1; b < 256; ++b) {
            std::string two = one + static_cast<char>(b);
            ASSERT_EQ(XNativePath::Encode(XNativePath::Decode(two).p), two);
        }
    }
}

TEST(XNativePath, EachCharacterEncodesToItsBytes) {
    struct Case {
        wchar_t In;
        std::string Bytes;
    };
    const Case cases[] = {
        {L'a', "a"},
        {static_cast<wchar_t>(0x01), "\x01"},
        {static_cast<wchar_t>(0x7F), "\x7F"},
        {static_cast<wchar_t>(0x80), "\xC2\x80"},
        {static_cast<wchar_t>(0xDC7F), "\xED\xB1\xBF"},  // a surrogate outside the escapes: generalised
        {static_cast<wchar_t>(0xDC80), "\x80"},
        {static_cast<wchar_t>(0xDCFF), "\xFF"},
        {static_cast<wchar_t>(0x10FFFF), "\xF4\x8F\xBF\xBF"},
        {static_cast<wchar_t>(0x110000), "\xF4\x90\x80\x80"},
        {static_cast<wchar_t>(-5), ""},
    };
    std::wstring all;
    std::string allBytes;
    for (const Case& c : cases) {
        const wchar_t one[2] = {c.In, 0};
        EXPECT_EQ(XNativePath::Encode(one), c.Bytes) << static_cast<long>(c.In);
        all += c.In;
        allBytes += c.Bytes;
    }
    // Together, past the length a short text is held in, and longer in bytes than in characters.
    for (int i = 0; i < 3; ++i) {
        all += all;
        allBytes += allBytes;
    }
    EXPECT_EQ(XNativePath::Encode(all.c_str()), allBytes);
}

TEST(XNativePath, UndecodableBytesNeverShortenTheName) {
    XStr wide = XNativePath::Decode(std::string("a\xFF" "b"));
    EXPECT_EQ(std::wstring(wide.p), std::wstring(L"a\xDCFF" L"b"));
    EXPECT_TRUE(XNativePath::HasEscapedBytes(wide.p));
    // The ordinary decoder stops at the bad byte; the path decoder keeps every character.
    EXPECT_EQ(wide.Length(), 3);

    // A zero byte ends a name; a length beyond it is not read.
    EXPECT_EQ(std::wstring(XNativePath::Decode("ab\0cd", 5).p), L"ab");
    EXPECT_EQ(std::wstring(XNativePath::Decode(static_cast<const char*>(nullptr)).p), L"");
    EXPECT_EQ(XNativePath::Encode(nullptr), "");
}

}  // namespace
