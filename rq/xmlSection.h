#pragma once

// One element of a received XML document, held as its raw content together with the
// namespaces in scope there; queries look one level down for children by local name and
// namespace URI. A null namespace matches children in any namespace or none; a URI
// matches with or without a trailing "/".

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace RQ {

class xmlSpanIndex;

class xmlSection {
 public:
  std::map<std::string, std::string> namespaces;  // prefix ("" default) to URI
  std::map<std::string, std::string> attributes;  // decoded, without namespace declarations
  std::string content;                            // raw, blanks at both ends removed

  xmlSection() = default;
  // A whole document: the declaration skipped, the rest trimmed.
  xmlSection(const char* text, size_t length);
  // The same for a zero-terminated text.
  explicit xmlSection(const char* text);

  // The decoded text; "XML error" when the content holds an element.
  std::string getContent() const;
  // True and the child when exactly one matches, false when none; a second match
  // raises "XML error".
  bool findSubSingle(xmlSection& out, const char* name, const char* namespaceURI = nullptr) const;
  bool tryGetSubSingle(xmlSection& out, const char* name, const char* namespaceURI = nullptr) const {
    return findSubSingle(out, name, namespaceURI);
  }
  // The one matching child; none or several raise "XML error".
  xmlSection getSubSingle(const char* name, const char* namespaceURI = nullptr) const;
  std::string getSubSingleContent(const char* name, const char* namespaceURI = nullptr) const;
  std::string getSubSingleContentOrEmpty(const char* name, const char* namespaceURI = nullptr) const;
  // The first match; none raises "XML error".
  xmlSection getSubFirstOf(const char* name, const char* namespaceURI = nullptr) const;
  size_t countSubs(const char* name, const char* namespaceURI = nullptr) const;
  bool hasSub(const char* name, const char* namespaceURI = nullptr) const;
  std::list<xmlSection> getSubMulti(const char* name, const char* namespaceURI = nullptr) const;
  // Empties the list first unless append is set.
  void getSubMultiInto(std::list<xmlSection>& list, const char* name, const char* namespaceURI = nullptr,
                       bool append = false) const;
  // Raises RQ::user_abort once the kill-switch flag is true (checked before every
  // element and text run).
  std::list<xmlSection> getSubMultiAbortable(const volatile bool* abortFlag, const char* name,
                                             const char* namespaceURI = nullptr) const;
  std::list<std::string> getSubMultiContent(const char* name, const char* namespaceURI = nullptr) const;
  // (local name, text) of every child element in document order; a child whose content
  // is no text is left out with skipNonText, else it raises "XML error".
  std::list<std::pair<std::string, std::string>> getAsNameValuePairs(bool skipNonText) const;
  // The same as a map; of repeated names the first wins.
  std::map<std::string, std::string> getAsNameValueMap(bool skipNonText) const;

 private:
  friend class xmlParser;
  // Where each element of the document ends, built once by the document's section and
  // shared by the sections its queries return, so that a walk down the levels reads
  // each part of the document once; null for a section made without a document.
  std::shared_ptr<const xmlSpanIndex> index_;
  // Where this section's content begins in the indexed document.
  size_t indexOffset_ = 0;
  // The entry of the first element of the content, as far as known.
  size_t indexFirst_ = ~size_t{0};
};

// Byte for byte; when one text ends the other may only have "/" left.
bool uriEqualsIgnoringTrailingSlash(const char* a, const char* b);
// The span without leading and trailing bytes up to 0x20.
void trimSpan(const char*& data, size_t& length);

}  // namespace RQ
