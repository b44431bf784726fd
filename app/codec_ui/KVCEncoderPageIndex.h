#pragma once

#include <memory>

#include "foundation/text/XStr.h"

class KVCEncoderPage;
class KVCEncoderPageHost;

// The settings page of an encoder, chosen by the encoder's display name (exact match).
class KVCEncoderPageIndex {
 public:
  // Null for a name without a page (the multi-encoder, anything unknown).
  static std::unique_ptr<KVCEncoderPage> createFor(const XStr& encoderName, KVCEncoderPageHost* host);
};
