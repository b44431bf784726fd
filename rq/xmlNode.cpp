#include "rq/xmlNode.h"

#include "rq/escaping.h"
#include "rq/exceptions.h"

namespace RQ {

namespace {

void appendAttribute(std::string& out, const std::string& name, const std::string& value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += xmlEscape(value.c_str());
  out += '"';
}

void writeElement(std::string& out, const xmlNode& node);

void writeContent(std::string& out, const xmlNode& node) {
  out += node.raw;
  for (const xmlNode& child : node.children) writeElement(out, child);
  // Text laid out over several lines by its author loses the line breaks and the
  // indentation after them.
  const std::string escaped = xmlEscape(node.text.c_str());
  size_t start = 0;
  for (;;) {
    const size_t breakAt = escaped.find("\r\n", start);
    const size_t end = breakAt == std::string::npos ? escaped.size() : breakAt;
    size_t first = start;
    while (first < end && static_cast<unsigned char>(escaped[first]) <= 0x20) ++first;
    out.append(escaped, first, end - first);
    if (breakAt == std::string::npos) break;
    start = breakAt + 2;
  }
}

void writeElement(std::string& out, const xmlNode& node) {
  if (node.name.empty()) throw invalid_input("invalid input");
  out += '<';
  out += node.name;
  for (const auto& [name, value] : node.attributes) appendAttribute(out, name, value);
  out += '>';
  if (node.raw.empty() && node.children.empty() && node.text.find('\n') == std::string::npos)
    out += xmlEscape(node.text.c_str());
  else
    writeContent(out, node);
  out += "</";
  out += node.name;
  out += '>';
}

}  // namespace

xmlNode& xmlNode::addChild(const std::string& childName) {
  children.emplace_back();
  children.back().name = childName;
  return children.back();
}

xmlNode& xmlNode::addTextChild(const std::string& childName, const std::string& childText) {
  xmlNode& child = addChild(childName);
  child.text = childText;
  return child;
}

void xmlNode::setAttribute(const std::string& attributeName, const std::string& value) {
  attributes[attributeName] = value;
}

void xmlNode::declareNamespace(const std::string& prefix, const std::string& uri) {
  attributes[prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix] = uri;
}

bool xmlIsName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    const bool later = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!start && (i == 0 || !later)) return false;
  }
  return true;
}

std::string xmlWriteElement(const xmlNode& node, unsigned) {
  std::string out;
  writeElement(out, node);
  return out;
}

std::string xmlWriteContent(const xmlNode& node, unsigned) {
  std::string out;
  writeContent(out, node);
  return out;
}

std::string xmlWriteDeclaration(const xmlDeclaration& declaration) {
  std::string out = "<?xml";
  static const char* const kFirst[] = {"version", "encoding", "standalone"};
  for (const char* name : kFirst) {
    const auto found = declaration.find(name);
    if (found != declaration.end()) appendAttribute(out, found->first, found->second);
  }
  for (const auto& [name, value] : declaration)
    if (name != "version" && name != "encoding" && name != "standalone") appendAttribute(out, name, value);
  out += "?>";
  return out;
}

std::string xmlWriteDocument(const xmlNode& root, const xmlDeclaration& declaration) {
  std::string out = xmlWriteDeclaration(declaration);
  if (root.name.empty())
    writeContent(out, root);
  else
    writeElement(out, root);
  return out;
}

std::string xmlWriteSimpleDocument(const xmlNode& root) { return xmlWriteDocument(root, {{"version", "1.0"}}); }

}  // namespace RQ
