#include "rq/xmlParser.h"

#include <cstring>
#include <vector>

#include "rq/charEncodings.h"
#include "rq/xmlSection.h"

namespace RQ {

namespace {

bool isBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[noreturn]] void fail() { throw xmlParser::error("XML error"); }

const char* findBytes(const char* from, const char* end, const char* needle) {
  const size_t n = std::strlen(needle);
  if (from >= end || static_cast<size_t>(end - from) < n) return nullptr;
  return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), needle, n));
}

bool startsWith(const char* at, const char* end, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - at) >= n && std::memcmp(at, prefix, n) == 0;
}

// At a "<!" construct: answers the position after its terminator, or null when at is
// no such construct. A construct without its terminator is an error.
const char* skipSpecial(const char* at, const char* end) {
  const char* close;
  if (startsWith(at, end, "<!--")) {
    close = findBytes(at + 4, end, "-->");
    if (!close) fail();
    return close + 3;
  }
  if (startsWith(at, end, "<![CDATA[")) {
    close = findBytes(at + 9, end, "]]>");
    if (!close) fail();
    return close + 3;
  }
  if (startsWith(at, end, "<!")) {
    close = static_cast<const char*>(std::memchr(at + 2, '>', static_cast<size_t>(end - at - 2)));
    if (!close) fail();
    return close + 1;
  }
  return nullptr;
}

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

std::string trimmedBlanks(const char* begin, const char* end) {
  while (begin < end && isBlank(*begin)) ++begin;
  while (end > begin && isBlank(end[-1])) --end;
  return std::string(begin, end);
}

// Collects the decoded text of a span and refuses elements.
class textCollector : public xmlParser {
 public:
  explicit textCollector(std::string& out) : out_(out) {}
  void onElement(const namespaceMap&, const char*, const char*, const attributeMap&, const char*, size_t) override {
    fail();
  }
  void onText(const char* text, size_t length) override { out_ += xmlDecodeText(text, length); }

 private:
  std::string& out_;
};

bool appendEntity(std::string& out, const std::string& body) {
  uint64_t value = 0;
  size_t digitsFrom = 0;
  int base = 0;
  if (!body.empty() && body[0] == '#') {
    if (body.size() > 1 && (body[1] == 'x' || body[1] == 'X'))
      base = 16, digitsFrom = 2;
    else
      base = 10, digitsFrom = 1;
  } else if (!body.empty() && body.find_first_not_of("0123456789") == std::string::npos) {
    base = 10;
  }
  if (base != 0) {
    if (digitsFrom >= body.size()) return false;
    for (size_t i = digitsFrom; i < body.size(); ++i) {
      const char c = body[i];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (base == 16 && foldAscii(c) >= 'a' && foldAscii(c) <= 'f')
        digit = foldAscii(c) - 'a' + 10;
      else
        return false;
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
      if (value > 0xFFFFFFFFu) return false;
    }
  } else {
    static const struct {
      const char* name;
      uint32_t codePoint;
    } kNames[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}, {"nbsp", 0xA0}};
    bool known = false;
    for (const auto& entity : kNames) {
      if (equalNoCase(body, entity.name)) {
        value = entity.codePoint;
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  // Zero, and values beyond what UTF-8 can spell, add nothing.
  char bytes[6];
  if (value != 0) out.append(bytes, utf8Encode(static_cast<uint32_t>(value), bytes));
  return true;
}

}  // namespace

bool xmlParser::isVoidElement(const char*) { return false; }
bool xmlParser::isRawTextElement(const char*) { return false; }

const char* xmlFindTagEnd(const char* from, const char* end) {
  bool quoted = false;
  for (const char* p = from; p < end; ++p) {
    if (*p == '"')
      quoted = !quoted;
    else if (*p == '>' && !quoted)
      return p;
  }
  return nullptr;
}

void xmlResolveName(const xmlParser::namespaceMap& namespaces, const std::string& name, std::string& namespaceURI,
                    std::string& localName) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) {
    const auto found = namespaces.find(std::string());
    namespaceURI = found == namespaces.end() ? std::string() : found->second;
    localName = name;
    return;
  }
  const auto found = namespaces.find(name.substr(0, colon));
  if (found == namespaces.end()) {
    namespaceURI.clear();
    localName = name;
  } else {
    namespaceURI = found->second;
    localName = name.substr(colon + 1);
  }
}

