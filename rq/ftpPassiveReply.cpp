/*
 * Extracts the data connection's address from PASV and EPSV replies. Both parsers first cut out
 * the parenthesised text, then read each number through one strict digit parser whose -1 marks bad
 * input, and throw their own ftp_error on the first deviation.
 */
#include "rq/ftpPassiveReply.h"

#include "rq/exceptions.h"

namespace RQ {

namespace {

// Decimal digits only, at most maxDigits of them, value up to maximum; else -1.
long smallNumber(const std::string& text, size_t maxDigits, long maximum) {
  // The digit limit also keeps the multiplication below from overflowing, as callers allow at most
  // five digits.
  if (text.empty() || text.size() > maxDigits) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= maximum ? value : -1;
}

// The text between the first "(" and the last ")"; false when there is none.
bool parenthesised(const std::string& text, std::string& inner) {
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  // The order is tested too, since in ")(" the length computed below would wrap.
  if (open == std::string::npos || close == std::string::npos || open > close) return false;
  inner = text.substr(open + 1, close - open - 1);
  return true;
}

}  // namespace

ftpPassiveAddress parsePasvReply(const std::string& text) {
  const ftp_error invalid("FTP: Invalid PASV reply");
  std::string inner;
  if (!parenthesised(text, inner)) throw invalid;
  long parts[6];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = inner.find(',', start);
    const std::string piece = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Tested before the write, so a seventh number cannot land beyond the array.
    if (count == 6) throw invalid;
    parts[count] = smallNumber(piece, 3, 255);
    if (parts[count] < 0) throw invalid;
    ++count;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (count != 6) throw invalid;
  ftpPassiveAddress address;
  for (size_t i = 0; i < 4; ++i) {
    if (i) address.host += '.';
    address.host += std::to_string(parts[i]);
  }
  // The high byte comes first: 19,137 gives 19 * 256 + 137 = 5001.
  const long port = parts[4] * 256 + parts[5];
  if (port == 0) throw invalid;
  address.port = static_cast<uint16_t>(port);
  return address;
}

ftpPassiveAddress parseEpsvReply(const std::string& text) {
  const ftp_error invalid("FTP: Invalid EPSV reply");
  std::string inner;
  if (!parenthesised(text, inner)) throw invalid;
  // d d d port d, the delimiter any printable character but a digit.
  if (inner.size() < 5) throw invalid;
  const char d = inner[0];
  if (d < 33 || d > 126 || (d >= '0' && d <= '9')) throw invalid;
  if (inner[1] != d || inner[2] != d || inner.back() != d) throw invalid;
  // Three leading delimiters and the closing one are left out: "|||6446|" has 8 characters, so 4
  // are taken from position 3.
  const long port = smallNumber(inner.substr(3, inner.size() - 4), 5, 65535);
  if (port <= 0) throw invalid;
  ftpPassiveAddress address;
  address.port = static_cast<uint16_t>(port);
  return address;
}

}  // namespace RQ
