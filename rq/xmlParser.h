#pragma once

// A small, strict, event-driven tokenizer for the XML the system receives (device
// descriptions, SOAP replies, DIDL-Lite, event messages). It reports one nesting level
// at a time: each top-level element of a span once, with its resolved name, decoded
// attributes, the namespaces in scope and the raw span of its content; text between
// elements raw. A visitor that wants to go deeper parses the content span again.
//
// Documents from the network are bounded: more than 256 nested levels, or a span of
// more than 64 MiB, is refused with "XML error" before the nesting can exhaust the stack
// or the size the memory.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/xmlSpanIndex.h"

namespace RQ {

class xmlSection;

class xmlParser {
 public:
  using error = xmlParserError;
  using namespaceMap = std::map<std::string, std::string>;  // prefix ("" default) to URI
  using attributeMap = std::map<std::string, std::string>;

  static constexpr unsigned kMaxDepth = 256;
  static constexpr size_t kMaxSize = size_t{64} << 20;

  virtual ~xmlParser() = default;

  // content is null with length 0 for an empty (self-closed or void) element.
  virtual void onElement(const namespaceMap& namespaces, const char* namespaceURI, const char* localName,
                         const attributeMap& attributes, const char* content, size_t length) = 0;
  // Raw bytes between tags; entities are not decoded.
  virtual void onText(const char* text, size_t length) = 0;
  virtual bool isVoidElement(const char* name);
  virtual bool isRawTextElement(const char* name);

  void parse(const char* data, size_t length, const namespaceMap& inherited = namespaceMap());
  // Skips a byte-order mark and the XML declaration first.
  void parseDocument(const char* data, size_t length);
  // The section's content with the section's namespaces in scope.
  void parseSection(const xmlSection& section);

 protected:
  // parseSection for the section queries, which follow the rules of plain XML: where
  // the section shares its document's index (xmlSpanIndex) and its content is still what
  // was indexed, the ends of its children are looked up instead of read.
  void parseSectionIndexed(const xmlSection& section);
  // From onElement during parseSectionIndexed: lets the child section whose (trimmed)
  // content begins at content share the index.
  void shareIndex(xmlSection& child, const char* content) const;

 private:
  friend class xmlSpanIndex;
  // What an indexed parse knows; empty for every other parse.
  struct indexState {
    std::shared_ptr<const xmlSpanIndex> index;
    const char* base = nullptr;  // the byte of the span at offset
    size_t offset = 0;
    // Where the next element's entry is likely to be, and the entry of the element being
    // visited.
    size_t hint = xmlSpanIndex::none;
    size_t current = xmlSpanIndex::none;
  };

  void parseSpan(const char* data, size_t length, const namespaceMap& inherited);
  // The parse of a whole span that adds the end of every element, at any depth, to ends.
  void recordEnds(const char* data, size_t length, std::vector<xmlSpanIndex::entry>& ends);
  // While recordEnds runs: an entry for the element whose start tag begins at open, and
  // its ends once they are known.
  size_t reserveEnd(const char* open);
  void recordEnd(size_t slot, const char* contentEnd, const char* after);
  const char* findContentEnd(const char* from, const char* end, const std::string& name, unsigned depth);

  indexState index_;
  std::vector<xmlSpanIndex::entry>* ends_ = nullptr;
  const char* endsBase_ = nullptr;
};

// Skips a UTF-8 byte-order mark and the declaration "<?xml ...?>" with the blanks after
// it. An encoding other than UTF-8 or UTF-16 raises xmlParser::error "Heathen character
// encodings not supported"; the bytes are always read as UTF-8.
void xmlStripDeclaration(const char*& data, size_t& length);
// The span as UTF-8 with every entity, named or numeric, replaced by its character;
// invalid UTF-8, a zero byte or a bad entity raises "XML error".
std::string xmlDecodeText(const char* data, size_t length);
// Empties out, then appends the decoded text of a span that holds no element.
void xmlGetText(std::string& out, const char* data, size_t length);
std::string xmlGetTextTrimmed(const char* data, size_t length);
// The first ">" at or after from that is not inside double quotes, or null.
const char* xmlFindTagEnd(const char* from, const char* end);
// prefix:local through the namespace map; an unknown prefix leaves the whole name local.
void xmlResolveName(const xmlParser::namespaceMap& namespaces, const std::string& name, std::string& namespaceURI,
                    std::string& localName);

}  // namespace RQ
