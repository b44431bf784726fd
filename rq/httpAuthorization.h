#pragma once

// Answers to HTTP authentication challenges: the value of an Authorization or
// Proxy-Authorization header for the "WWW-Authenticate" or "Proxy-Authenticate" values of
// a 401 or 407 reply, with Basic and Digest (MD5 and MD5-sess, qop "auth" or none).
// Credentials are "user" or "user:password" as the URL carries them.

#include <string>
#include <vector>

namespace RQ {

// The value for the first challenge of the list that can be answered: Basic (only when
// allowBasic is set, since it shows the password to anyone on the way) or Digest.
// False when none can: nothing is sent then, least of all Basic for a server that did
// not offer it. Errors of the random source and the digest pass through.
bool httpAuthorization(const std::string& method, const std::vector<std::string>& challenges,
                       const std::string& credentials, const std::string& uri, std::string& value, bool allowBasic);
// "Basic " and the Base64 of the credentials.
std::string basicAuthorization(const std::string& credentials);
// The Digest value for one challenge; raises httpRequest::auth_error when the challenge
// cannot be answered (credentials without ':', no quoted realm or nonce, another
// algorithm, a qop other than "auth"). clientNonce empty: a fresh random one.
std::string digestAuthorization(const std::string& method, const std::string& challenge,
                                const std::string& credentials, const std::string& uri,
                                const std::string& clientNonce = std::string());

// The first item of a challenge (its scheme); false when it has none.
bool challengeScheme(const std::string& challenge, std::string& scheme);
// The value of the first item name=value of the challenge whose name matches (ASCII case
// ignored). quoted: the value must begin with '"' and runs to the next '"' (an unquoted
// item is passed over); otherwise the item's text after '=' as it stands.
bool challengeParam(const std::string& challenge, const std::string& name, std::string& value, bool quoted);

}  // namespace RQ
