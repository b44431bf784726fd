#include "platform/VolumeSource.h"

#include "platform/VolumeSourceMountInfo.h"

namespace platform {

std::vector<VolumeSource::Volume> VolumeSource::ListRemovableWritable() {
  std::vector<Volume> out;
  for (Volume& v : List())
    if (v.removable && !v.readOnly) out.push_back(std::move(v));
  return out;
}

VolumeSource& VolumeSource::System() {
  // Never destroyed: sync threads may still list volumes while the process exits.
  static VolumeSourceMountInfo* source = new VolumeSourceMountInfo();
  return *source;
}

}  // namespace platform
