/*
 * Pins down how URL text is split into scheme, user, password, host, port and path, and how these
 * fields are put back together, compared and resolved against a base. Many tests are tables
 * pairing an input with the exact text expected, and three suites of rows share one resolving
 * test. Composing and comparing mostly work on records filled in by hand, so they don't depend on
 * the parser. Other tests cover the narrower HTTP splitters, the removal of user information from
 * shown URLs, and the pieces of a path.
 */
#include "rq/urlParts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "rq/exceptions.h"

namespace {

// Table rows are named by their position.
template <typename T>
std::string rowName(const testing::TestParamInfo<T>& info) {
  // GoogleTest accepts only unique names of letters, digits and underscores here, which rules out
  // the URL text itself.
  return "row" + std::to_string(info.index);
}

struct parseCase {
  const char* text;
  const char* defaultScheme;
  bool ok;
  const char* scheme;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
};

// GoogleTest finds this by argument-dependent lookup and shows the input when a row fails;
// otherwise it would fall back to dumping the struct's bytes.
void PrintTo(const parseCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class UrlParseTest : public testing::TestWithParam<parseCase> {};

TEST_P(UrlParseTest, SplitsIntoTheSixFields) {
  const parseCase& c = GetParam();
  RQ::urlParts parts;
  // Stale content that must not survive, not even a failed parse: the row "host/path" without a
  // default scheme expects an empty user.
  parts.user = "left over";
  EXPECT_EQ(RQ::parseURL(parts, c.text, c.defaultScheme), c.ok);
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.user, c.user);
  EXPECT_EQ(parts.password, c.password);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.path, c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParseTest,
    testing::Values(
        parseCase{"HTTP://User:Pa:ss@host.test:8080/a/b?c=d", nullptr, true, "http", "User", "Pa:ss", "host.test",
                  "8080", "/a/b?c=d"},
        parseCase{"http://a@b@host/x", nullptr, true, "http", "a@b", "", "host", "80", "/x"},
        parseCase{"https://secure.example", nullptr, true, "https", "", "", "secure.example", "443", "/"},
        parseCase{"gopher://h/p", nullptr, true, "gopher", "", "", "h", "", "/p"},
        parseCase{"FtPs://h", nullptr, true, "ftps", "", "", "h", "990", "/"},
        parseCase{"ftpes://u@h/d/", nullptr, true, "ftpes", "u", "", "h", "21", "/d/"},
        parseCase{"host/path", "http", true, "http", "", "", "host", "80", "/path"},
        parseCase{"host/path", nullptr, false, "", "", "", "", "", ""},
        parseCase{"http://:80", nullptr, false, "http", "", "", "", "80", "/"},
        parseCase{"http://host:", nullptr, true, "http", "", "", "host", "", "/"},
        parseCase{"http://u:@h", nullptr, true, "http", "u", "", "h", "80", "/"},
        parseCase{"http://[::1]:8000/x", nullptr, true, "http", "", "", "[::1]", "8000", "/x"},
        parseCase{"http://h/a:b@c", nullptr, true, "http", "", "", "h", "80", "/a:b@c"}),
    rowName<parseCase>);

TEST(UrlPartsTest, ParseOrThrowAndHttpDefault) {
  RQ::urlParts parts;
  EXPECT_THROW(RQ::parseURLOrThrow(parts, "no scheme here"), RQ::invalid_url);
  // A user and a port don't make up for the empty host between them.
  EXPECT_THROW(RQ::parseURLOrThrow(parts, "ftp://user@:21/"), RQ::invalid_url);
  try {
    RQ::parseURLOrThrow(parts, "ftp://:1");
  } catch (const RQ::invalid_url& e) {
    // The message is fixed text and so repeats nothing of the URL.
    EXPECT_STREQ(e.what(), "invalid URL");
  }
  EXPECT_NO_THROW(RQ::parseURLOrThrow(parts, "ftp://h"));
  EXPECT_EQ(parts.port, "21");
  // The text before the colon has the form of a scheme, but no "://" follows, so it is taken as
  // the host and the scheme defaults to http.
  ASSERT_TRUE(RQ::parseHttpURL(parts, "radio.test:8000/stream"));
  EXPECT_EQ(parts.scheme, "http");
  EXPECT_EQ(parts.port, "8000");
}

// Case is ignored and the whole name must match, so "https2" doesn't get 443. Zero stands for no
// known default.
TEST(UrlPartsTest, DefaultPorts) {
  const std::vector<std::pair<const char*, uint16_t>> table = {
      {"http", 80}, {"HTTPS", 443}, {"ftp", 21}, {"FTPes", 21}, {"ftps", 990}, {"sftp", 0}, {"", 0}, {"https2", 0}};
  for (const auto& [scheme, port] : table) EXPECT_EQ(RQ::defaultPortForScheme(scheme), port) << scheme;
}

// Stores the fields as given, without parsing or lower-casing, so tests can build combinations
// such as an empty scheme beside a host.
RQ::urlParts record(const char* scheme, const char* user, const char* password, const char* host, const char* port,
                    const char* path) {
  RQ::urlParts parts;
  parts.scheme = scheme;
  parts.user = user;
  parts.password = password;
  parts.host = host;
  parts.port = port;
  parts.path = path;
  return parts;
}

// A port is written only when it differs from its scheme's default: 80 disappears after http but
// stays after https. An empty scheme drops the "://" too, and a password without a user is left
// out.
TEST(UrlPartsTest, Composing) {
  EXPECT_EQ(RQ::urlToString(record("http", "", "", "h", "80", "/x")), "http://h/x");
  EXPECT_EQ(RQ::urlToString(record("http", "", "", "h", "8080", "/x")), "http://h:8080/x");
  EXPECT_EQ(RQ::urlToString(record("https", "", "", "h", "80", "/")), "https://h:80/");
  EXPECT_EQ(RQ::urlToString(record("", "", "", "h", "", "/p")), "h/p");
  EXPECT_EQ(RQ::urlToString(record("ftp", "", "secret", "h", "21", "/")), "ftp://h/");

  // The password holds both separators and is printed unescaped. The result can still be split,
  // since the last @ ends the user information and the first colon ends the user.
  const RQ::urlParts full = record("ftp", "me", "p@ss:w", "files.test", "2121", "/in/box?q");
  EXPECT_EQ(RQ::urlToString(full), "ftp://me:p@ss:w@files.test:2121/in/box?q");
  EXPECT_EQ(RQ::urlRoot(full), "ftp://me:p@ss:w@files.test:2121/");
  EXPECT_EQ(RQ::urlPortPart(full), ":2121");
  EXPECT_EQ(RQ::urlHostPort(full), "files.test:2121");
  EXPECT_EQ(RQ::urlHostPort(record("https", "", "", "h", "443", "/")), "h");
  EXPECT_EQ(RQ::urlCredentials(full), "me:p@ss:w");
  EXPECT_EQ(RQ::urlCredentials(record("http", "me", "", "h", "", "/")), "me");
  EXPECT_EQ(RQ::urlCredentials(record("http", "", "pw", "h", "", "/")), "");

  // A parsed URL prints back as it was written (scheme case aside).
  RQ::urlParts parts;
  // The port has to be a non-default one for this round trip; an explicit 80 would be dropped on
  // printing.
  ASSERT_TRUE(RQ::parseURL(parts, "HTTP://User:Pa:ss@host.test:8080/a/b?c=d"));
  EXPECT_EQ(RQ::urlToString(parts), "http://User:Pa:ss@host.test:8080/a/b?c=d");
}

// Whatever is shown of a URL (logs, error texts) never holds the user information.
TEST(UrlPartsTest, ShownUrlsCarryNoCredentials) {
  const RQ::urlParts full = record("https", "alice", "s3cret", "dav.test", "8443", "/music/");
  const std::string shown = RQ::urlToStringNoCredentials(full);
  EXPECT_EQ(shown, "https://dav.test:8443/music/");
  EXPECT_EQ(shown.find("alice"), std::string::npos);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  EXPECT_EQ(RQ::urlToStringNoCredentials(record("http", "", "", "h", "80", "/")), "http://h/");

  const std::vector<std::pair<const char*, const char*>> texts = {
      {"ftp://bob:pw@h:2121/x", "ftp://h:2121/x"},
      {"http://a@b:c@h/p@q", "http://h/p@q"},
      {"http://bob:pw@/x", "http:///x"},  // no host: the user information still goes
      {"plain text", "plain text"},
      {"http://h/a@b", "http://h/a@b"},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(RQ::urlTextNoCredentials(text), expected) << text;
}

// The comparisons grow stricter step by step: a different path breaks only full equality, a
// different password also breaks the same account, and a different scheme, host or port breaks the
// same origin. Fields are compared as text, so "H" differs from "h" and "080" from "80".
TEST(UrlPartsTest, Comparisons) {
  const RQ::urlParts a = record("http", "u", "p", "h", "80", "/a");
  RQ::urlParts b = a;
  EXPECT_TRUE(RQ::urlEqual(a, b));
  b.path = "/b";
  EXPECT_TRUE(RQ::urlSameAccount(a, b));
  EXPECT_FALSE(RQ::urlEqual(a, b));
  b.password = "q";
  EXPECT_TRUE(RQ::urlSameOrigin(a, b));
  EXPECT_FALSE(RQ::urlSameAccount(a, b));
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have three distinct types, and no element type could be deduced for the list.
  for (auto change : {+[](RQ::urlParts& r) { r.scheme = "https"; }, +[](RQ::urlParts& r) { r.host = "H"; },
                      +[](RQ::urlParts& r) { r.port = "080"; }}) {
    // A fresh copy for each round, so that exactly one field differs from a.
    RQ::urlParts c = a;
    change(c);
    EXPECT_FALSE(RQ::urlSameOrigin(a, c));
  }
}

// A base, a reference as a redirect might send it, and the exact text expected from joining them.
struct resolveCase {
  const char* base;
  const char* location;
  const char* expected;
};

void PrintTo(const resolveCase& c, std::ostream* os) { *os << c.base << " + " << c.location; }

class ResolveUrlTest : public testing::TestWithParam<resolveCase> {};

// Runs for the rows of each suite instantiated below. The suite prefixes keep the test names
// apart, as every suite starts again at row0.
TEST_P(ResolveUrlTest, Resolves) {
  const resolveCase& c = GetParam();
  EXPECT_EQ(RQ::resolveURL(c.base, c.location), c.expected) << c.base << " + " << c.location;
}

INSTANTIATE_TEST_SUITE_P(
    Redirects, ResolveUrlTest,
    testing::Values(resolveCase{"http://h/a/b.html?x=1/2", "c.html", "http://h/a/c.html"},
                    resolveCase{"http://h/a/b.html?x=1/2", "/c.html", "http://h/c.html"},
                    resolveCase{"http://h:81", "c", "http://h:81/c"},
                    resolveCase{"http://h:81", "/c", "http://h:81/c"},
                    resolveCase{"http://h/a/", "../b", "http://h/a/../b"},
                    resolveCase{"https://h/a/b#f/g", "c", "https://h/a/c"},
                    resolveCase{"https://h/a/b?q#f", "#g", "https://h/a/b?q#g"}),
    rowName<resolveCase>);

// The normal examples of RFC 3986 section 5.4.1 that do not use dot segments (kept as
// written here, redirect targets carry them rarely and servers resolve them).
INSTANTIATE_TEST_SUITE_P(Rfc3986Normal, ResolveUrlTest,
                         testing::Values(resolveCase{"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
                                         resolveCase{"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
                                         resolveCase{"http://a/b/c/d;p?q", "/g", "http://a/g"},
                                         resolveCase{"http://a/b/c/d;p?q", "//g", "http://g"},
                                         resolveCase{"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
                                         resolveCase{"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
                                         resolveCase{"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
                                         resolveCase{"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
                                         resolveCase{"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
                                         resolveCase{"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
                                         resolveCase{"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
                                         resolveCase{"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y#s"},
                                         resolveCase{"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"}),
                         rowName<resolveCase>);

TEST(UrlPartsTest, ResolveNeedsAnAbsoluteBase) {
  EXPECT_THROW(RQ::resolveURL("/relative/base", "x"), RQ::invalid_input);
  // The base is checked even when the reference is empty and would add nothing to it.
  EXPECT_THROW(RQ::resolveURL("", ""), RQ::invalid_input);
  // A "://" further on does not make a base absolute.
  EXPECT_THROW(RQ::resolveURL("/a?next=http://h/", "x"), RQ::invalid_input);
}

// Only a scheme at the start makes a reference absolute; a whole URL in a relative
// reference's query (a login page's "next") leaves it relative.
INSTANTIATE_TEST_SUITE_P(
    UrlsInTheQuery, ResolveUrlTest,
    testing::Values(resolveCase{"http://h/a/b", "/ok?next=http://other/x", "http://h/ok?next=http://other/x"},
                    resolveCase{"http://h/a/b", "ok?to=ftp://f/", "http://h/a/ok?to=ftp://f/"},
                    resolveCase{"http://h/a/b", "?u=https://x", "http://h/a/b?u=https://x"},
                    resolveCase{"http://h/a/b", "//o/p?u=http://x", "http://o/p?u=http://x"},
                    resolveCase{"http://h/a/b", "https://o/p?u=http://x", "https://o/p?u=http://x"},
                    resolveCase{"http://h/a/b", "HTTP://o/", "HTTP://o/"},
                    resolveCase{"http://h/a/b", "1http://o/", "http://h/a/1http://o/"},
                    resolveCase{"http://h/a/b?x=http://y/z", "c", "http://h/a/c"}),
    rowName<resolveCase>);

TEST(UrlPartsTest, SchemesAreWhereReferencesBegin) {
  struct schemeCase {
    const char* text;
    size_t length;
  };
  for (const schemeCase& c : {schemeCase{"http://h/", 4}, schemeCase{"svn+ssh://h", 7}, schemeCase{"a.b-c:x", 5},
                              schemeCase{"mailto:x@y", 6}, schemeCase{"/ok?next=http://h/", 0},
                              schemeCase{"ok?next=http://h/", 0}, schemeCase{"1a://h", 0}, schemeCase{"://h", 0},
                              schemeCase{"http", 0}, schemeCase{"", 0}}) {
    EXPECT_EQ(RQ::urlSchemeLength(c.text), c.length) << c.text;
    EXPECT_EQ(RQ::isAbsoluteURLReference(c.text), c.length != 0) << c.text;
  }
  RQ::urlParts parts;
  EXPECT_FALSE(RQ::parseURL(parts, "/ok?next=http://h/x"));
  // By the table's rule "h:" would count as a scheme, but the parser wants "://" right after it.
  // So h becomes the host, and the "://" inside the query is left alone.
  ASSERT_TRUE(RQ::parseURL(parts, "h:8080/ok?next=http://o/x", "http"));
  EXPECT_EQ(parts.scheme, "http");
  EXPECT_EQ(parts.host, "h");
  EXPECT_EQ(parts.port, "8080");
  EXPECT_EQ(parts.path, "/ok?next=http://o/x");
}

// The output strings are reused from call to call, so each success must overwrite them all: the
// second URL has no path, and "/" has to replace "/ctl?x". User information comes back in one
// piece, cut at the last @.
TEST(UrlPartsTest, HttpSplitter) {
  std::string host, port, path, userInfo;
  // Starts as true so that the first, plain http URL has to clear it.
  bool https = true;
  ASSERT_TRUE(RQ::splitHttpURL("HTTP://h.test/ctl?x", host, port, path, userInfo, https));
  EXPECT_EQ(host, "h.test");
  EXPECT_EQ(port, "80");
  EXPECT_EQ(path, "/ctl?x");
  EXPECT_EQ(userInfo, "");
  EXPECT_FALSE(https);
  ASSERT_TRUE(RQ::splitHttpURL("https://a:b@c@h:8443", host, port, path, userInfo, https));
  EXPECT_EQ(host, "h");
  EXPECT_EQ(port, "8443");
  EXPECT_EQ(path, "/");
  EXPECT_EQ(userInfo, "a:b@c");
  EXPECT_TRUE(https);
  ASSERT_TRUE(RQ::splitHttpURL("https://h", host, port, path, userInfo, https));
  EXPECT_EQ(port, "443");
  // Refused in turn for another scheme, an empty host and a single slash after the colon.
  EXPECT_FALSE(RQ::splitHttpURL("ftp://h/", host, port, path, userInfo, https));
  EXPECT_FALSE(RQ::splitHttpURL("http://:80/", host, port, path, userInfo, https));
  EXPECT_FALSE(RQ::splitHttpURL("http:/h", host, port, path, userInfo, https));

  // This form has no outputs for https or user information, and it refuses URLs that carry either
  // rather than dropping that detail silently.
  EXPECT_TRUE(RQ::splitPlainHttpURL("http://192.168.1.2:49152/upnp/control", host, port, path));
  EXPECT_EQ(host, "192.168.1.2");
  EXPECT_EQ(port, "49152");
  EXPECT_EQ(path, "/upnp/control");
  EXPECT_FALSE(RQ::splitPlainHttpURL("https://h/x", host, port, path));
  EXPECT_FALSE(RQ::splitPlainHttpURL("http://u@h/x", host, port, path));

  EXPECT_TRUE(RQ::isHttpURL("hTTpS://x"));
  // Only the start of the text is examined, so a URL with nothing after the slashes still counts.
  EXPECT_TRUE(RQ::isHttpURL("http://"));
  EXPECT_FALSE(RQ::isHttpURL("http:/x"));
  EXPECT_FALSE(RQ::isHttpURL("ftp://x"));
  EXPECT_TRUE(RQ::hasScheme("ftp", "FTP://x"));
  // The scheme must match as a whole; a shared beginning is not enough.
  EXPECT_FALSE(RQ::hasScheme("ftp", "ftps://x"));
}

// The query starts at the last question mark, so "/x.tar.gz?a?b" gives "?b" and leaves "?a" in the
// name. It is cut off before the last slash is sought, which is why "/d?q=/e.f" is named "d". The
// extension runs from the last dot of the name alone, so the dot in the directory of "/a.b/c"
// doesn't count, and a path ending in a slash has neither name nor extension.
TEST(UrlPartsTest, PathPieces) {
  struct pathCase {
    const char* path;
    const char* name;
    const char* extension;
    const char* query;
  };
  const pathCase cases[] = {
      {"/dir/file.mp3?x=1", "file.mp3", ".mp3", "?x=1"},
      {"/dir/", "", "", ""},
      {"/a.b/c", "c", "", ""},
      {"/x.tar.gz?a?b", "x.tar.gz?a", ".gz?a", "?b"},
      {"/d?q=/e.f", "d", "", "?q=/e.f"},
  };
  for (const pathCase& c : cases) {
    RQ::urlParts parts;
    parts.path = c.path;
    EXPECT_EQ(RQ::urlFileName(parts), c.name) << c.path;
    EXPECT_EQ(RQ::urlFileExtension(parts), c.extension) << c.path;
    EXPECT_EQ(RQ::urlQuery(parts), c.query) << c.path;
  }
}

}  // namespace
