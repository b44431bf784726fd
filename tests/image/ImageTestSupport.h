#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/CxImage.h"

// Shell-quoted path for the picture tools the tests run.
inline std::string Quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool RunTool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command prints on its standard output.
inline std::string ToolOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// ImageMagick's reading of a picture: red, green, blue, alpha bytes, top row first.
inline std::vector<uint8_t> ReferenceRGBA(const std::string& path) {
    std::string bytes = ToolOutput("convert " + Quoted(path) + " -depth 8 rgba:-");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The same layout from a decoded picture (whose rows are stored bottom row first).
inline std::vector<uint8_t> DecodedRGBA(const CxImage& image) {
    std::vector<uint8_t> out;
    for (uint32_t row = 0; row < image.GetHeight(); ++row)
        for (uint32_t x = 0; x < image.GetWidth(); ++x) {
            RGBQUAD c = image.GetPixelColor(static_cast<int32_t>(x), static_cast<int32_t>(image.GetHeight() - 1 - row));
            out.insert(out.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue, c.rgbReserved});
        }
    return out;
}

// The largest difference of one byte, or 256 when the sizes differ.
inline int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}
