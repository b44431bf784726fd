#include "sync/SyncDB.h"

#include <bit>
#include <cstring>
#include <cwchar>

#include "foundation/text/XMD5.h"

namespace {

void AddText(XMD5& md5, const wchar_t* text) {
  if (!text) return;
  // On this platform a wide character is held in memory as exactly those 4 bytes.
  static_assert(std::endian::native == std::endian::little && sizeof(wchar_t) == 4);
  const size_t length = wcslen(text);
  if (length > 0) XMD5::Update(md5, text, length * sizeof(wchar_t));
}

}  // namespace

int64_t SyncDB::HashString(const wchar_t* text) {
  // The digest is over each character as 4 little-endian bytes: the stored hashes of
  // every index and list depend on it.
  XMD5 md5;
  return HashStringAfter(md5, text);
}

XMD5 SyncDB::HashStart(const wchar_t* text) {
  XMD5 md5;
  AddText(md5, text);
  return md5;
}

int64_t SyncDB::HashStringAfter(XMD5 md5, const wchar_t* rest) {
  AddText(md5, rest);
  uint8_t d[16];
  XMD5::Final(d, md5);
  uint64_t a = 0, b = 0;
  for (int i = 7; i >= 0; --i) {
    a = (a << 8) | d[i];
    b = (b << 8) | d[8 + i];
  }
  return static_cast<int64_t>(a ^ b);
}

bool SyncDB::IsValidUniqueID(const wchar_t* text, int64_t* value) {
  if (!text) return false;
  const wchar_t* c = text;
  const bool negative = *c == L'-';
  if (negative) ++c;
  const wchar_t* digits = c;
  uint64_t magnitude = 0;
  while (*c >= L'0' && *c <= L'9') {
    if (c - digits >= 19) return false;
    magnitude = magnitude * 10 + static_cast<uint64_t>(*c - L'0');
    ++c;
  }
  if (*c != 0 || c == digits) return false;
  if (c - digits > 1 && *digits == L'0') return false;
  if (negative && magnitude == 0) return false;
  const uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  if (magnitude > limit) return false;
  if (value) *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}
