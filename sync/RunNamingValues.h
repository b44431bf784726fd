#pragma once

#include "engine/ModuleRecords.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

class NTag;

// The values a naming template may use besides the file's own tags, added to a finished
// job's tags before it is stored: where the source lay ("origdrive", "origpath",
// "subpath" below each library folder), its name ("origfilename", and "Title" when the
// tags have none) and its audio format ("frequency", "channels", "channels_subone",
// "bits_per_sample", "bytes_per_sample").
class RunNamingValues {
public:
  static void Add(NTag& tags, const XStr& sourcePath, const XStrList& libraryFolders, const STkVAudioInfo& info);
};
