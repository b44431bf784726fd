#pragma once

#include <unistd.h>

#include <initializer_list>
#include <string>

#include "foundation/XStr.h"
#include "foundation/XStrList.h"

// The helper program the child-process tests start (built next to the tests).
inline XStrList ChildArgs(std::initializer_list<const char*> words) {
  XStrList args;
  args.Add(XStr::FromUTF8(ORBISYNC_TEST_CHILD));
  for (const char* word : words)
    args.Add(XStr::FromUTF8(word));
  return args;
}

// Everything until end of file.
inline std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}
