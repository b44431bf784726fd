// Listings and file operations of the FTP client against a scripted server: the commands
// they send, the replies they accept, and what they make of damaged or hostile answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FtpListFakeServer.h"
#include "fixtures/ScopedTimeZone.h"
#include "rq/exceptions.h"
#include "rq/fileTime.h"
#include "rq/ftpConnection.h"

namespace {

using ftpfake::FakeFtpServer;
using ftpfake::Reply;
using Lines = std::vector<std::string>;

// The commands after the login (the greeting exchange, FEAT, OPTS and TYPE).
Lines AfterLogin(const FakeFtpServer& server) {
  Lines all = server.Commands();
  Lines out;
  bool loggedIn = false;
  for (const std::string& line : all) {
    // The test comes before the flag is set, so the TYPE line that ends the login is itself left
    // out.
    if (loggedIn) out.push_back(line);
    if (line.rfind("TYPE ", 0) == 0) loggedIn = true;
  }
  return out;
}

// Each command names the folder a path of the fake server is: the handler of CWD answers
// 250 for those and 550 for everything else.
FakeFtpServer::Handler FoldersExist(Lines folders) {
  // The list is captured by value because the handler outlives this call. Paths are compared as
  // exact text: "/a/" would not match "/a".
  return [folders](const std::string& path) {
    for (const std::string& f : folders)
      if (f == path) return Reply::Line("250 ok");
    return Reply::Line("550 No such directory");
  };
}

// Connects and logs in while it is constructed. Declare it after the server, so that it is
// destroyed first and the server still exists when the connection closes.
struct Connected {
  explicit Connected(FakeFtpServer& server) { connection.connect("127.0.0.1", server.PortText().c_str()); }
  RQ::ftpConnection connection;
};

TEST(FtpListOperations, CreateDirectoriesWalksUpThenMakesTheMissingFolders) {
  FakeFtpServer server;
  // Only "/" and "/a" exist. The client tries the full path, then each parent, until CWD succeeds
  // at "/a"; it then makes "/a/b" and "/a/b/c" in that order, since a folder needs its parent.
  server.On("CWD", FoldersExist({"/", "/a"}));
  server.On("MKD", [](const std::string& path) {
    // Some replies carry "(null)" in place of the path. That counts as success and must not be
    // taken for a differing path.
    return Reply::Line(path == "/a/b" ? "257 \"/a/b\" created" : "257 \"(null)\"");
  });
  Connected c(server);
  c.connection.createDirectories("/a/b/c");
  EXPECT_EQ(AfterLogin(server), (Lines{"CWD /a/b/c", "CWD /a/b", "CWD /a", "MKD /a/b", "MKD /a/b/c"}));
}

TEST(FtpListOperations, CreateDirectoriesChecksWhatTheServerMade) {
  {
    FakeFtpServer server;
    server.On("CWD", FoldersExist({"/"}));
    // A 257 reply that names another path is an error, even though the code reports success.
    server.On("MKD", [](const std::string&) { return Reply::Line("257 \"/elsewhere\" created"); });
    Connected c(server);
    try {
      c.connection.createDirectories("/music");
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Created path differs from expected");
    }
  }
  {
    // 521: made by someone else meanwhile.
    FakeFtpServer server;
    server.On("CWD", FoldersExist({"/"}));
    // The reply counts as success for each level, so the walk goes on from /music to /music/A.
    server.On("MKD", [](const std::string&) { return Reply::Line("521 already exists"); });
    Connected c(server);
    EXPECT_NO_THROW(c.connection.createDirectories("/music/A"));
    EXPECT_EQ(server.CommandsOf("MKD"), (Lines{"MKD /music", "MKD /music/A"}));
  }
  {
    FakeFtpServer server;
    // Even the root is refused, so the walk upwards finds no folder to start from. This is
    // reported as a bad server response, not as a missing file.
    server.On("CWD", FoldersExist({}));
    Connected c(server);
    EXPECT_THROW(c.connection.createDirectories("/x"), RQ::ftp_error_invalid_server_response);
  }
  {
    FakeFtpServer server;
    server.On("CWD", FoldersExist({"/"}));
    // The code 553 has an exception type of its own, distinct from the one for 550.
    server.On("MKD", [](const std::string&) { return Reply::Line("553 bad name"); });
    Connected c(server);
    EXPECT_THROW(c.connection.createDirectories("/x"), RQ::ftp_error_invalid_filename);
  }
}

TEST(FtpListOperations, MakeDirectoryAnswers) {
  FakeFtpServer server;
  server.On("MKD", [](const std::string& path) {
    // Neither "(null)" nor a 250 reply without a path tells what was made, so makeDirectory
    // returns the path it was asked for.
    if (path == "/n") return Reply::Line("257 \"(null)\"");
    if (path == "/p") return Reply::Line("250 ok");
    // Inside the quoted path of a 257 reply a quote is doubled: "/q""x" stands for /q"x. A parser
    // that stopped at the first inner quote would return /q.
    if (path == "/q\"x") return Reply::Line("257 \"/q\"\"x\" created");
    return Reply::Line("550 Permission denied");
  });
  Connected c(server);
  EXPECT_EQ(c.connection.makeDirectory("/n"), "/n");
  EXPECT_EQ(c.connection.makeDirectory("/p"), "/p");
  EXPECT_EQ(c.connection.makeDirectory("/q\"x"), "/q\"x");
  EXPECT_THROW(c.connection.makeDirectory("/r"), RQ::file_not_found);
}

TEST(FtpListOperations, RenameStopsWhenTheSourceIsMissing) {
  FakeFtpServer server;
  server.On("RNFR", [](const std::string& p) { return Reply::Line(p == "/old" ? "350 ready" : "550 No such file"); });
  server.On("RNTO", [](const std::string&) { return Reply::Line("250 renamed"); });
  Connected c(server);
  EXPECT_THROW(c.connection.rename("/missing", "/new"), RQ::file_not_found);
  // RNTO acts on the source named by the RNFR before it, so after a refused RNFR it must not be
  // sent.
  EXPECT_TRUE(server.CommandsOf("RNTO").empty());
  c.connection.rename("/old", "/new");
  EXPECT_EQ(server.CommandsOf("RNTO"), (Lines{"RNTO /new"}));
}

TEST(FtpListOperations, SimpleCommandsAndTheirFailures) {
  ScopedTimeZone utc(ScopedTimeZone::UTC);
  FakeFtpServer server;
  server.On("CWD", FoldersExist({"/music"}));
  server.On("PWD", [](const std::string&) { return Reply::Line("257 \"/music\" is the current directory"); });
  // The code 550 covers several failures, and the text decides between them: "File exists." gives
  // file_already_exists, where other 550 replies in this test give file_not_found.
  server.On("DELE", [](const std::string& p) { return Reply::Line(p == "/f" ? "250 deleted" : "550 File exists."); });
  server.On("RMD", [](const std::string& p) { return Reply::Line(p == "/d" ? "250 removed" : "421 closing"); });
  server.On("MDTM", [](const std::string& p) {
    return Reply::Line(p == "/f" ? "213 20240131235959.250" : "550 not found");
  });
  Connected c(server);
  c.connection.changeDirectory("/music");
  EXPECT_THROW(c.connection.changeDirectory("/nothing"), RQ::file_not_found);
  EXPECT_EQ(c.connection.printWorkingDirectory(), "/music");
  c.connection.deleteFile("/f");
  EXPECT_THROW(c.connection.deleteFile("/g"), RQ::file_already_exists);
  c.connection.removeDirectory("/d");
  try {
    c.connection.removeDirectory("/e");
    ADD_FAILURE() << "no error";
  } catch (const RQ::ftp_error& e) {
    // A 421 reply is reported as an ftp_error whose message is the server's line after "FTP: ".
    EXPECT_STREQ(e.what(), "FTP: 421 closing");
  }
  // 1706745599 is 2024-01-31 23:59:59 UTC; the fraction .250 does not enter the result.
  EXPECT_EQ(c.connection.modificationTime("/f"), RQ::unixTimeToFileTime(1706745599));
  EXPECT_THROW(c.connection.modificationTime("/g"), RQ::file_not_found);
}

// A name that came from a tag may hold line ends; sent on, the rest would run as a
// command of its own. Such paths, and ".." components, never leave the client.
TEST(FtpListOperations, HostilePathsAreRefusedBeforeAnythingIsSent) {
  FakeFtpServer server;
  server.On("DELE", [](const std::string&) { return Reply::Line("250 deleted"); });
  Connected c(server);
  // The string with the zero byte needs its length of 4 spelled out, or the constructor would stop
  // at the zero and yield the harmless "/a".
  const std::string paths[] = {"/music/a\r\nDELE /important", "/music/a\nRMD /x", std::string("/a\0b", 4),
                               "/music/../etc", "../up", "/music/.."};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_THROW(c.connection.deleteFile(path), RQ::ftp_error_invalid_filename);
    EXPECT_THROW(c.connection.changeDirectory(path), RQ::ftp_error_invalid_filename);
    EXPECT_THROW(c.connection.createDirectories(path), RQ::ftp_error_invalid_filename);
    // Here the second name is the bad one. Both must be checked before RNFR goes out, or the
    // server would be left waiting for an RNTO.
    EXPECT_THROW(c.connection.rename("/ok", path), RQ::ftp_error_invalid_filename);
    EXPECT_THROW(c.connection.statFacts(path), RQ::ftp_error_invalid_filename);
    EXPECT_THROW(c.connection.makeDirectory(path), RQ::ftp_error_invalid_filename);
  }
  // Nothing beyond the login reached the server, so the checks run before the first command of
  // each operation, including the CWD that createDirectories begins with.
  EXPECT_EQ(AfterLogin(server), Lines{});
  // The connection is still good.
  c.connection.deleteFile("/music/a..b/.../c");
  // Two dots within a name, or a component of three dots, are ordinary names. Only a component
  // that is exactly ".." is refused, so a plain search for ".." would be too strict.
  EXPECT_EQ(AfterLogin(server), (Lines{"DELE /music/a..b/.../c"}));
}

