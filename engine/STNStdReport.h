#pragma once

#include <cstdint>

// The three output descriptors a module writes its report lines to. Every decoder,
// encoder and effect gets one at creation and keeps its own copy; it never closes the
// descriptors. A descriptor of 0 or -1 means the lines are dropped.
//
// Three pointer-sized words in this order: the record crosses the module boundary by
// value, so its layout is part of the module contract.
struct STNStdReport {
  intptr_t hFileError;
  intptr_t hFileInfo;
  // Debug trace; it also receives a copy of every error and information line.
  intptr_t hFileDebug;

  // Errors and information go to standard error. The trace goes there too, but only
  // while debug logging is switched on ("KAVORA_DEBUG" set): modules trace every entry,
  // and without the switch that would drown the program's standard error.
  STNStdReport();
  constexpr STNStdReport(intptr_t error, intptr_t info, intptr_t debug)
      : hFileError(error), hFileInfo(info), hFileDebug(debug) {}

  // All three 0: a module created with it reports nothing (used for short-lived
  // instances that are only asked a property).
  static constexpr STNStdReport Silent() { return STNStdReport(0, 0, 0); }
};

static_assert(sizeof(STNStdReport) == 3 * sizeof(void*));
