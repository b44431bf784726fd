#pragma once

// Where every element of an XML span ends, found in one pass over the span. A section
// query has to know where each child of its section ends, and finding that out means
// reading the child's whole content; a caller that walks a document level by level would
// read the deepest parts once per level above them (depth times size). A document
// section builds this index once, the sections its queries return share it, and their
// queries look the ends up instead of reading the content again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RQ {

class xmlSpanIndex {
 public:
  // The ends of one element, as offsets into the indexed span: where its content ends
  // (the "<" of its end tag) and the byte after its end tag's ">"; and the position in the
  // index after the entries of its descendants, which is where its next sibling's entry
  // is, so a parse goes from one element to the next without searching.
  struct entry {
    uint32_t open;
    uint32_t contentEnd;
    uint32_t after;
    uint32_t next;
  };
  static constexpr size_t none = ~size_t{0};

  // The index of a span with the rules of plain XML; null when the span does not parse
  // (its queries then raise the parser's error themselves).
  static std::shared_ptr<const xmlSpanIndex> build(const char* data, size_t length);

  // The position of the entry of the element whose start tag begins at offset open, or
  // none. hint is where it is likely to be (none: not known).
  size_t find(size_t open, size_t hint) const;
  const entry& at(size_t position) const { return entries_[position]; }
  // Whether the bytes are those of the indexed span at offset: a section whose content
  // was changed after it was made is parsed the slow way.
  bool covers(const char* data, size_t length, size_t offset) const;

 private:
  std::string bytes_;
  std::vector<entry> entries_;  // in the order of their start tags, so sorted by open
};

}  // namespace RQ