TEST(FtpListOperations, MlsdListingPassesDamagedLinesOver) {
  ScopedTimeZone utc(ScopedTimeZone::UTC);
  FakeFtpServer server;
  server.On("MLSD", [](const std::string&) {
    return Reply::Data(
        "type=cdir;modify=20240101000000; /music\r\n"
        "type=pdir;modify=20240101000000; /\r\n"
        "type=file;size=12;modify=20240131235959.123; song one.mp3\r\n"
        "this line is garbage\r\n"
        "type=file;size=12x; bad size\r\n"
        "type=file;size=99999999999999999999; too big\r\n"
        "type=file;size=1;modify=2024; bad time\r\n"
        "\r\n"
        "type=dir;size=4096;modify=20230101000000; Album\r\n"
        "type=OS.unix=slink:/x;size=3; link\r\n"
        "type=file;size=5; no newline at the end");
  });
  Connected c(server);
  const std::vector<RQ::ftpFacts> facts = c.connection.listFacts("/music");
  // Of eleven lines five remain: cdir, pdir, the song, Album and the link. Dropped are the line
  // without facts, the size with a letter, the size beyond 64 bits, the short time, the blank line
  // and the last line, which has no line end and may have been cut off.
  ASSERT_EQ(facts.size(), 5u);
  EXPECT_EQ(facts[0].type, "cdir");
  EXPECT_EQ(facts[2].name, "song one.mp3");
  EXPECT_EQ(facts[3].name, "Album");
  EXPECT_EQ(facts[4].name, "link");

  // listDirectory keeps entries of type file and dir. The folder itself, its parent and the link,
  // which listFacts still returned, are left out.
  const auto entries = c.connection.listDirectory("/music");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "song one.mp3");
  EXPECT_FALSE(entries[0].second.isDirectory);
  EXPECT_EQ(entries[0].second.size, 12u);
  EXPECT_EQ(entries[0].second.writeTime, RQ::unixTimeToFileTime(1706745599));
  EXPECT_EQ(entries[1].first, "Album");
  EXPECT_TRUE(entries[1].second.isDirectory);
  // Each of the two listings first changes into the folder.
  EXPECT_EQ(server.CommandsOf("CWD"), (Lines{"CWD /music", "CWD /music"}));
  EXPECT_TRUE(server.CommandsOf("LIST").empty());
}

