#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

// What the engine hands to StoreFile for one file, shared with the copy routine: the
// progress fields are written by the copy while the engine's thread may read them.
struct STCopyFileShared {
  std::atomic<int32_t> Percent{0};     // of the current file, before each block
  std::atomic<int64_t> TotalBytes{0};  // size of the source
  int32_t Throttle = 0;                // bytes per millisecond; 0 unlimited
  // Full paths of companion files stored in the same folder as the audio file.
  XStrList AdditionalFiles;
  // Picture bytes stored as "folder.jpg"; its used length is what is written, 0 none.
  XMemBuffer AlbumArt;
  // The library file the stored file was made from, for log lines that concern it (the
  // file handed to StoreFile is the converted copy); may be empty.
  XStr Source;
  // Set when the naming template was already expanded over the naming values handed
  // with this store (DynamicNaming::Expand with slashes made dashes): a destination may
  // take ExpandedName instead of expanding the template once more.
  bool NameExpanded = false;
  XStr ExpandedName;
  // The size of the file handed to StoreFile, where the engine looked at it just before
  // the store (the library file stored as it is); -1 when not known, and the destination
  // looks itself.
  int64_t SourceSize = -1;
  // The modification time the engine found that file to have with SourceSize (a file
  // time, as STCarriedSource::FileTimeOf gives it); -1 when not known.
  int64_t SourceFileTime = -1;
  // Set by a destination that reads the file only after StoreFile returned (a copy
  // written with its group), given SourceSize and SourceFileTime: it then finds the file
  // still a regular file of that size and time, and unchanged while it reads it, or it
  // records nothing for the track and lists it among the tracks not taken as changed
  // (TakeTracksNotTaken). The engine need not look at the file again after the store.
  bool SourceCheckedLater = false;
};
