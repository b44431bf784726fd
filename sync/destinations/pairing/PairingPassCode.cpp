/*
 * Turns an IPv4 address and port into a short masked code and reads such a code back. Make drops
 * the first two address parts in the 192.168 range, masks the remaining bytes and appends a check
 * byte; Decode verifies that byte before unmasking. The length alone tells Decode which form it
 * has, so both must keep the same byte order and range rule.
 */
#include "sync/destinations/pairing/PairingPassCode.h"

#include <cstdlib>
#include <vector>

#include "rq/exceptions.h"
#include "rq/numberText.h"

namespace PairingPassCode {

namespace {

// Empty parts are kept, so n separators always give n + 1 parts, which the callers' count checks
// rely on.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string Make(const std::string& addressAndPort) {
  const std::vector<std::string> halves = Split(addressAndPort, ':');
  if (halves.size() != 2) throw RQ::invalid_input();
  const std::vector<std::string> parts = Split(halves[0], '.');
  if (parts.size() != 4) throw RQ::invalid_input();
  // The parts come from the system's own address text; each number is taken modulo 256 by
  // the byte it becomes (strtol, unlike atoi, stays defined for any digits).
  std::vector<uint8_t> bytes;
  const bool homeRange = parts[0] == "192" && parts[1] == "168";
  for (size_t i = homeRange ? 2 : 0; i < 4; ++i)
    bytes.push_back(static_cast<uint8_t>(std::strtol(parts[i].c_str(), nullptr, 10)) ^ kMask);
  const long port = std::strtol(halves[1].c_str(), nullptr, 10);
  bytes.push_back(static_cast<uint8_t>(port >> 8) ^ kMask);
  bytes.push_back(static_cast<uint8_t>(port) ^ kMask);
  uint8_t check = kMask;
  for (uint8_t b : bytes) check ^= b;
  bytes.push_back(check);
  return RQ::bytesToHex(bytes.data(), bytes.size(), " ", true);
}

std::optional<Decoded> Decode(const std::string& code) {
  // 5 groups are 14 characters, 7 groups 20; nothing longer is looked at.
  if (code.size() != 14 && code.size() != 20) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < code.size(); i += 3) {
    // The last group has no blank after it, so its separator position lies past the end and is not
    // read.
    if (i + 2 < code.size() && code[i + 2] != ' ') return std::nullopt;
    const char hi = code[i];
    const char lo = code[i + 1];
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (!isHex(hi) || !isHex(lo)) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(RQ::hexDigitValue(hi) << 4 | RQ::hexDigitValue(lo)));
  }
  uint8_t all = 0;
  for (uint8_t b : bytes) all ^= b;
  // Tested while the bytes are still masked: unmasking 5 or 7 bytes, an odd number, would turn a
  // valid total into 0.
  if (all != kMask) return std::nullopt;
  for (uint8_t& b : bytes) b ^= kMask;
  Decoded result;
  if (bytes.size() == 5) {
    // Puts back the 192.168 prefix that Make left out: bytes 01 14 1F 90 give 0xC0A80114 and port
    // 8080.
    result.address = 0xC0A80000u | uint32_t(bytes[0]) << 8 | bytes[1];
    result.port = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
  } else {
    result.address = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    result.port = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  }
  return result;
}

}  // namespace PairingPassCode