TEST(FtpListOperations, ListFallsBackToLongListings) {
  const std::string listing =
      "total 12\r\n"
      "drwxr-xr-x   2 user  group  4096 Mar  5 12:30 .\r\n"
      "drwxr-xr-x   2 user  group  4096 Mar  5 12:30 ..\r\n"
      "-rw-r--r--   1 user  group  5242880 Jan 15  2019 song.flac\r\n"
      "lrwxrwxrwx   1 user  group  1 Mar 5 12:30 a -> b\r\n"
      "\x01\x02 damaged \xff\r\n"
      "01-31-24  11:59PM       <DIR>          Folder Name\r\n";
  // Both ways into LIST must give the same result: a server that never named MLST, and one that
  // named it but refuses MLSD.
  for (const bool mlst : {false, true}) {
    SCOPED_TRACE(mlst);
    FakeFtpServer server(mlst);
    server.On("LIST", [listing](const std::string&) { return Reply::Data(listing); });
    // A server that announced MLST but refuses MLSD is listed with LIST for that call.
    if (mlst) server.On("MLSD", [](const std::string&) { return Reply::Line("500 MLSD not understood"); });
    Connected c(server);
    const auto entries = c.connection.listDirectory("/music");
    // Seven lines give four entries: the total, the link and the damaged line are passed over.
    // Unix and DOS styles are recognised line by line, so they may be mixed in one listing. Unlike
    // the MLSD entries for the folder and its parent, "." and ".." stay in, and callers must
    // expect them.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, ".");
    EXPECT_EQ(entries[1].first, "..");
    EXPECT_EQ(entries[2].first, "song.flac");
    EXPECT_EQ(entries[2].second.size, 5242880u);
    EXPECT_EQ(entries[3].first, "Folder Name");
    EXPECT_TRUE(entries[3].second.isDirectory);
    // The refused MLSD is tried once; a server without MLST is never asked.
    EXPECT_EQ(server.CommandsOf("MLSD").size(), mlst ? 1u : 0u);
  }
}

