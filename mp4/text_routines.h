#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The small text and byte helpers of the MP4 library (tag items and chapter titles are
// UTF-8 or big-endian UTF-16 in the file).
namespace lib4qv {

using shared_text = std::shared_ptr<const std::string>;

std::string int_to_text(int64_t value);
// Byte-wise comparison of zero-terminated texts with only A-Z folded; -1, 0 or 1.
int compare_nocase(const char* a, const char* b);
// As compare_nocase, over as many bytes as b has (a prefix test).
int compare_nocase_prefix(const char* a, const char* b);
int compare_bytes(const char* a, const char* b);
uint32_t be32_at(const void* p);
// Every sequence up to the first zero byte or `length` decodes, none runs past `length`.
bool utf8_valid(const void* bytes, size_t length);
// Host-order UTF-16 units to UTF-8, up to the first zero unit.
shared_text utf16_to_utf8(const uint16_t* units, size_t count);
void reverse_bytes(void* buffer, size_t length);

}  // namespace lib4qv
