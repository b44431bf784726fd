#pragma once

#include "foundation/text/XStr.h"

// A file URL as the settings objects keep it: an absolute path and whether it names a
// folder. A default-made URL is none (no path). Beside the basics it turns folder paths
// into the short friendly names shown to the user and friendly names back into paths.
class KVFileURL {
 public:
  KVFileURL() = default;
  static KVFileURL FileURL(const XStr& path);
  static KVFileURL FolderURL(const XStr& path);

  bool IsNone() const { return path_.IsEmpty(); }
  const XStr& Path() const { return path_; }
  bool IsFolder() const { return folder_; }
  // The last component and its extension (with its "."; empty when it has none).
  XStr LastPathComponent() const;
  XStr PathExtension() const;
  // Equal paths, trailing "/" not counted; none equals only none.
  bool operator==(const KVFileURL& other) const;
  bool operator!=(const KVFileURL& other) const { return !(*this == other); }

  // The path with a leading home folder as "~" and the usual home subfolders without
  // it ("~/Music/Albums" becomes "Music/Albums"), without trailing "/".
  XStr friendlyNameExt() const;
  // friendlyNameExt without everything from its last ".".
  XStr friendlyName() const;
  // The display name of a folder: the user's name for the home folder, "Volume: X",
  // "Network: X" or "Music/Rock on X" for folders on removable and network volumes,
  // else friendlyNameExt.
  XStr friendlyFolderName() const;
  // The name of the volume holding the path as its file system labels it; empty when
  // the path is not on a labelled volume of its own.
  XStr VolumeName() const;

  // The file URL of a friendly name: home prefixes put back, "~" expanded, every
  // component made a safe file name, then the extension appended unchanged.
  static KVFileURL fileURLFromFriendlyName(const XStr& friendly, const XStr& extension);
  static KVFileURL fileURLFromFriendlyName(const XStr& friendly, const KVFileURL& takeExtensionFrom);

  // Where a path lies on a volume that comes and goes (removable or network): the
  // length of its volume-root prefix ("/Volumes/", "/media/<user>/") and whether it is
  // a network volume; 0 when the path is not below such a root.
  static int VolumeRootLength(const XStr& path, bool* network);

 private:
  XStr path_;
  bool folder_ = false;
};
