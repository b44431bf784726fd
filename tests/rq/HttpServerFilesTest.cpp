// Files served below a folder, checked with curl as the client: GET, HEAD, byte ranges,
// keep-alive, and request paths that try to leave the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <tuple>

#include <cstdio>
#include <string>

#include "HttpServerSupport.h"
#include "fixtures/ScratchFolder.h"
#include "rq/exceptions.h"
#include "rq/httpFileHandler.h"
#include "rq/httpReqContext.h"

namespace {

using namespace servertest;

// Returns void because ASSERT_NE leaves a function with a plain return. A file that cannot be
// opened marks the test as failed but ends only this helper, so a caller such as SetUp goes on to
// its next line.
void writeFile(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// A folder "root" with files to serve, beside a file "outside" that must never be served.
class HttpServerFilesTest : public ::testing::Test {
 protected:
  // The tree comes first because the handler's constructor throws for a folder that does not
  // exist, and the handler comes before the server because the server's callback dereferences it.
  void SetUp() override {
    ASSERT_TRUE(folder.Valid());
    root = folder.File("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
    writeFile(root + "/ten.txt", "0123456789");
    writeFile(root + "/sub/a b+c.mp3", "music");
    writeFile(folder.File("outside"), "SECRET-OUTSIDE");
    // A relative link target is resolved from the link's own folder, so this names the "outside"
    // file beside root.
    ASSERT_EQ(::symlink("../outside", (root + "/out-link").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (root + "/passwd-link").c_str()), 0);
    ASSERT_EQ(::symlink("ten.txt", (root + "/in-link").c_str()), 0);
    handler = std::make_unique<RQ::httpFileHandler>(root);
    server = std::make_unique<functionServer>([this](RQ::httpReqContext& context) { handler->serve(context); });
  }

  // The status code curl saw, and the body.
  std::pair<std::string, std::string> get(const std::string& arguments) {
    // -w prints a newline and the status after the body, so cutting at the last newline works even
    // for a body with newlines of its own: "0123456789\n200" gives "200" and "0123456789".
    const curlResult result = runCurl(arguments + " -w '\n%{http_code}'");
    const size_t cut = result.output.rfind('\n');
    if (cut == std::string::npos) return {"", result.output};
    return {result.output.substr(cut + 1), result.output.substr(0, cut)};
  }

  // Members are destroyed in reverse order: the server goes before the handler its callback uses,
  // and the folder goes last.
  ScratchFolder folder;
  std::string root;
  std::unique_ptr<RQ::httpFileHandler> handler;
  std::unique_ptr<functionServer> server;
};

TEST_F(HttpServerFilesTest, GetAndHead) {
  auto [code, body] = get("'" + server->url("/ten.txt") + "'");
  EXPECT_EQ(code, "200");
  EXPECT_EQ(body, "0123456789");
  // In a path %20 is a blank but "+" stays a plus, so this must find the file "a b+c.mp3".
  std::tie(code, body) = get("'" + server->url("/sub/a%20b+c.mp3") + "'");
  EXPECT_EQ(code, "200");
  EXPECT_EQ(body, "music");

  // -I sends HEAD: the length must be that of the ten-byte file although no body follows.
  const curlResult head = runCurl("-I '" + server->url("/ten.txt") + "'");
  EXPECT_EQ(head.status, 0) << head.output;
  EXPECT_TRUE(contains(head.output, "HTTP/1.1 200 OK\r\n")) << head.output;
  EXPECT_TRUE(contains(head.output, "Content-Length: 10\r\n"));
  EXPECT_TRUE(contains(head.output, "Accept-Ranges: bytes\r\n"));
  EXPECT_TRUE(contains(head.output, "Content-Type: text/plain"));
  EXPECT_FALSE(contains(head.output, "0123456789"));
}

TEST_F(HttpServerFilesTest, ByteRanges) {
  struct row {
    const char* range;
    const char* code;
    const char* body;
    const char* contentRange;
  };
  // The file has ten bytes, offsets 0 to 9. An end beyond the last byte is cut to it ("3-100"
  // gives 3-9), while a start at 10 or later gets 416 with only the size. A reversed range, a
  // suffix range and a list of ranges are refused with 400.
  const row table[] = {
      {"0-0", "206", "0", "bytes 0-0/10"},    {"5-", "206", "56789", "bytes 5-9/10"},
      {"3-100", "206", "3456789", "bytes 3-9/10"}, {"10-", "416", "", "bytes */10"},
      {"12-20", "416", "", "bytes */10"},      {"3-2", "400", "Bad request.", nullptr},
      {"-5", "400", "Bad request.", nullptr},  {"0-1,4-5", "400", "Bad request.", nullptr},
  };
  for (const row& r : table) {
    const curlResult result =
        runCurl("-i -H 'Range: bytes=" + std::string(r.range) + "' -w '\n%{http_code}' '" + server->url("/ten.txt") + "'");
    const std::string& out = result.output;
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), r.code) << r.range << out;
    if (r.contentRange) {
      EXPECT_TRUE(contains(out, std::string("Content-Range: ") + r.contentRange + "\r\n")) << r.range << out;
    }
    // The 416 rows have an empty body here, which leaves the body unchecked.
    if (*r.body) {
      // The blank line that ends the head and the newline from -w enclose the body, so extra bytes
      // on either side fail: for "0-0" a reply of "01" would not match.
      EXPECT_TRUE(contains(out, std::string("\r\n\r\n") + r.body + "\n")) << r.range << out;
    }
  }
  // The unit of the range is matched without regard to case.
  const curlResult upper = runCurl("-H 'Range: BYTES=0-1' '" + server->url("/ten.txt") + "'");
  EXPECT_EQ(upper.output, "01");
}

TEST_F(HttpServerFilesTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::string url = server->url("/ten.txt");
  // One curl command with three URLs can keep its connection between them. The reuse message is
  // part of curl's -v trace, which it writes to standard error, so the check needs that stream in
  // the output too.
  const curlResult reused = runCurl("-v '" + url + "' '" + url + "' '" + url + "'");
  EXPECT_EQ(reused.status, 0) << reused.output;
  EXPECT_TRUE(contains(reused.output, "Re-using existing connection")) << reused.output;
  size_t bodies = 0;
  for (size_t at = reused.output.find("0123456789"); at != std::string::npos;
       at = reused.output.find("0123456789", at + 1))
    ++bodies;
  EXPECT_EQ(bodies, 3u);

  // The header goes out with both requests, so the second one needs a new connection. In the trace
  // "< " marks a header line that was received.
  const curlResult closing = runCurl("-v -H 'Connection: close' '" + url + "' '" + url + "'");
  EXPECT_EQ(closing.status, 0) << closing.output;
  EXPECT_TRUE(contains(closing.output, "< connection: close")) << closing.output;
  EXPECT_FALSE(contains(closing.output, "Re-using existing connection")) << closing.output;
}

TEST_F(HttpServerFilesTest, PathsThatLeaveTheFolderNeverReachOutside) {
  const char* attacks[] = {
      "/../../etc/passwd",          "/%2e%2e/%2e%2e/etc/passwd", "/..%2F..%2Foutside",
      "/sub/../../outside",         "/%2E%2E%2foutside",         "/out-link",
      "/passwd-link",               "/sub%2F..%2F..%2Foutside",  "/ten.txt%00.mp3",
      "/./../outside",              "/%2e%2e",                   "/..",
  };
  for (const char* path : attacks) {
    // Without --path-as-is curl would resolve the dot segments itself and send "/../../etc/passwd"
    // as "/etc/passwd", and the server would never see the climb.
    const auto [code, body] = get("--path-as-is 'http://127.0.0.1:" + std::to_string(server->port()) + path + "'");
    EXPECT_TRUE(code == "400" || code == "403" || code == "404") << path << " gave " << code;
    EXPECT_FALSE(contains(body, "SECRET-OUTSIDE")) << path;
    // The password file normally starts with the entry for root, so this text would show that its
    // content got out.
    EXPECT_FALSE(contains(body, "root:")) << path;
  }
  // A link that stays inside is followed; a folder is not a file.
  EXPECT_EQ(get("'" + server->url("/in-link") + "'").second, "0123456789");
  EXPECT_EQ(get("'" + server->url("/sub") + "'").first, "404");
  EXPECT_EQ(get("'" + server->url("/") + "'").first, "404");
  EXPECT_EQ(get("-X POST '" + server->url("/ten.txt") + "'").first, "400");
}

TEST(HttpFileHandlerTest, RequestPathsBecomeConfinedRelativePaths) {
  struct row {
    const char* target;
    const char* relative;  // null: refused
  };
  // Empty and "." segments, the query and the fragment drop out. An escaped slash separates
  // segments like a plain one, so ".." must also be found after decoding: "/%2e%2e%2f%2e%2e%2fetc"
  // stands for "/../../etc". A zero byte, a broken escape and a target without a leading slash are
  // refused.
  const row table[] = {
      {"/a/b.mp3", "a/b.mp3"},     {"/a//./b.mp3?x=1#f", "a/b.mp3"}, {"/a%2Fb", "a/b"},
      {"/a%20b+c", "a b+c"},       {"/..", nullptr},                 {"/a/%2e%2E/b", nullptr},
      {"/a%00b", nullptr},         {"/a%zz", nullptr},               {"/a%2", nullptr},
      {"a/b", nullptr},            {"http://host/a", nullptr},       {"/%2e%2e%2f%2e%2e%2fetc", nullptr},
  };
  for (const row& r : table) {
    if (r.relative) {
      EXPECT_EQ(RQ::httpFileHandler::relativePathFor(r.target), r.relative) << r.target;
    } else {
      EXPECT_THROW(RQ::httpFileHandler::relativePathFor(r.target), RQ::netServerHTTPBadRequest) << r.target;
    }
  }
  // "/" is well formed but names no file, hence a different exception from the refused rows; over
  // HTTP the same target gives 404.
  EXPECT_THROW(RQ::httpFileHandler::relativePathFor("/"), RQ::file_not_found);
  EXPECT_THROW(RQ::httpFileHandler("/no/such/folder"), RQ::file_not_found);
}

}  // namespace