std::string xmlDecodeText(const char* data, size_t length) {
  std::string out;
  out.reserve(length);
  size_t pos = 0;
  while (pos < length) {
    if (data[pos] == '&') {
      const void* semicolon = std::memchr(data + pos + 1, ';', length - pos - 1);
      if (!semicolon) fail();
      const size_t close = static_cast<size_t>(static_cast<const char*>(semicolon) - data);
      if (!appendEntity(out, std::string(data + pos + 1, close - pos - 1))) fail();
      pos = close + 1;
      continue;
    }
    uint32_t codePoint;
    const size_t used = utf8Decode(data + pos, codePoint, length - pos);
    if (used == 0) fail();
    out.append(data + pos, used);
    pos += used;
  }
  return out;
}

void xmlGetText(std::string& out, const char* data, size_t length) {
  out.clear();
  textCollector collector(out);
  collector.parse(data, length);
}

std::string xmlGetTextTrimmed(const char* data, size_t length) {
  std::string text;
  xmlGetText(text, data, length);
  return trimmedBlanks(text.data(), text.data() + text.size());
}

void xmlStripDeclaration(const char*& data, size_t& length) {
  if (length < 3) return;
  const char* p = data;
  const char* end = data + length;
  if (startsWith(p, end, "\xEF\xBB\xBF")) {
    p += 3;
    if (end - p < 5) return;
  }
  if (!startsWith(p, end, "<?xml") || end - p < 6 || !isBlank(p[5])) return;
  p += 5;
  std::string encoding;
  bool hasEncoding = false;
  for (;;) {
    while (p < end && isBlank(*p)) ++p;
    if (p >= end) fail();
    if (*p == '?') {
      if (p + 1 >= end || p[1] != '>') fail();
      p += 2;
      break;
    }
    const char* nameStart = p;
    while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) ++p;
    if (p == nameStart) fail();
    const std::string name(nameStart, p);
    while (p < end && isBlank(*p)) ++p;
    if (p >= end || *p != '=') fail();
    ++p;
    while (p < end && isBlank(*p)) ++p;
    if (p >= end || (*p != '"' && *p != '\'')) fail();
    const char quote = *p++;
    const char* valueEnd = static_cast<const char*>(std::memchr(p, quote, static_cast<size_t>(end - p)));
    if (!valueEnd) fail();
    const std::string value = xmlDecodeText(p, static_cast<size_t>(valueEnd - p));
    p = valueEnd + 1;
    if (name == "encoding") {
      encoding = value;
      hasEncoding = true;
    }
  }
  while (p < end && isBlank(*p)) ++p;
  if (hasEncoding && !equalNoCase(encoding, "utf-8") && !equalNoCase(encoding, "utf-16"))
    throw xmlParser::error("Heathen character encodings not supported");
  length = static_cast<size_t>(end - p);
  data = p;
}

const char* xmlParser::findContentEnd(const char* from, const char* end, const std::string& name, unsigned depth) {
  if (depth > kMaxDepth) fail();
  if (isRawTextElement(name.c_str())) {
    const char* close = findBytes(from, end, ("</" + name + ">").c_str());
    if (!close) fail();
    return close;
  }
  const char* p = from;
  for (;;) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!open || open + 1 >= end) fail();
    if (const char* after = skipSpecial(open, end)) {
      p = after;
      continue;
    }
    if (open[1] == '/') {
      const char* close = static_cast<const char*>(std::memchr(open, '>', static_cast<size_t>(end - open)));
      if (!close) fail();
      const char* nameEnd = close;
      while (nameEnd > open + 2 && isBlank(nameEnd[-1])) --nameEnd;
      if (!equalNoCase(xmlDecodeText(open + 2, static_cast<size_t>(nameEnd - open - 2)), name)) fail();
      return open;
    }
    const char* tagEnd = xmlFindTagEnd(open + 1, end);
    if (!tagEnd) fail();
    p = tagEnd + 1;
    if (tagEnd[-1] == '/') continue;
    // The child's name ends at the first blank, tab or line break, as in a start tag
    // at the top level.
    const char* nameEnd = open + 1;
    while (nameEnd < tagEnd && !isBlank(*nameEnd)) ++nameEnd;
    const std::string childName = trimmedBlanks(open + 1, nameEnd);
    if (isVoidElement(childName.c_str())) continue;
    const size_t slot = reserveEnd(open);
    const char* childEnd = findContentEnd(p, end, childName, depth + 1);
    const char* childClose = static_cast<const char*>(std::memchr(childEnd, '>', static_cast<size_t>(end - childEnd)));
    if (!childClose) fail();
    p = childClose + 1;
    recordEnd(slot, childEnd, p);
  }
}

