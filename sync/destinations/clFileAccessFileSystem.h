#pragma once

#include <cstdint>
#include <vector>

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "platform/VolumeSource.h"
#include "sync/SyncDestinationType.h"
#include "sync/destinations/clFileAccessFolder.h"

class NTag;
class XFile;
class clsSyncManager;

// The destination of a sync of "Type" 1: a removable, writable volume (a USB stick, a
// memory card, a player that mounts as a disk). The volume is known not by its mount
// point, which changes, but by the device marker at its root (clDeviceMarker), whose
// "uniqueid" is the sync's. Every run finds the volume again: first at the place
// remembered when the sync was set up ("Removeable_Drive"), then on every removable,
// writable volume the volume source lists.
class clFileAccessFileSystem : public clFileAccessFolder {
public:
  static constexpr int32_t kCapabilities = SyncDestinationTypes::Capabilities(SyncDestinationType::RemovableVolume);
  // The counters' first values; the engine's counters start elsewhere, so the first
  // PollDevice always searches.
  static constexpr int32_t kInitialCounter = 123;

  int32_t LastArrivalCounter = kInitialCounter;
  int32_t LastDepartureCounter = kInitialCounter;

  // Volumes come from the given source (a test's fake), or from the system's mount table.
  explicit clFileAccessFileSystem(platform::VolumeSource* volumes = nullptr);

  int32_t GetCapabilities() override { return kCapabilities; }
  // Finds the volume (logging the search); false when it is not mounted.
  bool Open(NTag& settings, XFile* detailedLog) override;
  // Searches again when a counter changed; true only when the volume has just appeared.
  bool PollDevice(int32_t arrivalCounter, int32_t departureCounter, NTag& settings) override;
  // Whether the last search found the volume; the settings are not read.
  bool IsAccessible(NTag& settings) override;

  // The place of the volume that carries the sync's marker; empty when the sync's
  // "uniqueid" is empty or 0, or no mounted volume carries it. The remembered place
  // counts only while it is the root of a mounted volume: a marker left in the folder a
  // volume is mounted on (or in any plain folder) is on the system's disk. The search is
  // logged.
  XStr LocateDevice(NTag& settings, XFile* log);
  // Writes the settings' public part as the marker, at the volume LocateDevice finds
  // (search) or at "Removeable_Drive". True without writing when there is no volume.
  bool WriteDeviceMarker(NTag& settings, bool search);
  // Whether the folder (its path as given, or with its links resolved) is the mount point
  // of a volume the source lists, other than the system's root "/".
  bool IsVolumeRoot(const wchar_t* folder);
  // The mount points of the removable, writable volumes, in the source's order.
  XStrList GetRemovableVolumePaths();

  // --- the device marker ---
  static XStr GetMarkerPath(const wchar_t* volume);
  // The marker's settings; no items when the volume has no (readable) marker.
  static void ReadDeviceMarker(const wchar_t* volume, NTag& settings);
  // Whether the volume's marker carries this id ("uniqueid" read as a signed decimal;
  // a marker without one reads as 0).
  static bool IsDeviceOf(const wchar_t* volume, int64_t id);

  // --- volumes that appear ---
  static std::vector<platform::VolumeSource::Volume> ListRemovableVolumes(platform::VolumeSource& source);
  // Hands a volume that was just mounted to the engine: only a removable, writable one,
  // and only while a sync stores onto removable volumes. The engine then starts the
  // syncs whose "uniqueid" the volume's marker carries. True when it was handed over.
  static bool HandleMountedVolume(clsSyncManager& engine, const platform::VolumeSource::Volume& volume);

private:
  platform::VolumeSource& volumes_;
};
