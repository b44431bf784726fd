#pragma once

#include <string>

namespace platform {

// The desktop's file services through GIO: the user's Trash, what kind of file a path
// holds, and opening a file in the program the user chose for its kind.
class DesktopFiles {
 public:
  enum class TrashResult {
    Trashed,       // moved to the Trash of the user or of the volume
    NotSupported,  // the volume has no Trash (read-only media, some network shares)
    Failed,        // anything else: missing file, no permission
  };

  // Moves a file or folder to the Trash, following the freedesktop.org Trash
  // specification ($XDG_DATA_HOME/Trash, or .Trash-<uid> at a volume's top).
  static TrashResult MoveToTrash(const std::string& path, std::string* error);

  // The MIME type of a file, from its name and, where the name does not settle it, its
  // first bytes: "audio/x-wav", "text/plain". Empty when the file cannot be examined.
  static std::string ContentType(const std::string& path);

  // A human-readable name of a file's kind ("WAV audio"), empty when unknown.
  static std::string ContentTypeDescription(const std::string& path);

  // Opens the file with the user's default program for its kind, without waiting.
  static bool OpenWithDefaultApp(const std::string& path, std::string* error);
};

}  // namespace platform