size_t xmlParser::reserveEnd(const char* open) {
  if (!ends_) return 0;
  // Taken before the element's content is read, so the entries come in the order of
  // their start tags.
  ends_->push_back({static_cast<uint32_t>(open - endsBase_), 0, 0, 0});
  return ends_->size() - 1;
}

void xmlParser::recordEnd(size_t slot, const char* contentEnd, const char* after) {
  if (!ends_) return;
  xmlSpanIndex::entry& e = (*ends_)[slot];
  e.contentEnd = static_cast<uint32_t>(contentEnd - endsBase_);
  e.after = static_cast<uint32_t>(after - endsBase_);
  e.next = static_cast<uint32_t>(ends_->size());
}

void xmlParser::recordEnds(const char* data, size_t length, std::vector<xmlSpanIndex::entry>& ends) {
  const indexState saved = std::move(index_);
  index_ = indexState();
  ends_ = &ends;
  endsBase_ = data;
  try {
    parseSpan(data, length, namespaceMap());
  } catch (...) {
    ends_ = nullptr;
    index_ = saved;
    throw;
  }
  ends_ = nullptr;
  index_ = saved;
}

void xmlParser::parse(const char* data, size_t length, const namespaceMap& inherited) {
  // A visitor that parses a content span again from onElement does so without the index
  // of the parse that called it.
  indexState saved = std::move(index_);
  index_ = indexState();
  try {
    parseSpan(data, length, inherited);
  } catch (...) {
    index_ = std::move(saved);
    throw;
  }
  index_ = std::move(saved);
}

void xmlParser::parseSectionIndexed(const xmlSection& section) {
  const std::string& content = section.content;
  if (!section.index_ || !section.index_->covers(content.data(), content.size(), section.indexOffset_)) {
    parse(content.data(), content.size(), section.namespaces);
    return;
  }
  indexState saved = std::move(index_);
  index_.index = section.index_;
  index_.base = content.data();
  index_.offset = section.indexOffset_;
  index_.hint = section.indexFirst_;
  try {
    parseSpan(content.data(), content.size(), section.namespaces);
  } catch (...) {
    index_ = std::move(saved);
    throw;
  }
  index_ = std::move(saved);
}

void xmlParser::shareIndex(xmlSection& child, const char* content) const {
  if (!index_.index || !content) return;
  child.index_ = index_.index;
  child.indexOffset_ = index_.offset + static_cast<size_t>(content - index_.base);
  // A child's first element, when it has one, is the entry after its own.
  child.indexFirst_ = index_.current == xmlSpanIndex::none ? xmlSpanIndex::none : index_.current + 1;
}

