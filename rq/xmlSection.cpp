#include "rq/xmlSection.h"

#include <cstring>

#include "rq/exceptions.h"
#include "rq/xmlParser.h"
#include "rq/xmlSpanIndex.h"

namespace RQ {

namespace {

[[noreturn]] void fail() { throw xmlParser::error("XML error"); }

// The child section of a query: its content trimmed (trimmed is where it begins).
xmlSection sectionOf(const xmlParser::namespaceMap& namespaces, const xmlParser::attributeMap& attributes,
                     const char* content, size_t length, const char*& trimmed) {
  xmlSection section;
  section.namespaces = namespaces;
  section.attributes = attributes;
  trimmed = content;
  if (content) {
    trimSpan(trimmed, length);
    section.content.assign(trimmed, length);
  }
  return section;
}

// Visits the matching children of a section; onMatch answers false to stop caring
// about later ones.
template <typename OnMatch>
class _getSubCommon : public xmlParser {
 public:
  _getSubCommon(const char* name, const char* namespaceURI, OnMatch onMatch, const volatile bool* abortFlag = nullptr)
      : name_(name), namespaceURI_(namespaceURI), onMatch_(onMatch), abortFlag_(abortFlag) {}

  void onElement(const namespaceMap& namespaces, const char* uri, const char* localName,
                 const attributeMap& attributes, const char* content, size_t length) override {
    checkAbort();
    if (std::strcmp(localName, name_) != 0) return;
    if (namespaceURI_ && !uriEqualsIgnoringTrailingSlash(uri, namespaceURI_)) return;
    const char* trimmed = nullptr;
    xmlSection section = sectionOf(namespaces, attributes, content, length, trimmed);
    shareIndex(section, trimmed);
    onMatch_(std::move(section));
  }
  void run(const xmlSection& section) { parseSectionIndexed(section); }
  void onText(const char*, size_t) override { checkAbort(); }

 private:
  void checkAbort() const {
    if (abortFlag_ && *abortFlag_) throw user_abort("user abort");
  }
  const char* name_;
  const char* namespaceURI_;
  OnMatch onMatch_;
  const volatile bool* abortFlag_;
};

template <typename OnMatch>
void visitSubs(const xmlSection& section, const char* name, const char* namespaceURI, OnMatch onMatch,
               const volatile bool* abortFlag = nullptr) {
  _getSubCommon<OnMatch> visitor(name, namespaceURI, onMatch, abortFlag);
  visitor.run(section);
}

// Every child element with the text of its content.
template <typename Store>
class _getAsNameValue : public xmlParser {
 public:
  _getAsNameValue(bool skipInvalid, Store store) : skipInvalid_(skipInvalid), store_(store) {}
  void onElement(const namespaceMap&, const char*, const char* localName, const attributeMap&, const char* content,
                 size_t length) override {
    std::string text;
    try {
      xmlGetText(text, content ? content : "", length);
    } catch (const xmlParser::error&) {
      if (skipInvalid_) return;
      throw;
    }
    store_(localName, std::move(text));
  }
  void onText(const char*, size_t) override {}
  void run(const xmlSection& section) { parseSectionIndexed(section); }

