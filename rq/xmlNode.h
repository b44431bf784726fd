#pragma once

// The XML the system sends (SOAP envelopes, device and service descriptions, event
// property sets) is built as a small tree of xmlNode values and written compactly: no
// line breaks or indentation, attributes in byte order of their names, every element
// with an explicit end tag.

#include <list>
#include <map>
#include <string>
#include <string_view>

namespace RQ {

struct xmlNode {
  std::map<std::string, std::string> attributes;  // name to unescaped value
  std::string name;                                // as written, prefix included
  std::string text;                                // unescaped character data
  std::list<xmlNode> children;                     // in document order
  std::string raw;                                 // ready-made XML written before the children

  // Appends a child element and answers it.
  xmlNode& addChild(const std::string& childName);
  xmlNode& addTextChild(const std::string& childName, const std::string& childText);
  void setAttribute(const std::string& attributeName, const std::string& value);
  // "xmlns:prefix", or "xmlns" for the empty prefix.
  void declareNamespace(const std::string& prefix, const std::string& uri);
};

using xmlDeclaration = std::map<std::string, std::string>;

// Whether the text can stand as an element name: a letter, '_', ':' or a byte of a
// multi-byte character first, then also digits, '-' and '.'. The writer puts names out
// as they are, so a name that comes from outside is checked with this first: a '<', a
// blank or a quote in it would write markup of its own.
bool xmlIsName(std::string_view name);

// An element without a name (this one or any below it) raises RQ::invalid_input.
std::string xmlWriteElement(const xmlNode& node, unsigned depth = 0);
// The raw text, the children, then the text with its CR LF line breaks and the
// indentation after them removed.
std::string xmlWriteContent(const xmlNode& node, unsigned depth = 0);
// "<?xml" with version, encoding and standalone first, then the others by name, "?>".
std::string xmlWriteDeclaration(const xmlDeclaration& declaration);
// The declaration, then the root as an element, or only its content when it has no
// name (a nameless root carries several top-level elements).
std::string xmlWriteDocument(const xmlNode& root, const xmlDeclaration& declaration);
std::string xmlWriteSimpleDocument(const xmlNode& root);

}  // namespace RQ