void xmlParser::parseSpan(const char* data, size_t length, const namespaceMap& inherited) {
  if (length > kMaxSize) fail();
  const char* p = data;
  const char* end = data + length;
  while (p < end) {
    const char* open = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    if (!open) {
      onText(p, static_cast<size_t>(end - p));
      return;
    }
    if (open > p) onText(p, static_cast<size_t>(open - p));
    p = open;
    if (const char* after = skipSpecial(open, end)) {
      p = after;
      continue;
    }
    const char* tagEnd = xmlFindTagEnd(open + 1, end);
    if (!tagEnd) fail();
    const bool selfClosed = tagEnd > open + 1 && tagEnd[-1] == '/';
    const char* innerEnd = selfClosed ? tagEnd - 1 : tagEnd;

    const char* q = open + 1;
    while (q < innerEnd && !isBlank(*q)) {
      if (*q == '<' || *q == '/') fail();
      ++q;
    }
    if (q == open + 1) fail();
    const std::string name = xmlDecodeText(open + 1, static_cast<size_t>(q - open - 1));
    const bool isVoid = isVoidElement(name.c_str());

    attributeMap attributes;
    for (;;) {
      while (q < innerEnd && isBlank(*q)) ++q;
      if (q >= innerEnd) break;
      const char* equals = static_cast<const char*>(std::memchr(q, '=', static_cast<size_t>(innerEnd - q)));
      if (!equals || equals == q) fail();
      const char* nameEnd = equals;
      while (nameEnd > q && isBlank(nameEnd[-1])) --nameEnd;
      std::string attributeName = xmlDecodeText(q, static_cast<size_t>(nameEnd - q));
      q = equals + 1;
      while (q < innerEnd && isBlank(*q)) ++q;
      if (q >= innerEnd || *q != '"') fail();
      const char* valueEnd = static_cast<const char*>(std::memchr(q + 1, '"', static_cast<size_t>(innerEnd - q - 1)));
      if (!valueEnd) fail();
      std::string value = xmlDecodeText(q + 1, static_cast<size_t>(valueEnd - q - 1));
      if (!attributes.emplace(std::move(attributeName), std::move(value)).second) fail();
      q = valueEnd + 1;
    }

    namespaceMap namespaces = inherited;
    for (auto it = attributes.begin(); it != attributes.end();) {
      if (it->first == "xmlns" || it->first.compare(0, 6, "xmlns:") == 0) {
        namespaces[it->first.size() > 5 ? it->first.substr(6) : std::string()] = it->second;
        it = attributes.erase(it);
      } else {
        ++it;
      }
    }
    std::string namespaceURI, localName;
    xmlResolveName(namespaces, name, namespaceURI, localName);

    if (selfClosed || isVoid) {
      p = tagEnd + 1;
      onElement(namespaces, namespaceURI.c_str(), localName.c_str(), attributes, nullptr, 0);
      continue;
    }
    const char* contentStart = tagEnd + 1;
    const char* contentEnd = nullptr;
    index_.current = xmlSpanIndex::none;
    if (index_.index) {
      // The element was read to its end when the index was built.
      const size_t position = index_.index->find(index_.offset + static_cast<size_t>(open - index_.base), index_.hint);
      if (position != xmlSpanIndex::none) {
        const xmlSpanIndex::entry& known = index_.index->at(position);
        if (known.contentEnd >= index_.offset && known.after >= known.contentEnd) {
          const char* knownEnd = index_.base + (known.contentEnd - index_.offset);
          const char* knownAfter = index_.base + (known.after - index_.offset);
          if (knownEnd >= contentStart && knownAfter <= end) {
            contentEnd = knownEnd;
            p = knownAfter;
            index_.current = position;
            index_.hint = known.next;
          }
        }
      }
    }
    if (!contentEnd) {
      const size_t slot = reserveEnd(open);
      contentEnd = findContentEnd(contentStart, end, name, 1);
      const char* close = static_cast<const char*>(std::memchr(contentEnd, '>', static_cast<size_t>(end - contentEnd)));
      if (!close) fail();
      p = close + 1;
      recordEnd(slot, contentEnd, p);
    }
    onElement(namespaces, namespaceURI.c_str(), localName.c_str(), attributes, contentStart,
              static_cast<size_t>(contentEnd - contentStart));
  }
}

void xmlParser::parseDocument(const char* data, size_t length) {
  xmlStripDeclaration(data, length);
  parse(data, length);
}

void xmlParser::parseSection(const xmlSection& section) {
  parse(section.content.data(), section.content.size(), section.namespaces);
}

}  // namespace RQ