TEST(FtpListOperations, ListingsAreCapped) {
  {
    FakeFtpServer server;
    server.On("MLSD", [](const std::string&) {
      std::string many;
      // The loop includes its bound and so makes 200001 lines. Each is a valid entry, an empty
      // fact list followed by a blank and the name, so it is the length of the listing that fails
      // and not its syntax.
      for (int i = 0; i <= 200000; ++i) many += " n\r\n";
      return Reply::Data(many);
    });
    Connected c(server);
    try {
      c.connection.listFacts("/");
      ADD_FAILURE() << "no error";
    } catch (const RQ::invalid_input& e) {
      EXPECT_STREQ(e.what(), "FTP listing too long");
    }
  }
  {
    FakeFtpServer server;
    // With the leading blank this line has 1025 characters before its CR LF and is refused. The
    // case below has 1024 and passes, which fixes the limit from both sides. An overlong line
    // fails the whole listing instead of being passed over like a damaged one.
    server.On("MLSD", [](const std::string&) { return Reply::Data(" " + std::string(1024, 'n') + "\r\n"); });
    Connected c(server);
    EXPECT_THROW(c.connection.listFacts("/"), RQ::invalid_input);
  }
  {
    FakeFtpServer server;
    server.On("MLSD", [](const std::string&) { return Reply::Data(" " + std::string(1023, 'n') + "\r\n"); });
    Connected c(server);
    EXPECT_EQ(c.connection.listFacts("/").at(0).name.size(), 1023u);
  }
}

