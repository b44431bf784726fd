#pragma once

#include <string>

namespace platform {

// Plays a sound file through whichever command-line player the desktop has: pw-play
// (PipeWire), paplay (PulseAudio) or aplay (ALSA), first found first used.
class SoundPlayer {
 public:
  // The full path of the first player found in a PATH-style list of folders; empty
  // when there is none.
  static std::string FindPlayer(const std::string& searchPath);

  // Starts the player found on $PATH with the file as its one argument (no shell; its
  // standard streams on /dev/null). With background the call returns at once and the
  // player is reaped when it ends; else it waits, and the result is whether the player
  // exited with 0. False, and nothing played, when no player exists or it cannot start.
  static bool Play(const std::string& soundFile, bool background, std::string* error);
};

}  // namespace platform
