#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/containers/XStrList.h"

// One file format the built-in decoders read, with a switch that an open panel's filter
// flips.
class KVMediaFormatFilterEntry {
 public:
  KVMediaFormatFilterEntry(std::string extension, std::string name)
      : extension_(std::move(extension)), name_(std::move(name)) {}
  // With its leading dot: ".flac".
  const std::string& extension() const { return extension_; }
  // The format's description.
  const std::string& name() const { return name_; }
  bool enabled = true;

 private:
  std::string extension_;
  std::string name_;
};

// The formats the decoder modules read, each enabled at first, and whether a path names
// a readable (and enabled) media file. An open panel that inserts audio uses it to offer
// only folders and files it can read.
class KVMediaFormatFilter {
 public:
  struct decoderList_t {
    XStrList lstExtension;
    XStrList lstExtDescription;
  };

  // Null when the registry's two lists differ in length (a module listing an extension
  // without its description): the indexes would pair the wrong names.
  static std::unique_ptr<KVMediaFormatFilter> create();
  // From lists already in hand (the same check).
  static std::unique_ptr<KVMediaFormatFilter> withLists(const XStrList& extensions, const XStrList& descriptions);

  std::vector<KVMediaFormatFilterEntry>& formats() { return formats_; }
  const std::vector<KVMediaFormatFilterEntry>& formats() const { return formats_; }
  void toggleAll(bool enabled);
  // The format's name when the path's extension (dot included, any letter case) is
  // listed and enabled; empty otherwise, also for a path without an extension.
  std::string fileTypeOf(const std::string& path) const;
  bool isMediaFile(const std::string& path) const { return !fileTypeOf(path).empty(); }

 private:
  KVMediaFormatFilter() = default;
  decoderList_t m_list;
  std::vector<KVMediaFormatFilterEntry> formats_;
};
