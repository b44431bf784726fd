// The XML tokenizer, section queries and the HTML extractors.
//
// Any bytes either parse or raise the library's XML error (nothing else); every content
// span handed to a visitor lies inside the input; a visitor that descends into every
// element finishes; section queries over any document agree with each other (countSubs
// with getSubMulti, getSubFirstOf with the first of them) and give the same answers with
// and without the index a document's sections share; the HTML extractors answer
// or raise the XML error. A tree written by the XML writer from parsed names and texts
// parses back to the same texts (less the blanks and control bytes at their ends).
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "rq/exceptions.h"
#include "rq/htmlParser.h"
#include "rq/xmlNode.h"
#include "rq/xmlParser.h"
#include "rq/xmlSection.h"

namespace {

class descender : public RQ::xmlParser {
 public:
  descender(const char* begin, const char* end) : begin_(begin), end_(end) {}
  void onElement(const namespaceMap& namespaces, const char*, const char* localName, const attributeMap&,
                 const char* content, size_t length) override {
    FUZZ_CHECK(localName != nullptr);
    if (!content) {
      FUZZ_CHECK(length == 0);
      return;
    }
    FUZZ_CHECK(content >= begin_ && content + length <= end_);
    parse(content, length, namespaces);
  }
  void onText(const char* text, size_t length) override {
    FUZZ_CHECK(length > 0 && text >= begin_ && text + length <= end_);
  }

 private:
  const char* begin_;
  const char* end_;
};

template <typename Body>
void XmlErrorsOnly(Body body) {
  try {
    body();
  } catch (const RQ::xmlParser::error&) {
  }
}

// What a query for the name finds, as text, or "error"; with the same query one level
// further down in every match.
std::string Describe(const RQ::xmlSection& section, const char* name, int levels) {
  std::string text;
  try {
    for (const RQ::xmlSection& match : section.getSubMulti(name)) {
      text += "[" + match.content + "|";
      for (const auto& [key, value] : match.attributes) text += key + "=" + value + ";";
      // A copy made without the document's index parses the same content afresh.
      RQ::xmlSection fresh;
      fresh.content = match.content;
      fresh.namespaces = match.namespaces;
      if (levels > 0) {
        const std::string below = Describe(match, name, levels - 1);
        FUZZ_CHECK(below == Describe(fresh, name, levels - 1));
        text += below;
      }
      text += "]";
    }
  } catch (const RQ::xmlParser::error&) {
    return "error";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  XmlErrorsOnly([&] {
    descender visitor(text, text + size);
    visitor.parseDocument(text, size);
  });
  XmlErrorsOnly([&] {
    const RQ::xmlSection document(text, size);
    for (const char* name : {"root", "a", "item", "device"}) {
      size_t count = 0;
      XmlErrorsOnly([&] { count = document.countSubs(name); });
      if (count == 0) continue;
      const auto all = document.getSubMulti(name);
      FUZZ_CHECK(all.size() == count);
      FUZZ_CHECK(document.getSubFirstOf(name).content == all.front().content);
      XmlErrorsOnly([&] { document.getAsNameValuePairs(true); });
      XmlErrorsOnly([&] {
        // Texts that parse are written and read back unchanged.
        const std::string content = all.front().getContent();
        RQ::xmlNode node;
        node.name = "t";
        node.text = content;
        const std::string written = RQ::xmlWriteElement(node);
        // Sections drop bytes up to 0x20 at both ends of their content.
        const char* trimmed = content.data();
        size_t trimmedLength = content.size();
        RQ::trimSpan(trimmed, trimmedLength);
        if (content.find('\n') == std::string::npos)
          FUZZ_CHECK(RQ::xmlSection(written.data(), written.size()).getSubSingleContent("t") ==
                     std::string(trimmed, trimmedLength));
      });
    }
  });
  XmlErrorsOnly([&] {
    // The index a document's sections share changes no answer.
    const RQ::xmlSection document(text, size);
    RQ::xmlSection fresh;
    fresh.content = document.content;
    for (const char* name : {"a", "item"}) FUZZ_CHECK(Describe(document, name, 3) == Describe(fresh, name, 3));
  });
  XmlErrorsOnly([&] { RQ::htmlParser::extractTitle(text, size); });
  XmlErrorsOnly([&] { RQ::htmlParser::extractLinks(text, size); });
  XmlErrorsOnly([&] { RQ::htmlParser::extractImages(text, size); });
  return 0;
}
