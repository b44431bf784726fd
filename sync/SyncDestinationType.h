#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/text/XStr.h"

class NTag;

// The kind of a sync's destination, stored as the decimal text of its setting "Type".
// A value this version does not know (a newer version's kind) is kept as it is; such a
// sync has no destination here.
enum class SyncDestinationType : int64_t {
  None = 0,
  RemovableVolume = 1,  // a removable, writable volume found by its device marker
  Folder = 2,           // a local folder or a mounted network share
  DarivaApp = 3,        // the dariva2000 player app on a phone
  RemoteDevice = 4,     // a paired device reached through the relay
  FTPServer = 5,        // a folder on an FTP server
};

// How a new sync of a kind is set up (see clsASync::SetDefaultSettings).
enum class SyncDestinationDefaults : uint8_t {
  Player,   // a portable player's volume: 16-bit 48 kHz stereo, mp3 copied, CD clean-ups
  Phone,    // the phone app: AAC, 16-bit 48 kHz stereo, every lossy format copied
  Library,  // a copy of the library: up to 32-bit 192 kHz 7 channels, every format copied
};

// One kind of destination and what the rest of the program needs to know of it.
struct SyncDestinationKind {
  SyncDestinationType type;
  const char* name;
  // The capability bits of its destination (stored as "SyncSupports"): 1 and 2 as
  // listed, 4 eject, 8 file-size check, 16 additional files, 32 free-space limit.
  int32_t capabilities;
  // The user chooses its place on this computer (a volume or a folder), and may change it.
  bool locationOnThisComputer;
  // A new sync names its files by their place in the library rather than by their tags.
  bool keepsSourcePaths;
  SyncDestinationDefaults defaults;
  // What a user is told the kind is ("Type" 2 is "a local folder or mounted share").
  const char* description;
  // The setting that names the destination: without it a sync of this kind has no place
  // to store into and could only fail every run.
  const char* locationSetting;
};

// The one table of destination kinds: the destination factory, the add-sync wizard, the
// configure view and the defaults of a new sync read it.
class SyncDestinationTypes {
 public:
  static constexpr SyncDestinationKind kKinds[] = {
      {SyncDestinationType::RemovableVolume, "removable volume", 63, true, false, SyncDestinationDefaults::Player,
       "a removable volume", "Removeable_Drive"},
      {SyncDestinationType::Folder, "folder", 57, true, true, SyncDestinationDefaults::Library,
       "a local folder or mounted share", "ShareLocation"},
      {SyncDestinationType::DarivaApp, "dariva2000 app", 49, false, true, SyncDestinationDefaults::Phone,
       "the phone app", "dariva2000_ClientID"},
      {SyncDestinationType::RemoteDevice, "remote device", 33, false, true, SyncDestinationDefaults::Library,
       "a relayed remote device", "Remote_AccessIDHigh"},
      {SyncDestinationType::FTPServer, "FTP server", 17, false, true, SyncDestinationDefaults::Library,
       "an FTP server", "FTP_Host"},
  };

  static std::span<const SyncDestinationKind> All() { return kKinds; }
  // The kind of a type; null for a type this version does not know.
  static constexpr const SyncDestinationKind* Find(SyncDestinationType type) {
    for (const SyncDestinationKind& kind : kKinds)
      if (kind.type == type) return &kind;
    return nullptr;
  }
  // The capability bits of a type's destination; 0 for a type without one.
  static constexpr int32_t Capabilities(SyncDestinationType type) {
    for (const SyncDestinationKind& kind : kKinds)
      if (kind.type == type) return kind.capabilities;
    return 0;
  }

  // The kind a "Type" text names exactly as stored ("1" to "5"); null for any other text.
  static const SyncDestinationKind* FindText(const std::string& text);
  // "1 a removable volume, 2 a local folder or mounted share, ...".
  static std::string ListText();

  // The type a sync's settings name ("Type" as a decimal number; 0 when missing).
  static SyncDestinationType Of(NTag& settings);
  static SyncDestinationType FromText(const XStr& text);
  // The text "Type" holds for a type.
  static XStr Text(SyncDestinationType type);
  static void Set(NTag& settings, SyncDestinationType type);
};
