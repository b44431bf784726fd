#pragma once

// The root of the destination hierarchy. It carries no data; it exists so that code which
// only keeps or destroys a destination needs no more than this header.
class clBaseFileAccess {
public:
  clBaseFileAccess() = default;
  virtual ~clBaseFileAccess() = default;
  clBaseFileAccess(const clBaseFileAccess&) = delete;
  clBaseFileAccess& operator=(const clBaseFileAccess&) = delete;
};
