#include "rq/xmlSection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rq/exceptions.h"
#include "rq/xmlNode.h"
#include "rq/xmlParser.h"

namespace {

const char kDescription[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <device>\n"
    "    <friendlyName>Kim &amp; Lou&apos;s &#x266B; Player</friendlyName>\n"
    "    <manufacturer>Lindqvar</manufacturer>\n"
    "    <u:actionList><u:action>Play</u:action><u:action>Stop</u:action></u:actionList>\n"
    "    <iconList><icon><width>48</width></icon><icon><width>120</width></icon></iconList>\n"
    "  </device>\n"
    "</root>\n";

const char kDevice[] = "urn:schemas-upnp-org:device-1-0/";
const char kService[] = "urn:schemas-upnp-org:service:AVTransport:1";

TEST(RQXmlSection, DeviceDescriptionParsesAndSurvivesTheWriter) {
  const RQ::xmlSection document(kDescription, std::strlen(kDescription));
  const RQ::xmlSection root = document.getSubSingle("root", kDevice);
  const RQ::xmlSection device = root.getSubSingle("device");
  EXPECT_EQ(device.getSubSingleContent("friendlyName"), "Kim & Lou's \xE2\x99\xAB Player");
  EXPECT_EQ(root.getSubSingle("specVersion", kDevice).getSubSingleContent("major"), "1");
  const RQ::xmlSection actions = device.getSubSingle("actionList", kService);
  EXPECT_EQ(actions.getSubMultiContent("action", kService), (std::list<std::string>{"Play", "Stop"}));
  EXPECT_FALSE(device.hasSub("actionList", "urn:other"));
  EXPECT_THROW(document.getSubSingle("device"), RQ::xmlParser::error);  // direct children only

  // Written again with the writer and read again, the same values come back.
  RQ::xmlNode top;
  top.name = "root";
  top.declareNamespace("", "urn:schemas-upnp-org:device-1-0");
  top.declareNamespace("u", kService);
  RQ::xmlNode& written = top.addChild("device");
  written.addTextChild("friendlyName", device.getSubSingleContent("friendlyName"));
  written.addTextChild("manufacturer", device.getSubSingleContent("manufacturer"));
  RQ::xmlNode& list = written.addChild("u:actionList");
  for (const std::string& action : actions.getSubMultiContent("action", kService)) list.addTextChild("u:action", action);
  const std::string text = RQ::xmlWriteSimpleDocument(top);
  const RQ::xmlSection again =
      RQ::xmlSection(text.c_str()).getSubSingle("root", "urn:schemas-upnp-org:device-1-0").getSubSingle("device");
  EXPECT_EQ(again.getSubSingleContent("friendlyName"), device.getSubSingleContent("friendlyName"));
  EXPECT_EQ(again.getSubSingleContent("manufacturer"), "Lindqvar");
  EXPECT_EQ(again.getSubSingle("actionList", kService).getSubMultiContent("action", kService),
            (std::list<std::string>{"Play", "Stop"}));
}

TEST(RQXmlSection, SingleFirstCountAndMulti) {
  const RQ::xmlSection s(" <r a=\"1\"> <item>x</item><item>y</item><other/> </r> ");
  const RQ::xmlSection r = s.getSubSingle("r");
  EXPECT_EQ(r.attributes, (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_EQ(r.content, "<item>x</item><item>y</item><other/>");
  EXPECT_THROW(r.getSubSingle("item"), RQ::xmlParser::error);
  RQ::xmlSection out;
  EXPECT_THROW(r.findSubSingle(out, "item"), RQ::xmlParser::error);
  EXPECT_FALSE(r.findSubSingle(out, "none"));
  EXPECT_TRUE(r.findSubSingle(out, "other"));
  EXPECT_EQ(out.content, "");
  EXPECT_EQ(r.getSubFirstOf("item").getContent(), "x");
  EXPECT_THROW(r.getSubFirstOf("none"), RQ::xmlParser::error);
  EXPECT_EQ(r.countSubs("item"), 2u);
  EXPECT_EQ(r.getSubSingleContentOrEmpty("none"), "");
  std::list<RQ::xmlSection> items = {RQ::xmlSection()};
  r.getSubMultiInto(items, "item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.back().getContent(), "y");
  r.getSubMultiInto(items, "item", nullptr, true);
  EXPECT_EQ(items.size(), 4u);

  volatile bool abort = false;
  EXPECT_EQ(r.getSubMultiAbortable(&abort, "item").size(), 2u);
  abort = true;
  EXPECT_THROW(r.getSubMultiAbortable(&abort, "item"), RQ::user_abort);
}

TEST(RQXmlSection, NameValueLists) {
  const RQ::xmlSection s("<a>1</a><b><c/></b><a>3</a>");
  EXPECT_THROW(s.getAsNameValuePairs(false), RQ::xmlParser::error);
  EXPECT_EQ(s.getAsNameValuePairs(true), (std::list<std::pair<std::string, std::string>>{{"a", "1"}, {"a", "3"}}));
  EXPECT_EQ(s.getAsNameValueMap(true), (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_EQ(RQ::xmlSection("<e/><f>&lt;</f>").getAsNameValueMap(false),
            (std::map<std::string, std::string>{{"e", ""}, {"f", "<"}}));
}

TEST(RQXmlSection, ContentAndHelpers) {
  EXPECT_EQ(RQ::xmlSection("<r>a&amp;b</r>").getSubSingleContent("r"), "a&b");
  EXPECT_EQ(RQ::xmlSection("<r><![CDATA[x]]></r>").getSubSingleContent("r"), "");
  EXPECT_EQ(RQ::xmlSection("<r>\n  a b \r\n</r>").getSubSingle("r").content, "a b");
  EXPECT_THROW(RQ::xmlSection("<r><x/></r>").getSubSingleContent("r"), RQ::xmlParser::error);
  EXPECT_TRUE(RQ::uriEqualsIgnoringTrailingSlash("urn:x", "urn:x/"));
  EXPECT_TRUE(RQ::uriEqualsIgnoringTrailingSlash("urn:x//", "urn:x"));
  EXPECT_FALSE(RQ::uriEqualsIgnoringTrailingSlash("urn:x", "urn:xy"));
  EXPECT_FALSE(RQ::uriEqualsIgnoringTrailingSlash("urn:x/a", "urn:x"));
  const char* data = " \t";
  size_t length = 2;
  RQ::trimSpan(data, length);
  EXPECT_EQ(length, 0u);
}

// A walk down a deep document: every level's children are found, with the namespaces of
// all the levels above them, and a section that outlives its document or whose content
// was changed afterwards still answers for what it holds.
TEST(RQXmlSection, AWalkDownADeepDocumentFindsEveryLevel) {
  constexpr int kDepth = 200;
  std::string document = "<?xml version=\"1.0\"?>\n";
  for (int level = 0; level < kDepth; ++level) {
    const std::string n = std::to_string(level);
    document += "<lv" + std::string(level == 0 ? " xmlns:u=\"urn:u\"" : "") + " n=\"" + n + "\">";
    // Siblings before the next level: texts, an empty element and a comment with tags.
    for (int i = 0; i < 4; ++i) document += "<u:t>" + n + "." + std::to_string(i) + " &amp; more</u:t>";
    document += "<e/><!-- <lv n=\"fake\"> --><x>a<b>c</b></x>";
  }
  for (int level = kDepth - 1; level >= 0; --level) document += "<tail>" + std::to_string(level) + "</tail></lv>";

  RQ::xmlSection section = RQ::xmlSection(document.c_str()).getSubSingle("lv");
  for (int level = 0; level < kDepth; ++level) {
    const std::string n = std::to_string(level);
    ASSERT_EQ(section.attributes.at("n"), n);
    const std::list<std::string> texts = section.getSubMultiContent("t", "urn:u");
    ASSERT_EQ(texts.size(), 4u) << level;
    EXPECT_EQ(texts.back(), n + ".3 & more");
    EXPECT_EQ(section.getSubSingleContent("tail"), n);
    EXPECT_EQ(section.countSubs("e"), 1u);
    EXPECT_EQ(section.getSubSingle("x").getSubSingleContent("b"), "c");
    if (level + 1 < kDepth) section = RQ::xmlSection(section).getSubSingle("lv");
  }
  EXPECT_EQ(section.countSubs("lv"), 0u);

  // A section changed by its holder answers for its new content.
  RQ::xmlSection changed = RQ::xmlSection(document.c_str()).getSubSingle("lv").getSubSingle("lv");
  changed.content = "<only>1</only><only>2</only>";
  EXPECT_EQ(changed.getSubMultiContent("only"), (std::list<std::string>{"1", "2"}));
  changed.content = "<broken>";
  EXPECT_THROW(changed.countSubs("broken"), RQ::xmlParser::error);
  // One of the same length as before, too.
  RQ::xmlSection same = RQ::xmlSection(document.c_str()).getSubSingle("lv").getSubSingle("x");
  ASSERT_EQ(same.content, "a<b>c</b>");
  same.content = "a<q>d</q>";
  EXPECT_EQ(same.getSubSingleContent("q"), "d");
  EXPECT_EQ(same.countSubs("b"), 0u);

  // A document that does not parse raises at every query, as it always did.
  const RQ::xmlSection bad("<r><a></r>");
  EXPECT_THROW(bad.getSubSingle("r"), RQ::xmlParser::error);
  EXPECT_THROW(RQ::xmlSection(std::string(300, '<').c_str()).countSubs("r"), RQ::xmlParser::error);
}

}  // namespace
