#pragma once

#include <map>
#include <string>
#include <vector>

namespace RQ {

// A program's own argument vector, parsed: "-name value" pairs as options, the rest
// as positional arguments.
class commandLine {
 public:
  std::map<std::string, std::string> options;
  std::string programName;
  std::vector<std::string> positional;

  // The first element is the program name. "-x" (two characters or more, starting
  // with "-") takes the next element as its value, whatever it looks like, replacing
  // an earlier value of the same option; an option with no element after it is
  // dropped. Everything else is positional.
  void parse(int argc, const char* const* argv);
};

// Splits a command line at blanks outside double quotes. Quotes are dropped; a
// backslash takes the next character as it is (also a quote, a blank or a
// backslash); empty pieces are dropped.
std::vector<std::string> splitCommandLine(const std::string& text);

// The argument as splitCommandLine reads it back: unchanged when it consists only of
// ASCII letters, digits and "+-./_", otherwise inside double quotes with every double
// quote and backslash preceded by a backslash.
std::string quoteArgument(const std::string& text);

}  // namespace RQ
