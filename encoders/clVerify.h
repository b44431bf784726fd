#pragma once
// Proves a FLAC file just written: decodes all of it with libFLAC's MD5 check on and
// passes only when every frame decodes and the audio's MD5 equals the one in STREAMINFO.
// One object checks one file.

#include <cstdint>
#include <memory>

#include "foundation/files/XFile.h"

class clVerify {
 public:
  clVerify();
  ~clVerify();
  clVerify(const clVerify&) = delete;
  clVerify& operator=(const clVerify&) = delete;

  // False also when libFLAC cannot be opened.
  bool Verify(const wchar_t* path);

 private:
  // libFLAC's decoder and its callbacks stay in clVerify.cpp: libFLAC is opened on
  // first use, and only that file reaches it.
  struct STLib;
  struct Callbacks;

  bool AtEnd();

  std::unique_ptr<STLib> Lib;
  XFile Input;
  uint32_t LastBlockSize = 0;
  bool InputError = false;
  bool EndOfStream = false;
  bool DecoderError = false;
};
