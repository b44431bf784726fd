#include "rq/httpAuthorization.h"

#include "rq/base64.h"
#include "rq/hasherMD5.h"
#include "rq/httpRequest.h"
#include "rq/httpText.h"
#include "rq/numberText.h"

namespace RQ {

namespace {

// The items of a challenge: cut at every ',' and blank outside double quotes, empty
// items skipped, so a quoted value may hold blanks and commas.
std::vector<std::string> challengeItems(const std::string& challenge) {
  std::vector<std::string> items;
  std::string item;
  bool inQuotes = false;
  for (const char c : challenge) {
    if (c == '"') inQuotes = !inQuotes;
    if (!inQuotes && (c == ',' || c == ' ' || c == '\t')) {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
      continue;
    }
    item.push_back(c);
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

bool equalsNoCase(const std::string& a, const char* b) {
  return strncmpNoCase(a.data(), a.size(), b, SIZE_MAX) == 0;
}

std::string md5Hex(const std::string& text) {
  hasherMD5 md5;
  md5.write(text.data(), text.size());
  return md5.hexDigest();
}

void appendItem(std::string& value, const char* name, const std::string& text, bool quoted) {
  if (value.size() > 7) value += ", ";
  value += name;
  value += '=';
  if (quoted) value += '"';
  value += text;
  if (quoted) value += '"';
}

}  // namespace

bool challengeScheme(const std::string& challenge, std::string& scheme) {
  const std::vector<std::string> items = challengeItems(challenge);
  if (items.empty()) return false;
  scheme = items.front();
  return true;
}

bool challengeParam(const std::string& challenge, const std::string& name, std::string& value, bool quoted) {
  for (const std::string& item : challengeItems(challenge)) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals != name.size()) continue;
    if (strncmpNoCase(item.data(), equals, name.data(), name.size()) != 0) continue;
    if (!quoted) {
      value = item.substr(equals + 1);
      return true;
    }
    if (equals + 1 >= item.size() || item[equals + 1] != '"') continue;
    const size_t close = item.find('"', equals + 2);
    value = item.substr(equals + 2, close == std::string::npos ? std::string::npos : close - equals - 2);
    return true;
  }
  return false;
}

std::string basicAuthorization(const std::string& credentials) {
  return "Basic " + base64Encode(credentials.data(), credentials.size());
}

std::string digestAuthorization(const std::string& method, const std::string& challenge,
                                const std::string& credentials, const std::string& uri,
                                const std::string& clientNonce) {
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) throw httpRequest::auth_error();
  const std::string user = credentials.substr(0, colon);
  const std::string password = credentials.substr(colon + 1);
  std::string nonce, realm, algorithm = "md5", qop, opaque;
  if (!challengeParam(challenge, "nonce", nonce, true) || !challengeParam(challenge, "realm", realm, true))
    throw httpRequest::auth_error();
  challengeParam(challenge, "algorithm", algorithm, false);
  const bool session = equalsNoCase(algorithm, "md5-sess");
  if (!session && !equalsNoCase(algorithm, "md5")) throw httpRequest::auth_error();
  const bool withQop = challengeParam(challenge, "qop", qop, true);
  if (withQop && !equalsNoCase(qop, "auth")) throw httpRequest::auth_error();
  const bool withOpaque = challengeParam(challenge, "opaque", opaque, true);

  const std::string cnonce = clientNonce.empty() ? randomHex() : clientNonce;
  // The count of uses of a nonce is not kept between requests: every value is a first.
  const std::string nc = "00000001";
  const std::string ha2 = md5Hex(method + ":" + uri);
  std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
  if (session) ha1 = md5Hex(ha1 + ":" + nonce + ":" + cnonce);
  const std::string response = withQop ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2)
                                       : md5Hex(ha1 + ":" + nonce + ":" + ha2);

  std::string value = "Digest ";
  appendItem(value, "username", user, true);
  appendItem(value, "realm", realm, true);
  appendItem(value, "nonce", nonce, true);
  appendItem(value, "uri", uri, true);
  if (withQop) {
    appendItem(value, "qop", qop, false);
    appendItem(value, "nc", nc, false);
    appendItem(value, "cnonce", cnonce, true);
  }
  appendItem(value, "response", response, true);
  if (withOpaque) appendItem(value, "opaque", opaque, true);
  return value;
}

bool httpAuthorization(const std::string& method, const std::vector<std::string>& challenges,
                       const std::string& credentials, const std::string& uri, std::string& value, bool allowBasic) {
  for (const std::string& challenge : challenges) {
    std::string scheme;
    if (!challengeScheme(challenge, scheme)) continue;
    if (equalsNoCase(scheme, "basic")) {
      if (!allowBasic) continue;
      value = basicAuthorization(credentials);
      return true;
    }
    if (equalsNoCase(scheme, "digest")) {
      try {
        value = digestAuthorization(method, challenge, credentials, uri);
        return true;
      } catch (const httpRequest::auth_error&) {
        // Not a challenge this client can answer; another of the list may be.
      }
    }
  }
  return false;
}

}  // namespace RQ
