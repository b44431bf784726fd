#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "foundation/text/XStr.h"

// The writers of module report lines. A line is the message, two blanks and the name
// of the reporting function in square brackets, then CR LF, sent as UTF-8 in a single
// write so that lines from several threads sharing a pipe never tear.
class NStdReport {
public:
  // Trace markers written on entering and on successfully leaving an operation.
  static constexpr const wchar_t* kTraceIn = L"->->";
  static constexpr const wchar_t* kTraceOut = L"<-<-";

  // prefix + message; with endOfLine, then "  [functionName]" when a name is given,
  // then CR LF. Without endOfLine the text stands alone, so that a line can be built
  // from several calls. Null texts count as empty.
  static XStr FormatLine(const wchar_t* prefix, const wchar_t* message, const wchar_t* functionName,
                         bool endOfLine);

  // A formatted line to the debug descriptor.
  static void Debug(const wchar_t* message, const STNStdReport& report, const wchar_t* functionName,
                    bool endOfLine, const wchar_t* prefix = nullptr);
  // A copy with "*** Information: " to the debug descriptor, the line itself to the
  // information descriptor.
  static void Information(const wchar_t* message, const STNStdReport& report, const wchar_t* functionName);
  // A copy with "*** Error: " to the debug descriptor, the line itself to the error
  // descriptor.
  static void Error(const wchar_t* message, const STNStdReport& report, const wchar_t* functionName);

  // The warning (an information line) of a stream that ends before the length its own
  // headers state, a file cut short: the audio that is there is delivered, and the line
  // names how much is missing.
  static void StreamCutShort(const STNStdReport& report, int64_t missingMs, int64_t statedMs,
                             const wchar_t* functionName);

  // "->->  [name]" and "<-<-  [name]" on the debug descriptor.
  static void TraceIn(const STNStdReport& report, const wchar_t* name);
  static void TraceOut(const STNStdReport& report, const wchar_t* name);

  // The text as UTF-8 in one write (continued only when the kernel takes part of it);
  // nothing for descriptors 0 and -1. False when the bytes could not all be written.
  static bool WriteHandle(intptr_t fd, const wchar_t* text);

  // Debug logging is switched on for this process: the debug log's switch
  // (XDebugLog::IsEnabled, "KAVORA_DEBUG" set to any value).
  static bool DebugSwitchOn();

  static bool IsOpen(intptr_t fd) { return fd != 0 && fd != -1; }
};
