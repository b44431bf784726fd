/*
 * Splits error stream chunks into lines and keeps them under a mutex, because the reader thread
 * adds lines while another thread may ask for a copy.
 */
#include "engine/selftest/CStdReportGrabErrors.h"

#include "foundation/os/XLockGuard.h"
#include "foundation/text/XStr.h"

// Joins the reader thread while Mutex and Errors still exist.
CStdReportGrabErrors::~CStdReportGrabErrors() { Stop(); }

void CStdReportGrabErrors::OnData(int stream, const uint8_t* bytes, size_t length) {
  if (stream == kStreamError) {
    XStrList lines;
    lines.SplitLines(XStr::FromUTF8N(reinterpret_cast<const char*>(bytes), length).p);
    XLockGuard guard(Mutex);
    for (int64_t i = 0; i < lines.Count(); ++i) Errors.Add(*lines.GetAt(i));
  }
  CStdReportReader::OnData(stream, bytes, length);
}

XStrList CStdReportGrabErrors::GetErrors() {
  XLockGuard guard(Mutex);
  return XStrList(Errors);
}
