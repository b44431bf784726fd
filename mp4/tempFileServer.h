#pragma once

#include "foundation/text/XStr.h"
#include "mp4/callback_readwrite.h"

// Provides the temporary file of a full rewrite, beside the file being rewritten. The
// temporary file is deleted with this object unless its path was cleared (the rewrite
// moved it over the target).
class tempFileServer : public lib4qv::temporary_file_server {
public:
  explicit tempFileServer(const XStr& targetPath) : TargetPath(targetPath) {}
  ~tempFileServer();
  tempFileServer(const tempFileServer&) = delete;
  tempFileServer& operator=(const tempFileServer&) = delete;

  // Creates a new temporary file beside the target under the name XFileRewrite gives it
  // ("<target>.p<pid>[.<n>].rewrite.tmp"), read-write with a shared lock, after removing
  // the ones earlier rewrites left; "I/O error" when it cannot.
  lib4qv::file_reader_writer& provide() override;

  callback_readwrite Temp;
  XStr TargetPath;
  XStr TempPath;
};
