#pragma once

#include <memory>
#include <vector>

#include "foundation/text/XStr.h"

// One entry of the list of what a user may put into a naming template: the text to
// insert and a short help text. Entries without a help text are a blank separator or a
// section label.
class KVCFileNamingElement {
 public:
  using Ptr = std::shared_ptr<KVCFileNamingElement>;

  KVCFileNamingElement(const XStr& name, const XStr& description) : _description(description), _name(name) {}
  // A separator: neither name nor description.
  static Ptr initBlank() { return std::make_shared<KVCFileNamingElement>(XStr(), XStr()); }

  const XStr& name() const { return _name; }
  const XStr& description() const { return _description; }
  bool isLabel() const { return _description.IsEmpty(); }

  // The whole list, in display order, as new entries on every call.
  static std::vector<Ptr> elements();
  static constexpr size_t kCount = 57;

 private:
  XStr _description;
  XStr _name;
};
