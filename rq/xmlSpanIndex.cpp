/*
 * Records in one parse where each element of an XML span ends, so later queries can look the ends
 * up by start-tag offset. The index keeps its own copy of the span, which covers() compares with a
 * section's bytes before its offsets are relied on.
 */
#include "rq/xmlSpanIndex.h"

#include <algorithm>
#include <cstring>

#include "rq/xmlParser.h"

namespace RQ {

namespace {

// Visits nothing: the parse is run for the ends it records.
class recordingParser : public xmlParser {
 public:
  void onElement(const namespaceMap&, const char*, const char*, const attributeMap&, const char*, size_t) override {}
  void onText(const char*, size_t) override {}
};

}  // namespace

std::shared_ptr<const xmlSpanIndex> xmlSpanIndex::build(const char* data, size_t length) {
  if (length > xmlParser::kMaxSize) return nullptr;
  auto index = std::make_shared<xmlSpanIndex>();
  recordingParser parser;
  try {
    parser.recordEnds(data, length, index->entries_);
  } catch (const xmlParser::error&) {
    return nullptr;
  }
  // The parse adds the entries in the order of their start tags: sorted already.
  index->bytes_.assign(data, length);
  return index;
}

size_t xmlSpanIndex::find(size_t open, size_t hint) const {
  // A right hint saves the binary search; a wrong or unknown one only costs that search.
  if (hint < entries_.size() && entries_[hint].open == open) return hint;
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), open,
                                      [](const entry& e, size_t value) { return e.open < value; });
  if (found == entries_.end() || found->open != open) return none;
  return static_cast<size_t>(found - entries_.begin());
}

bool xmlSpanIndex::covers(const char* data, size_t length, size_t offset) const {
  // Subtracting after the offset check keeps the bound from wrapping, as offset + length could.
  return offset <= bytes_.size() && length <= bytes_.size() - offset &&
         (length == 0 || std::memcmp(bytes_.data() + offset, data, length) == 0);
}

}  // namespace RQ
