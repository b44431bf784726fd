#include "foundation/text/XFormat.h"

#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"

namespace {

// The number and time settings of the formatter. They are fixed rather than read
// from the system so that every log and report has the same form everywhere.
struct FormatSettings {
  int groupSize;               // digit grouping "3;0": one repeating group of three
  const wchar_t* negativeSign;
  const wchar_t* thousandsSeparator;
  const wchar_t* decimalSeparator;
  const wchar_t* timeSeparator;
};

// Filled on first use; a function-local static is initialised exactly once even when
// several threads format at the same moment.
const FormatSettings& Settings() {
  static const FormatSettings settings{3, L"-", L",", L".", L":"};
  return settings;
}

// Decimal digits of n, left-padded with zeros to at least minDigits.
XStr PaddedNumber(uint64_t n, int minDigits) {
  XStr digits = XStr2Number::UInt64_Str(n);
  while (digits.Length() < minDigits) digits.InsertChar(L'0', 1);
  return digits;
}

void AppendCount(XStr& out, uint64_t count, const wchar_t* singular, const wchar_t* plural) {
  out.Append(XStr2Number::UInt64_Str(count).p);
  out.Append(count == 1 ? singular : plural);
}

}  // namespace

void XFormat::GroupDigits(XStr& number) {
  const FormatSettings& settings = Settings();
  const int dot = number.FindChar(L'.');  // 1-based, 0 when there is none
  const int integerEnd = dot != 0 ? dot - 1 : number.Length();  // characters in the integer part

  // Insert from the right so that earlier positions stay valid; no separator goes
  // between the sign and the first group.
  for (int i = integerEnd - settings.groupSize; i > 0; i -= settings.groupSize) {
    if (number.p[i - 1] == L'-') continue;
    number.Insert(settings.thousandsSeparator, i + 1);
  }

  const int newDot = number.FindChar(L'.');
  if (newDot != 0 && settings.decimalSeparator[0] != L'.') {
    number.DeleteChar(newDot);
    number.Insert(settings.decimalSeparator, newDot);
  }
  if (number.p[0] == L'-' && settings.negativeSign[0] != L'-') {
    number.DeleteChar(1);
    number.Insert(settings.negativeSign, 1);
  }
}

XStr XFormat::IntGrouped(int64_t value) {
  XStr text = XStr2Number::Int64_Str(value);
  GroupDigits(text);
  return text;
}

XStr XFormat::UInt64Grouped(uint64_t value) {
  XStr text = XStr2Number::UInt64_Str(value);
  GroupDigits(text);
  return text;
}

XStr XFormat::DoubleGrouped(double value, int decimals, bool keepTrailingZeros) {
  XStr text = XStr2Number::Double_Str(value, decimals, keepTrailingZeros);
  GroupDigits(text);
  return text;
}

XStr XFormat::Duration(int64_t milliseconds, int style) {
  XStr out;
  if (style < 0 || style > 4) return out;
  const FormatSettings& settings = Settings();

  // A negative duration is written as its magnitude with the sign in front.
  const uint64_t ms = milliseconds < 0 ? 0 - static_cast<uint64_t>(milliseconds) : static_cast<uint64_t>(milliseconds);
  if (milliseconds < 0) out.Append(settings.negativeSign);
  const uint64_t h = ms / 3600000;
  const uint64_t m = ms / 60000 % 60;
  const uint64_t s = ms / 1000 % 60;
  const uint64_t r = ms % 1000;

  switch (style) {
    case 0:
    case 4: {
      const bool withMs = style == 0;
      if (h != 0) {
        AppendCount(out, h, L" hour", L" hours");
        if (m != 0) {
          out.AppendChar(L' ');
          AppendCount(out, m, L" minute", L" minutes");
        }
      } else if (m != 0) {
        AppendCount(out, m, L" minute", L" minutes");
        if (s != 0) {
          out.AppendChar(L' ');
          AppendCount(out, s, L" second", L" seconds");
        }
      } else if (s != 0) {
        if (r != 0 && withMs) {
          out.Append(DoubleGrouped(static_cast<double>(s) + static_cast<double>(r) / 1000.0, 1, false).p);
          out.Append(L" seconds");
        } else {
          AppendCount(out, s, L" second", L" seconds");
        }
      } else if (r != 0 && withMs) {
        AppendCount(out, r, L" mili-second", L" mili-seconds");
      } else {
        out.AppendChar(L'0');
      }
      break;
    }
    case 1:
      if (h != 0) {
        out.Append(XStr2Number::UInt64_Str(h).p);
        out.Append(settings.timeSeparator);
        out.Append(PaddedNumber(m, 2).p);
      } else {
        out.Append(XStr2Number::UInt64_Str(m).p);
      }
      out.Append(settings.timeSeparator);
      out.Append(PaddedNumber(s, 2).p);
      break;
    case 2:
    case 3:
      out.Append(PaddedNumber(h, 2).p);
      out.Append(settings.timeSeparator);
      out.Append(PaddedNumber(m, 2).p);
      out.Append(settings.timeSeparator);
      out.Append(PaddedNumber(s, 2).p);
      if (style == 3) {
        out.Append(settings.decimalSeparator);
        out.Append(PaddedNumber(r, 3).p);
      }
      break;
  }
  return out;
}

XStr XFormat::ByteSize(int64_t bytes, bool inKB) {
  constexpr double kKB = 1024.0;
  constexpr double kMB = kKB * 1024.0;
  constexpr double kGB = kMB * 1024.0;
  constexpr double kTB = kGB * 1024.0;
  const double x = static_cast<double>(bytes);

  // A unit is used once the size reaches one whole unit of it (the quotient's
  // integer part is not zero); sizes are shown with up to two decimals.
  const struct {
    double unit;
    const wchar_t* name;
  } units[] = {{kTB, L" TB"}, {kGB, L" GB"}, {kMB, L" MB"}};
  if (!inKB) {
    for (const auto& u : units) {
      if (static_cast<int64_t>(x / u.unit) != 0) {
        XStr text = DoubleGrouped(x / u.unit, 2, false);
        text.Append(u.name);
        return text;
      }
    }
  }
  if (static_cast<int64_t>(x / kKB) != 0 || inKB) {
    // Whole kilobytes, rounding up any fraction of a hundredth or more.
    const int64_t kilobytes = bytes == 0 ? 0 : static_cast<int64_t>(x / kKB + 0.99);
    XStr text = IntGrouped(kilobytes);
    text.Append(L" KB");
    return text;
  }
  XStr text = XStr2Number::Int64_Str(bytes);
  text.Append(bytes == 1 ? L" byte" : L" bytes");
  return text;
}
