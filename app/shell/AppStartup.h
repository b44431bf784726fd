#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The steps of the application's start-up that come before the engine, each on its own
// so that tests can run them. (The converter mode runs none of them.)
namespace AppStartup {

// The open-files limit wanted: connections, library files and converter pipes add up.
constexpr uint64_t kWantedOpenFiles = 4096;

// The new soft limit for the given limits: 4096 when the soft limit is at most 4095 and
// the hard limit allows 4096; none when nothing is to change.
std::optional<uint64_t> RaisedOpenFilesLimit(uint64_t soft, uint64_t hard);
// Applies that to the process; a failed read or write leaves the limits as they are.
void RaiseOpenFilesLimit();

// Makes "Orbisync" under the application-data folder ("_APPDATA_OVERRIDE", else the
// user's data folder) the program data folder, creating it and missing parents with mode
// 0700. Answers the folder's native path with a trailing '/' (also when it could not be
// made: the later steps then fail on their own terms).
std::string PrepareProfileFolder();

// When the process cannot write the folder, gives the owner read, write and search rights
// on it and on everything below it (files get read and write), walking the tree itself:
// no shell and no command line. Symbolic links are not followed and other file systems
// are not entered. Answers whether a repair was needed.
bool RepairProfileFolder(const std::string& folder);
// The walk of RepairProfileFolder, whether or not a repair is needed.
void RepairTree(const std::string& folder);

// Opens "lock" in the folder (made with mode 0600, close-on-exec) and takes an exclusive
// flock on it, trying `attempts` times `sleepMs` apart (a second or so: long enough for an
// instance that is quitting to let go, short enough to answer a second start at once).
// Answers the descriptor, which stays open (and locked) for the life of the process, or
// -1 when the file cannot be opened (errno from the open) or another process holds the
// lock (errno EWOULDBLOCK).
int AcquireSingleInstanceLock(const std::string& folder, int attempts = 50, uint32_t sleepMs = 20);
// What a start refused by the lock says, on standard error and, with a display, in an alert.
inline constexpr const char* kProfileInUse = "The profile is in use by another Orbisync process.";

// Points the settings store at "XRegistry" in the folder (XCLASS_XREGISTRY_LOCATION,
// overwriting an inherited value).
void PublishSettingsLocation(const std::string& folder);

}  // namespace AppStartup
