#include "foundation/text/XFormatArg.h"

#include <cmath>

#include "foundation/text/XStr.h"

XFormatArg::XFormatArg(const XStr& text) : kind_(Kind::Text), text_(text.p) {}

uint64_t XFormatArg::AsBits() const {
  switch (kind_) {
    case Kind::Signed:
      return static_cast<uint64_t>(signed_);
    case Kind::Unsigned:
      return unsigned_;
    case Kind::Float: {
      // A plain cast of a double outside the 64-bit range is undefined; a value that
      // large or a NaN has no meaningful integer form anyway.
      if (std::isnan(float_)) return 0;
      if (float_ >= 9223372036854775807.0) return static_cast<uint64_t>(INT64_MAX);
      if (float_ <= -9223372036854775808.0) return static_cast<uint64_t>(INT64_MIN);
      return static_cast<uint64_t>(static_cast<int64_t>(float_));
    }
    case Kind::Text:
    case Kind::None:
      break;
  }
  return 0;
}

double XFormatArg::AsDouble() const {
  switch (kind_) {
    case Kind::Signed:
      return static_cast<double>(signed_);
    case Kind::Unsigned:
      return static_cast<double>(unsigned_);
    case Kind::Float:
      return float_;
    case Kind::Text:
    case Kind::None:
      break;
  }
  return 0.0;
}
