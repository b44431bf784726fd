// The kernel's mount table as the volume source reads it: any bytes parse into entries
// without a crash, every entry has an absolute mount point and a type, unescaping never
// grows a field, and the volumes made of the table are unique by mount point, named, and
// never both removable and network.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/MountTable.h"
#include "platform/VolumeSourceMountInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::MountTable table = platform::MountTable::Parse(text);

  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(table.Entries().size() <= lines);
  for (const platform::MountTable::Entry& e : table.Entries()) {
    FUZZ_CHECK(!e.mountPoint.empty() && e.mountPoint[0] == '/');
    FUZZ_CHECK(e.mountPoint.size() <= size && e.root.size() <= size && e.fsType.size() <= size);
    FUZZ_CHECK(table.FindMountFor(e.mountPoint) != nullptr);
  }
  FUZZ_CHECK(platform::MountTable::Unescape(text).size() <= size);

  // The /sys and /dev of the fuzzing machine are not consulted: the facts come from the
  // table alone, and the same table gives the same volumes every time.
  platform::VolumeSourceMountInfo::Options options;
  options.sysRoot = fuzz::ScratchFolder() + "/no-sys";
  options.devRoot = fuzz::ScratchFolder() + "/no-dev";
  options.querySpace = false;
  auto volumes = platform::VolumeSourceMountInfo::Volumes(table, options);
  std::set<std::string> places;
  for (const auto& v : volumes) {
    FUZZ_CHECK(places.insert(v.mountPoint).second);
    FUZZ_CHECK(!v.name.empty());
    FUZZ_CHECK(!(v.removable && v.network));
    FUZZ_CHECK(v.totalBytes == 0 && v.freeBytes == 0);
  }
  FUZZ_CHECK(volumes.size() <= table.Entries().size());
  return 0;
}
