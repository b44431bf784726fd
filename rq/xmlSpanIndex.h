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
  // (the "<" of its end tag) and the byte after its end tag's ">".
  struct entry {
    uint32_t open;
    uint32_t contentEnd;
    uint32_t after;
  };

  // The index of a span with the rules of plain XML; null when the span does not parse
  // (its queries then raise the parser's error themselves).
  static std::shared_ptr<const xmlSpanIndex> build(const char* data, size_t length);

  // The entry of the element whose start tag begins at offset open; null when none does.
  const entry* find(size_t open) const;
  // Whether the bytes are those of the indexed span at offset: a section whose content
  // was changed after it was made is parsed the slow way.
  bool covers(const char* data, size_t length, size_t offset) const;

 private:
  std::string bytes_;
  std::vector<entry> entries_;  // sorted by open
};

}  // namespace RQ
