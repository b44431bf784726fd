#pragma once

#include "engine/selftest/CStdReportReader.h"
#include "foundation/containers/XStrList.h"
#include "foundation/os/XMutex.h"

// A report reader that collects the lines of the error stream (duplicates kept) while it
// passes every stream on to standard error like its base.
class CStdReportGrabErrors : public CStdReportReader {
 public:
  CStdReportGrabErrors() = default;
  ~CStdReportGrabErrors() override;

  void OnData(int stream, const uint8_t* bytes, size_t length) override;
  // A copy of the lines collected so far.
  XStrList GetErrors();

 private:
  XMutex Mutex;
  XStrList Errors;
};
