#include "sync/destinations/clFileAccessFileSystem.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "platform/MountTable.h"
#include "sync/clsSyncManager.h"
#include "sync/destinations/clDeviceMarker.h"
#include "tags/NTag.h"

clFileAccessFileSystem::clFileAccessFileSystem(platform::VolumeSource* volumes)
    : volumes_(volumes ? *volumes : platform::VolumeSource::System()) {}

bool clFileAccessFileSystem::Open(NTag& settings, XFile* detailedLog) {
  ClearLists();
  Root = LocateDevice(settings, detailedLog);
  if (Root.IsEmpty()) {
    WriteLogLine(detailedLog, XStr(L"  The removable disk was not found: no mounted disk holds this sync's marker."));
    return false;
  }
  LoadProtectedFolders();
  // The volume's file system may be FAT now or after the next formatting, and the
  // players it is made for read FAT: its names always follow Windows' rules.
  ExamineRoot(true);
  return clFileAccessFolder::Open(settings, detailedLog);
}

bool clFileAccessFileSystem::IsAccessible(NTag&) { return !Root.IsEmpty(); }

bool clFileAccessFileSystem::PollDevice(int32_t arrivalCounter, int32_t departureCounter, NTag& settings) {
  bool search = false;
  if (arrivalCounter != LastArrivalCounter) {
    LastArrivalCounter = arrivalCounter;
    // Something was mounted: worth a look only while the volume is missing.
    search = Root.IsEmpty();
  }
  if (departureCounter != LastDepartureCounter) {
    LastDepartureCounter = departureCounter;
    // Something went away: it may have been the volume.
    if (!Root.IsEmpty()) search = true;
  }
  if (!search) return false;
  const bool wasMissing = Root.IsEmpty();
  Root = LocateDevice(settings, nullptr);
  return wasMissing && !Root.IsEmpty();
}

XStr clFileAccessFileSystem::LocateDevice(NTag& settings, XFile* log) {
  const int64_t id = XStr2Number::Str_Int64(settings.GetTag(L"uniqueid").p);
  if (id == 0) return XStr();
  XStr drive = settings.GetTag(L"Removeable_Drive");
  if (!drive.IsEmpty() && IsVolumeRoot(drive.p) && IsDeviceOf(drive.p, id)) {
    // A line of its own, as the search's lines are: the run's next line does not run on.
    WriteLogLine(log, XStr::PrintFStatic(L"  Found Removable Device At: %s  ", drive));
    return drive;
  }
  XStrList paths = GetRemovableVolumePaths();
  for (int64_t i = 0; i < paths.Count(); ++i) {
    XStr path(paths.GetText(i));
    WriteLogText(log, XStr::PrintFStatic(L"  Locating Removable Device At: %s  ", path));
    if (IsDeviceOf(path.p, id)) {
      WriteLogLine(log, XStr(L"Found"));
      return path;
    }
    WriteLogLine(log, XStr());
  }
  return XStr();
}

bool clFileAccessFileSystem::WriteDeviceMarker(NTag& settings, bool search) {
  XStr volume = search ? LocateDevice(settings, nullptr) : settings.GetTag(L"Removeable_Drive");
  if (volume.IsEmpty()) return true;
  return clDeviceMarker::Write(volume.p, settings);
}

std::vector<platform::VolumeSource::Volume> clFileAccessFileSystem::ListRemovableVolumes(
    platform::VolumeSource& source) {
  return source.ListRemovableWritable();
}

bool clFileAccessFileSystem::IsVolumeRoot(const wchar_t* folder) {
  std::string path = XNativePath::Encode(folder ? folder : L"");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path[0] != '/') return false;
  std::string resolved;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    resolved = real;
    ::free(real);
  }
  const auto matches = [&](const std::string& mountPoint) {
    return mountPoint != "/" && (mountPoint == path || (!resolved.empty() && mountPoint == resolved));
  };
  for (const platform::VolumeSource::Volume& v : volumes_.List())
    if (matches(v.mountPoint)) return true;
  // The source lists the volumes a user would pick; the kernel's table has every mount
  // (a RAM disk, a bind mount), and a mount point it lists is a volume's root all the same.
  const std::optional<platform::MountTable> table = platform::MountTable::LoadCurrent(nullptr);
  if (table)
    for (const platform::MountTable::Entry& e : table->Entries())
      if (matches(e.mountPoint)) return true;
  return false;
}

XStrList clFileAccessFileSystem::GetRemovableVolumePaths() {
  XStrList paths;
  for (const platform::VolumeSource::Volume& v : ListRemovableVolumes(volumes_))
    paths.Add(XNativePath::Decode(v.mountPoint).p, 0);
  return paths;
}

XStr clFileAccessFileSystem::GetMarkerPath(const wchar_t* volume) { return clDeviceMarker::PathFor(volume); }

void clFileAccessFileSystem::ReadDeviceMarker(const wchar_t* volume, NTag& settings) {
  clDeviceMarker::Read(volume, settings);
}

bool clFileAccessFileSystem::IsDeviceOf(const wchar_t* volume, int64_t id) {
  // Id 0 is what a volume without a marker reads as: it identifies nothing.
  if (id == 0) return false;
  NTag marker;
  ReadDeviceMarker(volume, marker);
  return XStr2Number::Str_Int64(marker.GetTag(L"uniqueid").p) == id;
}

bool clFileAccessFileSystem::HandleMountedVolume(clsSyncManager& engine, const platform::VolumeSource::Volume& volume) {
  if (!volume.removable || volume.readOnly) return false;
  if (!engine.HasSyncOfType(SyncDestinationType::RemovableVolume)) return false;
  NTag marker;
  ReadDeviceMarker(XNativePath::Decode(volume.mountPoint).p, marker);
  engine.OnDeviceMount(marker);
  return true;
}