TEST(FtpListOperations, LegacyServersListInWindows1252) {
  FakeFtpServer server(false, false);
  // The byte E9 is é in Windows-1252 and not valid UTF-8 on its own here. The client hands names
  // out in UTF-8, where the same letter is C3 A9.
  server.On("LIST", [](const std::string&) { return Reply::Data("-rw-r--r-- 1 u g 3 Jan 1 2020 caf\xe9.mp3\r\n"); });
  Connected c(server);
  const auto entries = c.connection.listDirectory("/");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "caf\xc3\xa9.mp3");
}

TEST(FtpListOperations, StatusOfOnePath) {
  FakeFtpServer server;
  server.On("MLST", [](const std::string& path) {
    if (path == "/music/a.mp3") return Reply{"250-Listing\r\n type=file;size=42; /music/a.mp3\r\n250 End\r\n"};
    if (path == "/music") return Reply{"250-Listing\r\n type=dir; /music\r\n250 End\r\n"};
    // A link is neither file nor folder, so stat throws instead of picking one of them.
    if (path == "/music/l") return Reply{"250-Listing\r\n type=OS.unix=slink; /music/l\r\n250 End\r\n"};
    // A status reply must describe exactly one entry; two are treated as if the path had not been
    // found.
    if (path == "/two") return Reply{"250-Listing\r\n type=file; a\r\n type=file; b\r\n250 End\r\n"};
    // Without the blank and the name after the facts the line cannot be parsed. In a listing it
    // would be skipped, but here it is the whole answer, so it is an error.
    if (path == "/bad") return Reply{"250-Listing\r\n type=file\r\n250 End\r\n"};
    return Reply::Line("550 No such file");
  });
  Connected c(server);
  const RQ::fileInfo file = c.connection.stat("/music/a.mp3");
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.size, 42u);
  EXPECT_TRUE(c.connection.stat("/music").isDirectory);
  EXPECT_TRUE(c.connection.isFile("/music/a.mp3"));
  EXPECT_FALSE(c.connection.isDirectory("/music/a.mp3"));
  EXPECT_TRUE(c.connection.isDirectory("/music"));
  // A missing path answers both questions with false, while stat throws for it.
  EXPECT_FALSE(c.connection.isFile("/missing"));
  EXPECT_FALSE(c.connection.isDirectory("/missing"));
  EXPECT_THROW(c.connection.stat("/missing"), RQ::file_not_found);
  EXPECT_THROW(c.connection.stat("/two"), RQ::file_not_found);
  EXPECT_THROW(c.connection.stat("/bad"), RQ::invalid_input);
  try {
    c.connection.stat("/music/l");
    ADD_FAILURE() << "no error";
  } catch (const RQ::ftp_error& e) {
    EXPECT_STREQ(e.what(), "FTP: Unexpected file stats");
  }
  const size_t before = server.Commands().size();
  EXPECT_TRUE(c.connection.stat("/").isDirectory);
  // The root has no parent to be listed in and must be a folder, so stat answers for it without
  // sending a command.
  EXPECT_EQ(server.Commands().size(), before);
}

