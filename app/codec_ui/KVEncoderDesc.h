#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"

class KVEncoderInstance;
class KVMediaFileInfo;
namespace ob::kit {
class MenuItem;
class PopUpButton;
}  // namespace ob::kit

// The user interface's catalogue of encoders: one entry per encoder module of the
// registry that loads and creates here, with what the views need to know without
// converting anything (display name, output extension, a few flags the module answers).
// The catalogue is built anew on each call; encoders the user hid ("HiddenEncoders", a
// ":"-separated list of display names in the application's settings) are left out of
// every picker and lookup.
class KVEncoderDesc {
 public:
  using Ptr = std::shared_ptr<KVEncoderDesc>;

  static constexpr const wchar_t* kMultiEncoder = L"[Multi Encoder]";

  // Every registry encoder that loads, in code-point order of the registry names.
  static std::vector<Ptr> listEncoders_includeHidden();
  static std::vector<Ptr> listEncoders();
  static std::vector<Ptr> listEncoders_dropSpecial();
  static std::vector<XStr> hiddenEncoderNames();
  static void setHiddenEncoderNames(const std::vector<XStr>& names);
  // Exact, case-sensitive name match; null when none.
  static Ptr findEncoder(const XStr& name);
  static Ptr findEncoder(const XStr& name, const std::vector<Ptr>& list);
  static std::optional<XStr> formatExtensionOf(const XStr& name);
  static XStr strMultiEncoder() { return kMultiEncoder; }
  static Ptr makeMultiEncoder();
  // An entry that stands for no module.
  static Ptr makeVideoCodec(const XStr& name, const XStr& extension, bool configurable = true);
  // Sorts case-insensitively by display name.
  static void sortEncoderNames(std::vector<Ptr>& entries);
  static void sortEncoderNames(std::vector<XStr>& names);

  // Appends the entries to the pop-up: the multi-encoder and a separator first when it
  // is among them, then the ordinary entries by name, then a separator and the
  // special-purpose ones. Items already there stay. Each item carries its entry (a Ptr)
  // as represented object and the codec's logo.
  static void setupEncoderPicker(ob::kit::PopUpButton& picker, const std::vector<Ptr>& encoders);
  // The catalogue's entries with these names, in catalogue order.
  static void setupEncoderPickerWith(ob::kit::PopUpButton& picker, const std::vector<XStr>& names);
  // The catalogue without these names (all of it when there are none).
  static void setupEncoderPickerSuppress(ob::kit::PopUpButton& picker, const std::vector<XStr>& names);
  // The entry an item carries, or null.
  static Ptr fromMenuItem(const ob::kit::PopUpButton& picker, int index);

  // Null when the module cannot be loaded or created (the reason goes to the log).
  static Ptr initWithPath(const XStr& registryName);
  // A loaded module, or null for the multi-encoder and entries without a module.
  std::unique_ptr<KVEncoderInstance> instantiate() const;
  // Appends the entry's pop-up item: its name, the entry, the codec's logo.
  static void makeMenuItem(ob::kit::PopUpButton& picker, const Ptr& entry);

  bool isMultiEncoder() const { return name == kMultiEncoder; }

  bool outputsFiles = false;
  bool isSpecialPurpose = false;
  bool disableConvertToFolder = false;
  bool disableSameFolder = false;
  bool haveSettings = false;
  std::optional<XStr> path;
  XStr name;
  std::optional<XStr> formatExtension;
};
