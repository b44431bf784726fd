#include "mp4/tempFileServer.h"

#include "foundation/files/XPath.h"
#include "foundation/files/XFileRewrite.h"
#include "mp4/exception.h"

tempFileServer::~tempFileServer() {
  if (!TempPath.IsEmpty())
    XPath::DeleteFile(TempPath);
  Temp.File.Close();
}

lib4qv::file_reader_writer& tempFileServer::provide() {
  // The rewrite's own kind of temporary name: a later tag write of the same file (or any
  // rewrite of it) clears what a process killed in the middle of this one left.
  XFileRewrite::CleanupStaleTempsOf(TargetPath.p);
  for (int n = 0; n < 100; ++n) {
    const XStr path = XFileRewrite::MakeTempName(TargetPath.p, n);
    if (XFileRewrite::OpenTemporary(Temp.File, path)) {
      TempPath = path;
      return Temp;
    }
  }
  throw lib4qv::exception("I/O error");
}
