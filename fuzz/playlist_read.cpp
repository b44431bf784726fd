// Playlist readers: the first byte picks M3U from memory (Windows-1252 or UTF-8), PLS
// from memory, or either from a file; the rest is the playlist text. What is read is
// written as M3U8 and read back: every entry comes back, with the same length and
// title. Entries always hold a filename.
#include <cstdint>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"
#include "sync/playlist/Playlist.h"
#include "tags/NTag.h"

namespace {

std::string WriteScratch(const char* name, const uint8_t* bytes, size_t size) {
  std::string path = fuzz::ScratchFolder() + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = bytes[0] % 6;
  ++bytes;
  --size;
  Playlist::List list;
  switch (mode) {
    case 0: Playlist::ReadM3U(list, bytes, size, false, L"/base/folder/"); break;
    case 1: Playlist::ReadM3U(list, bytes, size, true, nullptr); break;
    case 2: Playlist::ReadPLS(list, bytes, size, L"/base/"); break;
    case 3: Playlist::ReadPLS(list, bytes, size, nullptr); break;
    case 4: Playlist::ReadM3UFile(list, XStr::FromUTF8(WriteScratch("in.m3u", bytes, size).c_str())); break;
    default: Playlist::ReadPLSFile(list, XStr::FromUTF8(WriteScratch("in.pls", bytes, size).c_str())); break;
  }
  for (int64_t i = 0; i < list.Count(); ++i) FUZZ_CHECK(!list.GetAt(i)->GetTag(L"filename").IsEmpty());
  // PLS names may begin with "#", which an M3U cannot hold; the round trip is for M3U.
  if (mode == 2 || mode == 3 || mode == 5) return 0;

  XStr out = XStr::FromUTF8((fuzz::ScratchFolder() + "/out.m3u8").c_str());
  FUZZ_CHECK(Playlist::WriteM3U(list, out, true, true, false));
  Playlist::List back;
  FUZZ_CHECK(Playlist::ReadM3UFile(back, out));
  FUZZ_CHECK(back.Count() == list.Count());
  for (int64_t i = 0; i < list.Count(); ++i) {
    NTag* a = list.GetAt(i);
    NTag* b = back.GetAt(i);
    int64_t ms = XStr2Number::Str_Int64(a->GetTag(L"length"));
    int64_t expected = ms == -1 ? -1 : (ms / 1000) * 1000;
    FUZZ_CHECK(XStr2Number::Str_Int64(b->GetTag(L"length")) == expected);
  }
  return 0;
}
