#pragma once

#include <functional>

#include "foundation/text/XStr.h"

// The decode benchmark: decodes each benchmark vector to the end (fetched through the
// codec self test's cache) and reports the speed as a multiple of real time, one line
// per vector through onLine. A vector that fails sends its error message instead; the
// others still run. True when every vector succeeded.
using CodecBenchmarkLine = std::function<void(const XStr& line)>;

bool CodecBenchmark(const CodecBenchmarkLine& onLine);
// The same over other vectors (null-terminated list of names).
bool CodecBenchmark(const CodecBenchmarkLine& onLine, const wchar_t* const* vectorNames);

// The vectors of the benchmark, in order, ended by null.
extern const wchar_t* const kBenchmarkVectors[];
