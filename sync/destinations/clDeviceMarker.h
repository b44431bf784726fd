#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/text/XStr.h"

class NTag;

// The device marker: the file "Orbisync" at the root of a removable volume that ties the
// volume to a sync. It holds the sync's settings as a raw tag blob; the sync's "uniqueid"
// finds the volume again wherever it is mounted, and another computer can offer the rest
// for import.
//
// A stick travels: what is written onto it is readable by anyone who finds it. So the
// marker carries only the settings that are not secret; passwords, app secrets and
// pairing ids, remote access ids and the library's folders stay on this computer.
//
// The marker is read and written without following symbolic links: a link of that name
// planted on the volume never leads to a user's file being read or overwritten. It is
// written under a new name beside it and renamed into place when complete.
class clDeviceMarker {
public:
  static constexpr const wchar_t* kFileName = L"Orbisync";
  // A marker is a few kilobytes of settings; more is not a marker and is not read.
  static constexpr uint64_t kMaxSize = 16u << 20;

  // The volume path with a trailing "/" when missing, then "Orbisync".
  static XStr PathFor(const wchar_t* volume);

  // The marker's settings; false (and no items) when there is no marker, it is not a
  // regular file, it is larger than kMaxSize, or it cannot be read.
  static bool Read(const wchar_t* volume, NTag& settings);
  // The settings in a marker's bytes; a damaged blob gives the items before the damage.
  static void Parse(const void* bytes, size_t length, NTag& settings);

  // Writes the settings' public part as the marker of the volume (mode 0600, through a
  // temporary file and a rename); false when it could not be written whole.
  static bool Write(const wchar_t* volume, const NTag& settings);

  // The items of settings that may leave this computer, in their order.
  static void CopyPublicSettings(const NTag& settings, NTag& out);
  // Whether a setting of that name stays off the volume.
  static bool IsPrivateSetting(const wchar_t* name);

  // --- importing another computer's sync from its marker ---
  // A marker is written by whoever had the stick before: a new sync takes over its
  // naming, formats and filters as they are, and only with the user's word what could
  // run a program, change the sound or start runs on its own (command-line encoder
  // texts, effects, schedules). Library folders, destinations and run state never.
  static bool IsImportedSetting(const wchar_t* name, const wchar_t* value);
  static bool NeedsImportConfirmation(const wchar_t* name, const wchar_t* value);
  // Gives the new sync's settings the marker's "uniqueid" (so the volume is known again
  // without rewriting its marker) and the settings above; confirmed adds those that
  // need the user's word. False, and nothing changed, when the marker's id is not one
  // this program makes (a signed 64-bit decimal: log folders and file lists are named
  // after it).
  static bool Import(const NTag& marker, NTag& settings, bool confirmed);
};
