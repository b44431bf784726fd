#pragma once

// The body both FTP listing targets share: the input is split into lines as a listing
// arrives (LF ends a line, CR is dropped, the last line needs no LF), each line goes
// through the listing's parser, and a parsed line's facts go to the target's checks.
// A line the parser refuses with one of the errors a listing passes over (Refused...) is
// skipped; any other exception escapes and is a finding.

#include <cstdint>
#include <string>

#include "rq/ftpConnection.h"

namespace fuzz {

namespace detail {

// Calls parse(line), catching each of the refusals in turn; false when one was raised.
template <typename... Refused>
struct ListingRefusals;

template <>
struct ListingRefusals<> {
  template <typename ParseFn>
  static bool Run(ParseFn& parse, const std::string& line, RQ::ftpFacts& facts) {
    facts = parse(line);
    return true;
  }
};

template <typename First, typename... Rest>
struct ListingRefusals<First, Rest...> {
  template <typename ParseFn>
  static bool Run(ParseFn& parse, const std::string& line, RQ::ftpFacts& facts) {
    try {
      return ListingRefusals<Rest...>::Run(parse, line, facts);
    } catch (const First&) {
      return false;
    }
  }
};

}  // namespace detail

// parse: const std::string& -> RQ::ftpFacts; check: (line, facts) for each parsed line.
template <typename... Refused, typename Parse, typename Check>
void FuzzListingLines(const uint8_t* data, size_t size, Parse parse, Check check) {
  auto oneLine = [&](const std::string& line) {
    RQ::ftpFacts facts;
    if (detail::ListingRefusals<Refused...>::Run(parse, line, facts)) check(line, facts);
  };
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    oneLine(line);
    line.clear();
  }
  oneLine(line);
}

}  // namespace fuzz
