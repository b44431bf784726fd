// Command lines of outside programs and the numbers of directory listings.
//
// Any bytes split as a command line give pieces that, quoted one by one and joined,
// split back into the same pieces; any bytes taken as one argument come back unchanged
// through quoting and splitting; an argument vector made of the bytes parses without
// losing or inventing elements; month and decimal texts either give the number the
// digits say or raise the library's input errors, nothing else.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "rq/commandLine.h"
#include "rq/decimalParsing.h"
#include "rq/exceptions.h"
#include "rq/fileTime.h"

namespace {

void CheckSplit(const std::string& text) {
  const std::vector<std::string> pieces = RQ::splitCommandLine(text);
  std::string joined;
  for (const auto& piece : pieces) {
    FUZZ_CHECK(!piece.empty());
    joined += RQ::quoteArgument(piece);
    joined += ' ';
  }
  FUZZ_CHECK(RQ::splitCommandLine(joined) == pieces);
}

void CheckOneArgument(const std::string& argument) {
  const std::vector<std::string> back = RQ::splitCommandLine(RQ::quoteArgument(argument));
  if (argument.empty())
    FUZZ_CHECK(back.empty());
  else
    FUZZ_CHECK(back.size() == 1 && back[0] == argument);
}

void CheckParse(const std::string& bytes) {
  std::vector<std::string> elements;
  size_t start = 0;
  for (size_t i = 0; i <= bytes.size(); ++i)
    if (i == bytes.size() || bytes[i] == '\0') {
      elements.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  std::vector<const char*> argv;
  for (const auto& e : elements) argv.push_back(e.c_str());
  RQ::commandLine cl;
  cl.parse(static_cast<int>(argv.size()), argv.data());
  FUZZ_CHECK(cl.programName == elements[0]);
  // Every option took two elements, every positional one.
  FUZZ_CHECK(cl.positional.size() + 2 * cl.options.size() <= elements.size() - 1);
  for (const auto& p : cl.positional) FUZZ_CHECK(p.size() < 2 || p[0] != '-');
}

void CheckNumbers(const std::string& text) {
  // The characters are taken in order: whichever comes first, a non-digit or a value
  // past 32 bits, decides the error.
  enum { good, tooLarge, notANumber } expectedOutcome = good;
  uint64_t expected = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      expectedOutcome = notANumber;
      break;
    }
    expected = expected * 10 + static_cast<uint64_t>(c - '0');
    if (expected > 0xFFFFFFFFULL) {
      expectedOutcome = tooLarge;
      break;
    }
  }
  try {
    const uint32_t value = RQ::decimalToUInt32(text.data(), text.size());
    FUZZ_CHECK(expectedOutcome == good && value == expected);
  } catch (const RQ::overflow&) {
    FUZZ_CHECK(expectedOutcome == tooLarge);
  } catch (const RQ::invalid_input&) {
    FUZZ_CHECK(expectedOutcome == notANumber);
  }
  try {
    const uint32_t month = RQ::monthFromText(text);
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
      FUZZ_CHECK(expectedOutcome == good && month == expected);
    else
      FUZZ_CHECK(month >= 1 && month <= 12 && text.size() == 3);
  } catch (const RQ::overflow&) {
  } catch (const RQ::invalid_input&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      CheckSplit(rest);
      break;
    case 1:
      CheckOneArgument(rest);
      break;
    case 2:
      CheckParse(rest);
      break;
    default:
      CheckNumbers(rest);
      break;
  }
  return 0;
}
