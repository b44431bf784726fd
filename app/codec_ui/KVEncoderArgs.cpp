/*
 * Overwrites all three settings fields with another object's; copying from itself changes nothing.
 */
#include "app/codec_ui/KVEncoderArgs.h"

void KVEncoderArgs::copyFrom(const KVEncoderArgs& other) {
  if (&other == this) return;
  strArgs = other.strArgs;
  frontendData = other.frontendData;
  customFormatExt = other.customFormatExt;
}