 private:
  bool skipInvalid_;
  Store store_;
};

}  // namespace

bool uriEqualsIgnoringTrailingSlash(const char* a, const char* b) {
  while (*a && *b && *a == *b) ++a, ++b;
  while (*a == '/') ++a;
  while (*b == '/') ++b;
  return *a == '\0' && *b == '\0';
}

void trimSpan(const char*& data, size_t& length) {
  while (length > 0 && static_cast<unsigned char>(*data) <= 0x20) ++data, --length;
  while (length > 0 && static_cast<unsigned char>(data[length - 1]) <= 0x20) --length;
}

xmlSection::xmlSection(const char* text, size_t length) {
  xmlStripDeclaration(text, length);
  trimSpan(text, length);
  content.assign(text, length);
  index_ = xmlSpanIndex::build(content.data(), content.size());
}

xmlSection::xmlSection(const char* text) {
  size_t length = std::strlen(text);
  trimSpan(text, length);
  *this = xmlSection(text, length);
}

std::string xmlSection::getContent() const {
  std::string text;
  xmlGetText(text, content.data(), content.size());
  return text;
}

bool xmlSection::findSubSingle(xmlSection& out, const char* name, const char* namespaceURI) const {
  bool found = false;
  visitSubs(*this, name, namespaceURI, [&](xmlSection&& match) {
    if (found) fail();
    out = std::move(match);
    found = true;
  });
  return found;
}

xmlSection xmlSection::getSubSingle(const char* name, const char* namespaceURI) const {
  xmlSection out;
  if (!findSubSingle(out, name, namespaceURI)) fail();
  return out;
}

std::string xmlSection::getSubSingleContent(const char* name, const char* namespaceURI) const {
  return getSubSingle(name, namespaceURI).getContent();
}

std::string xmlSection::getSubSingleContentOrEmpty(const char* name, const char* namespaceURI) const {
  xmlSection out;
  return findSubSingle(out, name, namespaceURI) ? out.getContent() : std::string();
}

xmlSection xmlSection::getSubFirstOf(const char* name, const char* namespaceURI) const {
  xmlSection out;
  bool found = false;
  visitSubs(*this, name, namespaceURI, [&](xmlSection&& match) {
    if (found) return;
    out = std::move(match);
    found = true;
  });
  if (!found) fail();
  return out;
}

size_t xmlSection::countSubs(const char* name, const char* namespaceURI) const {
  size_t count = 0;
  visitSubs(*this, name, namespaceURI, [&](xmlSection&&) { ++count; });
  return count;
}

bool xmlSection::hasSub(const char* name, const char* namespaceURI) const { return countSubs(name, namespaceURI) > 0; }

std::list<xmlSection> xmlSection::getSubMulti(const char* name, const char* namespaceURI) const {
  std::list<xmlSection> list;
  getSubMultiInto(list, name, namespaceURI, true);
  return list;
}

void xmlSection::getSubMultiInto(std::list<xmlSection>& list, const char* name, const char* namespaceURI,
                                 bool append) const {
  if (!append) list.clear();
  visitSubs(*this, name, namespaceURI, [&](xmlSection&& match) { list.push_back(std::move(match)); });
}

std::list<xmlSection> xmlSection::getSubMultiAbortable(const volatile bool* abortFlag, const char* name,
                                                       const char* namespaceURI) const {
  std::list<xmlSection> list;
  visitSubs(
      *this, name, namespaceURI, [&](xmlSection&& match) { list.push_back(std::move(match)); }, abortFlag);
  return list;
}

std::list<std::string> xmlSection::getSubMultiContent(const char* name, const char* namespaceURI) const {
  std::list<std::string> texts;
  visitSubs(*this, name, namespaceURI, [&](xmlSection&& match) { texts.push_back(match.getContent()); });
  return texts;
}

std::list<std::pair<std::string, std::string>> xmlSection::getAsNameValuePairs(bool skipNonText) const {
  std::list<std::pair<std::string, std::string>> pairs;
  auto store = [&](const char* name, std::string&& text) { pairs.emplace_back(name, std::move(text)); };
  _getAsNameValue<decltype(store)> visitor(skipNonText, store);
  visitor.run(*this);
  return pairs;
}

std::map<std::string, std::string> xmlSection::getAsNameValueMap(bool skipNonText) const {
  std::map<std::string, std::string> map;
  auto store = [&](const char* name, std::string&& text) { map.emplace(name, std::move(text)); };
  _getAsNameValue<decltype(store)> visitor(skipNonText, store);
  visitor.run(*this);
  return map;
}

}  // namespace RQ
