#pragma once

#include <map>
#include <optional>
#include <string>

#include "foundation/text/XStr.h"

// One encoder's settings as they travel between a settings page, its host and the sync's
// settings: the encoder argument text (element=value pairs the encoder module reads),
// an output extension that may come with it, and opaque data of the page that made it.
// A plain value: copies are independent.
class KVEncoderArgs {
 public:
  KVEncoderArgs() = default;
  explicit KVEncoderArgs(const XStr& text) : strArgs(text) {}

  // Takes over the other's text, a copy of its page data and its extension.
  void copyFrom(const KVEncoderArgs& other);
  KVEncoderArgs copy() const { return *this; }

  // Never absent: a new instance holds the empty text.
  XStr strArgs;
  std::optional<XStr> customFormatExt;
  std::optional<std::map<std::string, std::string>> frontendData;
};
