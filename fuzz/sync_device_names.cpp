// The device file-name store over damaged files: the first two bytes split the input into
// "DeviceFileName.bin" and "DeviceFileNameHash.bin". Every record resolves without a read
// outside the texts, and a new name resolves after the store is opened again.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "FuzzSupport.h"
#include "foundation/files/XPath.h"
#include "sync/STMetaInDB.h"
#include "sync/SyncDB.h"
#include "sync/clsDeviceFileNames.h"

namespace {

void Put(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("_APPDATA_OVERRIDE", fuzz::ScratchFolder().c_str(), 1);
  XPath::SetProgramDataFolder(L"Orbisync");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  size_t split = (static_cast<size_t>(bytes[0]) << 8 | bytes[1]) % (size - 1);
  bytes += 2;
  size -= 2;
  if (split > size) split = size;
  const std::string folder = fuzz::ScratchFolder() + "/Orbisync/";
  Put(folder + "DeviceFileName.bin", bytes, split);
  Put(folder + "DeviceFileNameHash.bin", bytes + split, size - split);
  int64_t added;
  {
    clsDeviceFileNames store;
    for (size_t at = split; at + sizeof(STMetaInDB) <= size; at += sizeof(STMetaInDB)) {
      STMetaInDB record;
      memcpy(&record, bytes + at, sizeof record);
      XStr text = store.FromHash(record.Hash);
      FUZZ_CHECK(text.Length() <= static_cast<int>(split));
      // A name given back is the one its hash was made from, never another file's.
      if (!text.IsEmpty()) FUZZ_CHECK(SyncDB::HashString(text) == record.Hash);
    }
    added = store.Hash(L"Music/Added name.flac");
  }
  clsDeviceFileNames store;
  XStr back = store.FromHash(added);
  // A damaged record of the same hash may already stand for another text.
  FUZZ_CHECK(back.Length() <= static_cast<int>(split) + 21);
  if (!back.IsEmpty()) FUZZ_CHECK(SyncDB::HashString(back) == added);
  // A damaged store is copied aside beside it: the copies of one input go with it.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().find("-damaged-") != std::string::npos) std::filesystem::remove(entry.path());
  return 0;
}
