#include "rq/xmlNode.h"

#include <gtest/gtest.h>

#include "rq/exceptions.h"

namespace {

TEST(RQXmlWriter, AttributesInNameOrderAndEscaped) {
  RQ::xmlNode a;
  a.name = "a";
  a.setAttribute("y", "2");
  a.setAttribute("x", "1 & 2");
  a.text = "hi";
  EXPECT_EQ(RQ::xmlWriteElement(a), "<a x=\"1 &amp; 2\" y=\"2\">hi</a>");
  RQ::xmlNode empty;
  empty.name = "e";
  EXPECT_EQ(RQ::xmlWriteElement(empty), "<e></e>");
  RQ::xmlNode quoted;
  quoted.name = "q";
  quoted.text = "<'\">";
  EXPECT_EQ(RQ::xmlWriteElement(quoted), "<q>&lt;&apos;&quot;&gt;</q>");
}

TEST(RQXmlWriter, TextLayout) {
  RQ::xmlNode node;
  node.name = "t";
  node.text = "  two blanks";
  EXPECT_EQ(RQ::xmlWriteElement(node), "<t>  two blanks</t>");
  node.addChild("c");
  EXPECT_EQ(RQ::xmlWriteElement(node), "<t><c></c>two blanks</t>");
  RQ::xmlNode lines;
  lines.name = "l";
  lines.text = "line one\r\n    line two\nthree";
  EXPECT_EQ(RQ::xmlWriteElement(lines), "<l>line oneline two\nthree</l>");
  RQ::xmlNode raw;
  raw.name = "r";
  raw.raw = "<x>&amp;</x>";
  raw.addTextChild("y", "1");
  EXPECT_EQ(RQ::xmlWriteElement(raw), "<r><x>&amp;</x><y>1</y></r>");
  EXPECT_EQ(RQ::xmlWriteContent(raw), "<x>&amp;</x><y>1</y>");
}

TEST(RQXmlWriter, DeclarationsAndDocuments) {
  EXPECT_EQ(RQ::xmlWriteDeclaration({{"standalone", "yes"}, {"encoding", "UTF-8"}, {"version", "1.0"}, {"b", "2"}, {"a", "1"}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" a=\"1\" b=\"2\"?>");
  EXPECT_EQ(RQ::xmlWriteDeclaration({}), "<?xml?>");
  RQ::xmlNode root;
  RQ::xmlNode& envelope = root.addChild("s:Envelope");
  envelope.declareNamespace("s", "http://schemas.xmlsoap.org/soap/envelope/");
  envelope.addChild("s:Body");
  root.addChild("second");
  EXPECT_EQ(RQ::xmlWriteSimpleDocument(root),
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body></s:Body>"
            "</s:Envelope><second></second>");
  root.children.back().addChild("");
  EXPECT_THROW(RQ::xmlWriteSimpleDocument(root), RQ::invalid_input);
  RQ::xmlNode named;
  named.name = "n";
  EXPECT_EQ(RQ::xmlWriteDocument(named, {{"version", "1.0"}}), "<?xml version=\"1.0\"?><n></n>");
}

TEST(RQXmlWriter, ElementNames) {
  for (const char* name : {"a", "Text", "u:Echo", "_x", "a-b.c1", "\xc3\xa9t\xc3\xa9"})
    EXPECT_TRUE(RQ::xmlIsName(name)) << name;
  for (const char* name : {"", "1a", "-a", ".a", "a b", "a<b", "a>", "a&b", "a\"b", "a'b", "a/b", "a=b", "a\tb"})
    EXPECT_FALSE(RQ::xmlIsName(name)) << name;
}

}  // namespace
