#pragma once

#include <stdexcept>
#include <string>

// Every failure of the MP4 library is one of these, thrown by value with a fixed English
// text; callers that catch lib4qv::exception catch them all. The walk over a file's top-level
// boxes tells a file that merely ends early (exception_truncation) from a damaged one.
namespace lib4qv {

class exception : public std::runtime_error {
public:
  explicit exception(const char* text) : std::runtime_error(text) {}
  explicit exception(const std::string& text) : std::runtime_error(text) {}
};

class exception_truncation : public exception {
public:
  exception_truncation() : exception("invalid or incomplete data") {}
};

class exception_overflow : public exception {
public:
  exception_overflow() : exception("overflow") {}
};

class exception_out_of_range : public exception {
public:
  exception_out_of_range() : exception("array access out of range") {}
};

class exception_assert : public exception {
public:
  exception_assert() : exception("assert failure") {}
};

class exception_invalid_timescale : public exception {
public:
  exception_invalid_timescale() : exception("invalid time scale value") {}
};

}  // namespace lib4qv
