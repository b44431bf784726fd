#pragma once

#include <memory>
#include <vector>

#include "engine/STNStdReport.h"
#include "engine/clkVDecoder.h"
#include "foundation/text/XStr.h"
#include "tags/ui/KVTag.h"

// A tag editor's hold on one file: the decoder module for the file's type stays loaded
// to read the tags back, write new ones and delete some or all of them. Its report
// descriptors are all 0: the module's error lines go nowhere, its answers are what
// the caller gets.
class KVTagUpdate {
public:
  // Null when no decoder module takes the file.
  static std::unique_ptr<KVTagUpdate> initWithFile(const XStr& path);
  ~KVTagUpdate();
  KVTagUpdate(const KVTagUpdate&) = delete;
  KVTagUpdate& operator=(const KVTagUpdate&) = delete;

  // The file's tags (an empty tag when the module gives none); null when Open fails or
  // throws.
  KVTag::Ptr readBack();
  // The module's Set "IDTags" with the tags as a UTF-16 raw blob; its answer.
  bool writeTags(const KVTag& tags);
  // Removes the named tags; true at once, with the file untouched, for no names.
  bool deleteTags(const std::vector<XStr>& names);
  // Removes every tag of the module's formats from the file.
  bool deleteAllTags();
  // Destroys the module instance; later calls answer false (null).
  void close();

  const XStr& path() const { return fn; }

private:
  KVTagUpdate() = default;

  XStr fn;
  STNStdReport stdErrors{};
  clkVDecoder decoder;
};