TEST(FtpListOperations, StatusThroughTheParentsListing) {
  FakeFtpServer server(false);
  server.On("CWD", FoldersExist({"/", "/music"}));
  server.On("LIST", [](const std::string&) {
    return Reply::Data(
        "total 2\r\n"
        "-rw-r--r-- 1 u g 42 Jan 1 2020 a.mp3\r\n"
        "drwxr-xr-x 2 u g 4096 Jan 1 2020 sub dir\r\n"
        "lrwxrwxrwx 1 u g 4 Jan 1 2020 l -> a.mp3\r\n");
  });
  Connected c(server);
  // Without MLST the client changes into the parent, lists it and looks for the last component:
  // for /music/a.mp3 that is CWD /music and the entry a.mp3.
  EXPECT_EQ(c.connection.stat("/music/a.mp3").size, 42u);
  EXPECT_TRUE(c.connection.stat("/music/sub dir").isDirectory);
  // statFacts describes the link and its target, whereas stat refuses it because it is neither
  // file nor folder.
  EXPECT_EQ(c.connection.statFacts("/music/l").linkTarget, "a.mp3");
  EXPECT_THROW(c.connection.stat("/music/l"), RQ::ftp_error);
  // Names are compared with their case, so A.MP3 does not find a.mp3.
  EXPECT_THROW(c.connection.stat("/music/A.MP3"), RQ::file_not_found);
  EXPECT_THROW(c.connection.stat("/nothing/a.mp3"), RQ::file_not_found);
  // The path has no last component to look for in a parent's listing.
  EXPECT_THROW(c.connection.statFacts("//"), RQ::invalid_input);
  EXPECT_EQ(server.CommandsOf("CWD").front(), "CWD /music");
}

// The removal of a tree must stay inside it, whatever names the server lists.
TEST(FtpListOperations, RecursiveRemovalStaysInsideTheTree) {
  FakeFtpServer server(false);
  server.On("LIST", [](const std::string&) { return Reply::Line("550 unused"); });
  std::string cwd;
  server.On("CWD", [&cwd](const std::string& path) {
    // LIST is sent without the path, so the handler below has to remember the last folder entered
    // to know which content to give.
    cwd = path;
    return Reply::Line("250 ok");
  });
  server.On("LIST", [&cwd](const std::string&) {
    if (cwd == "/t")
      return Reply::Data(
          "drwxr-xr-x 2 u g 4096 Jan 1 2020 .\r\n"
          "drwxr-xr-x 2 u g 4096 Jan 1 2020 ..\r\n"
          "-rw-r--r-- 1 u g 1 Jan 1 2020 f1\r\n"
          "drwxr-xr-x 2 u g 4096 Jan 1 2020 sub\r\n"
          "lrwxrwxrwx 1 u g 4 Jan 1 2020 l -> /etc\r\n"
          "drwxr-xr-x 2 u g 4096 Jan 1 2020 x/../../y\r\n");
    return Reply::Data("-rw-r--r-- 1 u g 1 Jan 1 2020 f2\r\n");
  });
  server.On("DELE", [](const std::string&) { return Reply::Line("250 deleted"); });
  server.On("RMD", [](const std::string&) { return Reply::Line("250 removed"); });
  Connected c(server);
  c.connection.removeDirectoryRecursive("/t");
  // The names "." and ".." would lead back to the folder or out of it, and "x/../../y" under /t
  // would mean /y, so all three are skipped. The link is neither followed nor deleted.
  EXPECT_EQ(server.CommandsOf("DELE"), (Lines{"DELE /t/f1", "DELE /t/sub/f2"}));
  // A folder is removed after its content, so /t/sub comes before /t.
  EXPECT_EQ(server.CommandsOf("RMD"), (Lines{"RMD /t/sub", "RMD /t"}));
}

TEST(FtpListOperations, RecursiveRemovalOfAnEndlessTreeStops) {
  FakeFtpServer server;
  // Whatever folder is entered, it lists another one, so the descent would never end by itself and
  // the client has to limit it.
  server.On("MLSD", [](const std::string&) { return Reply::Data("type=dir; deeper\r\n"); });
  Connected c(server);
  EXPECT_THROW(c.connection.removeDirectoryRecursive("/t"), RQ::ftp_error);
  // Removal begins at the deepest folder, which is never reached; the error therefore comes before
  // any RMD has been sent.
  EXPECT_TRUE(server.CommandsOf("RMD").empty());
}

}  // namespace
