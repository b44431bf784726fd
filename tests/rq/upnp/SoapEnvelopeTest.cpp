// SOAP envelopes: the exact text of action and fault envelopes, the Body and Fault
// readers, and what they refuse.
#include <gtest/gtest.h>

#include <string>

#include "rq/exceptions.h"
#include "rq/upnp/soapArgs.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/xmlParser.h"

namespace {

// The text every envelope has to start with, byte for byte. The tests compare whole strings, so a
// changed space or attribute order in the builder shows up here.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
const std::string kTail = "</s:Body></s:Envelope>";

TEST(SoapEnvelope, ActionEnvelopesAreOneExactLine) {
  RQ::SOAP::Args none;
  EXPECT_EQ(RQ::SOAP::buildActionEnvelope("Browse", "urn:x:service:Y:1", none),
            kHead + "<u:Browse xmlns:u=\"urn:x:service:Y:1\"></u:Browse>" + kTail);

  // Arguments keep the order in which they were added, B before A, and a repeated name is written
  // twice. All five XML special characters are escaped in values, and "&" in the service type as
  // well.
  RQ::SOAP::Args args;
  args.add("B", "2");
  args.add("A", "a<b&c\"'>");
  args.add("B", "again");
  // A line break is dropped together with the blanks that start the next line, so "one", "two" and
  // "three" join without a gap and the envelope stays on one line.
  args.add(std::string("Lines"), std::string("one\r\n   two\r\n\tthree"));
  EXPECT_EQ(RQ::SOAP::buildActionEnvelope("Set", "urn:a&b", args),
            kHead +
                "<u:Set xmlns:u=\"urn:a&amp;b\"><B>2</B><A>a&lt;b&amp;c&quot;&apos;&gt;</A><B>again</B>"
                "<Lines>onetwothree</Lines></u:Set>" +
                kTail);
  // With two values under "B", find returns the first, "2". The ASSERT stops the test before a
  // null pointer would be dereferenced.
  ASSERT_NE(args.find("B"), nullptr);
  EXPECT_EQ(*args.find("B"), "2");
  EXPECT_EQ(args.find("C"), nullptr);
}

// The fault carries no faultcode, and its message is escaped like an argument value.
TEST(SoapEnvelope, FaultEnvelopeHoldsOnlyTheFaultString) {
  EXPECT_EQ(RQ::SOAP::buildEnvelope("Not <allowed>"),
            kHead + "<s:Fault><faultstring>Not &lt;allowed&gt;</faultstring></s:Fault>" + kTail);
}

TEST(SoapEnvelope, NamesThatWouldWriteMarkupAreRefused) {
  // These names would become tags. "1st" and "-a" fail on their first character, the others on
  // being empty or on a character that can't be part of a name. An argument's name is checked when
  // the envelope is built and not in add, which takes it without complaint; only a null name is
  // refused by add itself.
  for (const char* name : {"", "a b", "a<b", "1st", "x\"y", "a/b", "-a"}) {
    RQ::SOAP::Args args;
    args.add(name, "v");
    EXPECT_THROW(RQ::SOAP::buildActionEnvelope("Act", "urn:t", args), RQ::invalid_input) << name;
    EXPECT_THROW(RQ::SOAP::buildActionEnvelope(name, "urn:t", RQ::SOAP::Args()), RQ::invalid_input) << name;
  }
  RQ::SOAP::Args args;
  EXPECT_THROW(args.add(nullptr, "v"), RQ::invalid_input);
}

// Elements are found by namespace and local name. The hand-written envelope uses the prefix E and
// a namespace without the final slash, and is read just like the builder's own output.
TEST(SoapEnvelope, ReadsTheBodyWhateverThePrefixes) {
  RQ::SOAP::Args args;
  args.add("Text", "hi & bye");
  const RQ::xmlSection body = RQ::SOAP::parseEnvelope(RQ::SOAP::buildActionEnvelope("EchoResponse", "urn:t", args));
  EXPECT_EQ(body.getSubSingle("EchoResponse", "urn:t").getSubSingleContent("Text"), "hi & bye");
  RQ::xmlSection fault;
  // A body without a Fault element gives false and no exception, so callers can test any reply
  // this way.
  EXPECT_FALSE(RQ::SOAP::getFault(body, fault));

  const std::string other =
      "<?xml version=\"1.0\"?>\n<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope\">\n"
      "<E:Body><E:Fault><faultcode>E:Client</faultcode><faultstring>UPnPError</faultstring></E:Fault></E:Body>"
      "</E:Envelope>\n";
  ASSERT_TRUE(RQ::SOAP::getFault(RQ::SOAP::parseEnvelope(other), fault));
  EXPECT_EQ(fault.getSubSingleContent("faultstring"), "UPnPError");
  ASSERT_TRUE(RQ::SOAP::getFault(RQ::SOAP::parseEnvelope(RQ::SOAP::buildEnvelope("x")), fault));
  EXPECT_EQ(fault.getSubSingleContent("faultstring"), "x");
}

TEST(SoapEnvelope, AnythingButAnEnvelopeIsAnXmlError) {
  // 300 nested elements are well-formed but deeper than the parser accepts. They are tried inside
  // the Body and directly under the Envelope.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<a>";
  for (int i = 0; i < 300; ++i) deep += "</a>";
  // Besides broken text, this covers an Envelope without a namespace or with a foreign one, a
  // missing Body, an unclosed one and two of them: exactly one Body in the SOAP namespace is
  // required.
  const std::string cases[] = {
      "",
      "not xml",
      "<Envelope><Body/></Envelope>",
      "<s:Envelope xmlns:s=\"urn:other\"><s:Body/></s:Envelope>",
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"></s:Envelope>",
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>",
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/><s:Body/></s:Envelope>",
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + deep + "</s:Body></s:Envelope>",
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">" + deep + "</s:Envelope>",
  };
  for (const std::string& text : cases) {
    // The error may come from parseEnvelope or only from the queries after it, so one flag covers
    // the whole sequence. Exceptions of other types aren't caught and fail the test.
    bool failed = false;
    try {
      const RQ::xmlSection body = RQ::SOAP::parseEnvelope(text);
      // A body may parse when only its inner markup is deep: querying it must fail.
      body.getSubSingle("a");
      body.getSubSingle("a").getAsNameValuePairs(false);
    } catch (const RQ::xmlParser::error&) {
      failed = true;
    }
    // The text is cut to 80 characters, as the deep cases would otherwise flood the message.
    EXPECT_TRUE(failed) << text.substr(0, 80);
  }
}

}  // namespace
