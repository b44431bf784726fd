#pragma once

#include <memory>
#include <optional>
#include <string>

class NTag;

// What the naming editor is told about the files it names: whether the template may
// refer to the source file's own place, the profile whose "QuorvaneDiscNumToAlbum" shapes
// the album of a multi-disc example, the encoder whose output is named (its name and
// argument text), and a real track whose tags the example may use (its tags, or a file
// to read them from). The sync views use the defaults.
class KVCDynamicNamingDialogV2_Context {
 public:
  bool allowSameFolder = true;
  std::string activeProfileReg;
  std::string encoder;
  std::string encoderSettings;
  std::shared_ptr<const NTag> exampleMeta;
  std::optional<std::string> exampleURL;  // a file path
  // The conversion's effect chain, carried for the callers; the example does not use it.
  std::string dspEffectsString;
};
