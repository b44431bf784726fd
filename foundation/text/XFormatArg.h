#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

class XStr;

// One argument of the text formatter (XStr::PrintF and friends). The formatter takes
// its arguments as a typed list rather than a C variable argument list, so that a
// conversion can never read a slot of the wrong type or beyond the last argument:
// an argument of the wrong kind reads as 0 or as no text, a missing one likewise.
// XStr.h includes this header, so it stays free of heavier standard headers.
class XFormatArg {
 public:
  enum class Kind : unsigned char { None, Signed, Unsigned, Float, Text };

  constexpr XFormatArg() = default;

  template <class T>
    requires std::is_integral_v<T>
  constexpr XFormatArg(T value) {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Signed;
      signed_ = static_cast<int64_t>(value);
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = static_cast<uint64_t>(value);
    }
  }

  template <class T>
    requires std::is_enum_v<T>
  constexpr XFormatArg(T value) : XFormatArg(static_cast<std::underlying_type_t<T>>(value)) {}

  template <class T>
    requires std::is_floating_point_v<T>
  constexpr XFormatArg(T value) : kind_(Kind::Float), float_(static_cast<double>(value)) {}

  constexpr XFormatArg(const wchar_t* text) : kind_(Kind::Text), text_(text) {}
  constexpr XFormatArg(wchar_t* text) : kind_(Kind::Text), text_(text) {}
  constexpr XFormatArg(std::nullptr_t) : kind_(Kind::Text), text_(nullptr) {}
  XFormatArg(const XStr& text);

  // "%s" takes wide text only; a narrow text or any other pointer is a programming
  // error that must not compile (it would print an address or garbage).
  XFormatArg(const char*) = delete;
  XFormatArg(char*) = delete;
  template <class T>
  XFormatArg(T*) = delete;

  Kind GetKind() const { return kind_; }

  // Integer view: the value as a two's-complement 64-bit pattern. Floating values
  // convert with saturation (NaN reads as 0); texts and missing arguments read as 0.
  uint64_t AsBits() const;
  double AsDouble() const;
  // Text view: null for every argument that is not a text.
  const wchar_t* AsText() const { return kind_ == Kind::Text ? text_ : nullptr; }

 private:
  Kind kind_ = Kind::None;
  union {
    int64_t signed_ = 0;
    uint64_t unsigned_;
    double float_;
    const wchar_t* text_;
  };
};

// The arguments of one formatting call, in order.
struct XFormatArgList {
  const XFormatArg* items = nullptr;
  size_t count = 0;
};
