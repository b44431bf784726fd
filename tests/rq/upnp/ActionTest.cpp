// Reading action replies: SOAP faults turned into UPnP errors, booleans, configuration
// parameters, and the splitter of out-argument texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rq/exceptions.h"
#include "rq/upnp/serviceClient.h"
#include "rq/upnp/soapEnvelope.h"
#include "rq/xmlParser.h"

namespace {

std::string faultReply(const std::string& inside) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>" + inside +
         "</s:Fault></s:Body></s:Envelope>";
}

std::string upnpError(const std::string& description, const char* ns = "urn:schemas-upnp-org:control-1-0") {
  return std::string("<detail><UPnPError xmlns=\"") + ns + "\"><errorCode>701</errorCode><errorDescription>" +
         description + "</errorDescription></UPnPError></detail>";
}

}  // namespace

TEST(UPnPAction, FaultsBecomeErrorsWithTheBestText) {
  const struct {
    std::string inside;
    const char* text;
  } cases[] = {
      {"<faultstring>UPnPError</faultstring>" + upnpError("No such object"), "No such object"},
      {"<faultstring>UPnPError</faultstring>" + upnpError(""), "UPnPError"},
      {"<faultstring>UPnPError</faultstring>", "UPnPError"},
      {"<faultstring>Client</faultstring>" + upnpError("Elsewhere", "urn:other"), "Client"},
      {"", "UPnP Error"},
      {"<faultstring><b>x</b></faultstring>", "UPnP Error"},
  };
  for (const auto& c : cases) {
    const RQ::xmlSection body = RQ::SOAP::parseEnvelope(faultReply(c.inside));
    try {
      RQ::UPnP::throwSOAPFault(body);
      ADD_FAILURE() << c.inside;
    } catch (const RQ::UPnP::error& e) {
      EXPECT_STREQ(e.what(), c.text) << c.inside;
    }
  }
  EXPECT_NO_THROW(RQ::UPnP::throwSOAPFault(RQ::SOAP::parseEnvelope(RQ::SOAP::buildActionEnvelope("XResponse", "urn:a", {}))));
}

TEST(UPnPAction, BooleansParametersAndSplitting) {
  for (const char* yes : {"1", "YES", "yUp", "True"}) EXPECT_TRUE(RQ::UPnP::parseBool(yes)) << yes;
  for (const char* no : {"0", "no", "false", "nope"}) EXPECT_FALSE(RQ::UPnP::parseBool(no)) << no;
  for (const char* bad : {"No", "FALSE", "", "2"}) EXPECT_THROW(RQ::UPnP::parseBool(bad), RQ::invalid_input) << bad;

  const RQ::xmlSection response(
      "<GetResponse><aParameterXml>  &lt;ParameterList&gt;&lt;Parameter&gt;&lt;Target&gt;Volume&lt;/Target&gt;"
      "&lt;Name&gt;Limit&lt;/Name&gt;&lt;Value&gt;80&lt;/Value&gt;&lt;/Parameter&gt;&lt;/ParameterList&gt;"
      "</aParameterXml></GetResponse>");
  const RQ::xmlSection inner = response.getSubSingle("GetResponse");
  EXPECT_EQ(RQ::UPnP::getConfigParameter(inner, "Volume", "Limit"), "80");
  EXPECT_THROW(RQ::UPnP::getConfigParameter(inner, "Volume", "Other"), RQ::invalid_input);
  EXPECT_THROW(RQ::UPnP::getConfigParameter(inner, "Other", "Limit"), RQ::invalid_input);
  EXPECT_THROW(RQ::UPnP::getConfigParameter(RQ::xmlSection("<a>b</a>"), "x", "y"), RQ::xmlParser::error);

  const struct {
    std::string text;
    std::vector<std::string> pieces;
  } splits[] = {{"a::b", {"a", "", "b"}}, {"", {""}}, {"a:", {"a", ""}}, {"abc", {"abc"}}};
  for (const auto& s : splits) {
    std::vector<std::string> out{"kept"};
    RQ::splitToVector(out, s.text.data(), s.text.data() + s.text.size(), ":", ":" + 1);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), s.pieces.begin(), s.pieces.end());
    EXPECT_EQ(out, expected) << s.text;
  }
}
