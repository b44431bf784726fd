#include "mp4/tempFileServer.h"

#include "foundation/files/XPath.h"
#include "foundation/os/XRandom.h"
#include "mp4/exception.h"

tempFileServer::~tempFileServer() {
  if (!TempPath.IsEmpty())
    XPath::DeleteFile(TempPath);
  Temp.File.Close();
}

lib4qv::file_reader_writer& tempFileServer::provide() {
  const XStr id = XRandom::HexID128();
  // Without random bytes there is no unique name; a fixed one could meet another file.
  if (id.IsEmpty())
    throw lib4qv::exception("I/O error");
  XStr path = XPath::GetFolder(TargetPath);
  XPath::Append(path, id.p);
  XPath::AppendText(path, L".tmp");
  TempPath = path;
  if (!Temp.File.Open(path.p, XFile::kRead | XFile::kWrite, XFile::kCreateAlways, false, true))
    throw lib4qv::exception("I/O error");
  return Temp;
}
