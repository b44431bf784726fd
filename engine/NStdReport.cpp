/*
 * Builds report lines as wide text, encodes them to UTF-8 and writes them to the descriptors of
 * the record passed in. Debug is the common path: the traces are plain calls to it, while
 * Information and Error first send it a marked copy and then write the unmarked line themselves.
 * No state is kept between calls.
 */
#include "engine/NStdReport.h"

#include <errno.h>
#include <unistd.h>

#include <vector>

#include "foundation/settings/XDebugLog.h"
#include "foundation/text/XStrConv.h"

// The debug switch is read once, at construction, and copies of the record keep the value found
// then.
STNStdReport::STNStdReport()
    : hFileError(2), hFileInfo(2), hFileDebug(XDebugLog::IsEnabled() ? 2 : 0) {}

bool NStdReport::DebugSwitchOn() {
  return XDebugLog::IsEnabled();
}

XStr NStdReport::FormatLine(const wchar_t* prefix, const wchar_t* message, const wchar_t* functionName,
                            bool endOfLine) {
  XStr line;
  if (prefix)
    line.Append(prefix);
  if (message)
    line.Append(message);
  if (endOfLine) {
    if (functionName) {
      line.Append(L"  [");
      line.Append(functionName);
      line.AppendChar(L']');
    }
    line.Append(L"\r\n");
  }
  return line;
}

bool NStdReport::WriteHandle(intptr_t fd, const wchar_t* text) {
  // Nothing to write counts as success, so false is left for a write that really failed.
  if (!IsOpen(fd) || !text)
    return true;
  // The call without a buffer only measures, and its count includes the closing zero: "ab" gives
  // 3, of which 2 bytes are written.
  const size_t withZero = XStrConv::Encode(text, nullptr);
  if (withZero <= 1)
    return true;
  std::vector<char> bytes(withZero);
  XStrConv::Encode(text, bytes.data());
  const char* p = bytes.data();
  size_t left = withZero - 1;
  while (left > 0) {
    const ssize_t n = write(static_cast<int>(fd), p, left);
    if (n < 0 && errno == EINTR)
      continue;
    // A result of 0 must end the loop too, since the remaining count would never fall.
    if (n <= 0)
      return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void NStdReport::Debug(const wchar_t* message, const STNStdReport& report, const wchar_t* functionName,
                       bool endOfLine, const wchar_t* prefix) {
  // Tested before formatting, so that a silent record costs no string building on each traced
  // call.
  if (!IsOpen(report.hFileDebug))
    return;
  WriteHandle(report.hFileDebug, FormatLine(prefix, message, functionName, endOfLine).p);
}

void NStdReport::Information(const wchar_t* message, const STNStdReport& report, const wchar_t* functionName) {
  Debug(message, report, functionName, true, L"*** Information: ");
  if (IsOpen(report.hFileInfo))
    WriteHandle(report.hFileInfo, FormatLine(nullptr, message, functionName, true).p);
}

void NStdReport::Error(const wchar_t* message, const STNStdReport& report, const wchar_t* functionName) {
  // With debug logging on, a default record has both descriptors at 2, so "bad" from Open appears
  // twice: "*** Error: bad  [Open]", then "bad  [Open]".
  Debug(message, report, functionName, true, L"*** Error: ");
  if (IsOpen(report.hFileError))
    WriteHandle(report.hFileError, FormatLine(nullptr, message, functionName, true).p);
}

void NStdReport::StreamCutShort(const STNStdReport& report, int64_t missingMs, int64_t statedMs,
                                const wchar_t* functionName) {
  const XStr text = XStr(L"Warning: The audio ends ") + XStr(static_cast<long long>(missingMs)) +
                    L" ms before the length its header states (" + XStr(static_cast<long long>(statedMs)) +
                    L" ms); the file is cut short.";
  Information(text.p, report, functionName);
}

void NStdReport::TraceIn(const STNStdReport& report, const wchar_t* name) {
  Debug(kTraceIn, report, name, true);
}

void NStdReport::TraceOut(const STNStdReport& report, const wchar_t* name) {
  Debug(kTraceOut, report, name, true);
}
