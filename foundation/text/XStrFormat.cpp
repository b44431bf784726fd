// The system's own printf-style formatter. It knows a small fixed set of
// conversions; everything generated (messages, file name patterns, log lines) is
// written through it, so its output must not depend on the C library's locale.

#include <cstdint>

#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

namespace {

// Widths and precisions come from the program's own format literals; these caps
// only keep a mistyped literal from overflowing the counters or asking for
// gigabytes of padding.
constexpr int kMaxWidth = 4096;
constexpr int kMaxPrecision = 64;

// Takes the arguments one by one; reading past the last one gives the empty argument.
class ArgCursor {
 public:
  explicit ArgCursor(XFormatArgList args) : args_(args) {}
  XFormatArg Next() {
    if (args_.items == nullptr || next_ >= args_.count) return XFormatArg();
    return args_.items[next_++];
  }

 private:
  XFormatArgList args_;
  size_t next_ = 0;
};

void AppendRepeated(XStr& out, wchar_t c, int count) {
  for (int i = 0; i < count; i++) out.AppendChar(c);
}

// Digits padded on the left with the pad character up to the width; a sign, when
// there is one, counts towards the width and goes before zeros but after spaces.
void AppendPadded(XStr& out, const XStr& digits, wchar_t sign, wchar_t pad, int width) {
  const int length = digits.NumChars - 1 + (sign ? 1 : 0);
  const int fill = width > length ? width - length : 0;
  if (pad == L'0') {
    if (sign) out.AppendChar(sign);
    AppendRepeated(out, pad, fill);
  } else {
    AppendRepeated(out, pad, fill);
    if (sign) out.AppendChar(sign);
  }
  out.Append(digits.p);
}

}  // namespace

void XStr::FormatV(XStr& target, const wchar_t* format, XFormatArgList args) {
  XStr out;
  if (format == nullptr) {
    target = out;
    return;
  }
  ArgCursor cursor(args);
  const wchar_t* f = format;
  while (*f != 0) {
    if (*f != L'%') {
      out.AppendChar(*f++);
      continue;
    }
    f++;  // behind the '%'

    wchar_t pad = L' ';
    int width = 0;
    int precision = 5;
    bool sign = false;
    bool dotSeen = false;
    bool done = false;
    while (!done) {
      const wchar_t c = *f;
      if (c == 0) {
        // The format ends inside a specification: nothing of it is trustworthy.
        target = XStr();
        return;
      }
      f++;
      if (c >= L'0' && c <= L'9') {
        const int digit = c - L'0';
        if (dotSeen) {
          precision = precision * 10 + digit;
          if (precision > kMaxPrecision) precision = kMaxPrecision;
        } else if (c == L'0' && width == 0) {
          pad = L'0';
        } else {
          width = width * 10 + digit;
          if (width > kMaxWidth) width = kMaxWidth;
        }
        continue;
      }
      switch (c) {
        case L'+':
          sign = true;
          break;
        case L'.':
          if (dotSeen) {
            target = XStr();
            return;
          }
          dotSeen = true;
          precision = 0;
          break;
        case L'%':
          out.AppendChar(L'%');
          done = true;
          break;
        case L'd':
        case L'i': {
          // Integers travel as 32-bit values, whatever width the caller's type had.
          const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(cursor.Next().AsBits()));
          const uint64_t magnitude =
              value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
          const wchar_t signChar = value < 0 ? L'-' : (sign ? L'+' : 0);
          AppendPadded(out, XStr2Number::UInt64_Str(magnitude), signChar, pad, width);
          done = true;
          break;
        }
        case L'u': {
          const uint32_t value = static_cast<uint32_t>(cursor.Next().AsBits());
          AppendPadded(out, XStr2Number::UInt64_Str(value), 0, pad, width);
          done = true;
          break;
        }
        case L'x':
        case L'X': {
          const uint32_t value = static_cast<uint32_t>(cursor.Next().AsBits());
          const XStr hex = XStr2Number::NumToHexStr(value);
          AppendPadded(out, c == L'x' ? hex.Lower() : hex, 0, pad, width);
          done = true;
          break;
        }
        case L'c': {
          const wchar_t ch = static_cast<wchar_t>(static_cast<uint32_t>(cursor.Next().AsBits()));
          out.AppendChar(ch);
          done = true;
          break;
        }
        case L's': {
          const wchar_t* text = cursor.Next().AsText();
          if (text != nullptr) out.Append(text);
          done = true;
          break;
        }
        case L'f': {
          const double value = cursor.Next().AsDouble();
          if (sign && value > 0) out.AppendChar(L'+');
          out.Append(XStr2Number::Double_Str(value, precision, false).p);
          done = true;
          break;
        }
        default:
          // Length modifiers and flags this formatter has no use for ('l', 'h', '-',
          // ' ', '#') and unknown letters are passed over.
          break;
      }
    }
  }
  target = out;
}

void XStr::PrintFV(XStr& target, const wchar_t* format, XFormatArgList args) {
  FormatV(target, format, args);
}

XStr XStr::PrintFStaticV(const wchar_t* format, XFormatArgList args) {
  XStr result;
  FormatV(result, format, args);
  return result;
}
