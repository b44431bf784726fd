#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DestinationFixture.h"
#include "DestinationTestEnv.h"
#include "fixtures/ScratchFolder.h"
#include "fixtures/SuiteCertificates.h"
#include "foundation/containers/XList.h"
#include "foundation/containers/XObjSimpleArray.h"
#include "foundation/text/XNativePath.h"
#include "rq/FtpTestServers.h"
#include "rq/aborter.h"
#include "sync/destinations/clFileAccessFTP.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;
using ftptest::PyFtpServer;

namespace {

class FileAccessFtpTest : public SuiteCertificates<DestinationFixture> {
protected:
  FileAccessFtpTest() : SuiteCertificates(L"555", L"5") {
    settings.SetTag(L"FTP_Host", L"127.0.0.1");
    settings.SetTag(L"FTP_User", L"u");
    settings.SetTag(L"FTP_Password", L"p");
    settings.SetTag(L"FTP_Path", L"/music");
  }

  // A server, plain or offering TLS with a self-signed certificate the settings pin.
  std::unique_ptr<PyFtpServer> StartServer(bool tls) {
    std::unique_ptr<PyFtpServer> server;
    if (tls) {
      server = std::make_unique<PyFtpServer>(std::vector<std::string>{
          "--tls", s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey()});
      const std::string pin = TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate());
      settings.SetTag(L"FTP_CertSHA256", DestinationTestEnv::W(pin).p);
    } else {
      server = std::make_unique<PyFtpServer>();
    }
    settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server->PortText()).p);
    return server;
  }

  bool Store(clFileAccessCommon& dest, const Track& t, int64_t* added = nullptr, bool* stop = nullptr,
             const wchar_t* naming = L"[artist]/[album]/[title]") {
    STCopyFileShared transfer;
    int64_t scratchAdded = 0;
    bool scratchStop = false;
    const bool ok = StoreTrack(dest, t, naming, 0, transfer, added ? added : &scratchAdded, stop ? stop : &scratchStop);
    if (ok) EXPECT_EQ(transfer.TotalBytes, static_cast<int64_t>(t.bytes));
    return ok;
  }

  // One run in the engine's order of calls; answers the number of files stored.
  int Run(clFileAccessCommon& dest, const std::vector<Track>& present) {
    EXPECT_TRUE(OpenDestination(dest));
    EXPECT_EQ(dest.GetFreeSpace(), -1);
    XObjSimpleArray<int64_t> keep;
    for (const Track& t : present) *keep.AddNew() = t.hash;
    // "DelMissingFiles" "1": the main folder too.
    EXPECT_TRUE(dest.DeleteMissingFiles(0, keep, true));
    std::vector<STFileCheck> checks(present.size());
    XList items;
    for (size_t i = 0; i < present.size(); ++i) {
      checks[i].SourceHash = present[i].hash;
      checks[i].SourceModified = 1000 + present[i].hash;
      checks[i].VerifySize = true;
      items.Add(&checks[i]);
    }
    EXPECT_TRUE(dest.CheckFiles(items));
    int stored = 0;
    for (size_t i = 0; i < present.size(); ++i) {
      if (!checks[i].NeedsSync) continue;
      int64_t added = 0;
      bool stop = true;
      EXPECT_TRUE(Store(dest, present[i], &added, &stop));
      EXPECT_FALSE(stop);
      EXPECT_EQ(added, static_cast<int64_t>(present[i].bytes));
      ++stored;
    }
    EXPECT_TRUE(dest.FinishRun());
    EXPECT_FALSE(dest.WantsAnotherRun());
    dest.EndRun(true);
    return stored;
  }
};

// One sync of "Type" 5 over three runs through one back end (its connection kept between
// runs), plain and over TLS.
class FileAccessFtpRunTest : public FileAccessFtpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileAccessFtpRunTest, ARunStoresEachFileOnceAndDeletesWhatLostItsSource) {
  {
    const bool tls = GetParam();
    const std::vector<Track> tracks = {{"a.flac", "Mara", "Harbour", "Tide", 11, 1000},
                                       {"b.flac", "Mara", "Harbour", "Storm", 12, 200000},
                                       {"sub/c.mp3", "Jon", "Solo", "One", 13, 300}};
    for (const Track& t : tracks) MakeSource(t);
    std::unique_ptr<PyFtpServer> server = StartServer(tls);
    const size_t logBefore = 0;
    std::unique_ptr<clFileAccessCommon> dest(clFileAccessFactory::Create(5));
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(dest->GetCapabilities(), 17);
    auto& ftp = static_cast<clFileAccessFTP&>(*dest);

    EXPECT_EQ(Run(*dest, tracks), 3);
    std::string log = env.LogText().substr(logBefore);
    EXPECT_EQ(Count(log, "  Storing "), 3u);
    EXPECT_NE(log.find("  Storing /music/Mara/Harbour/Tide.flac\n"), std::string::npos);
    EXPECT_NE(log.find("  Storing /music/Jon/Solo/One.mp3\n"), std::string::npos);
    const std::string music = server->Root() + "/music";
    for (const Track& t : tracks) {
      const std::string stored = music + "/" + t.artist + "/" + t.album + "/" + t.title +
                                 fs::path(t.file).extension().string();
      EXPECT_EQ(DestinationTestEnv::ReadText(stored), Pattern(t.bytes, static_cast<char>(t.hash))) << stored;
    }
    // Written under a name of their own and renamed into place; nothing of that is left.
    EXPECT_EQ(Listing(music + "/Mara/Harbour"), (std::vector<std::string>{"Storm.flac", "Tide.flac"}));
    EXPECT_EQ(server->Count("RNTO /music/Mara/Harbour/Storm.flac"), 1);
    EXPECT_EQ(DestinationTestEnv::FileSize(env.Profile("FileList-555.fl")), 3u * 44u);
    EXPECT_EQ(ftp.TlsActive(), tls);
    EXPECT_EQ(ftp.TlsRequired(), tls);
    EXPECT_EQ(server->Count("AUTH TLS") >= 1, true);

    // The second run lists each folder once and stores nothing.
    const int listingsBefore = server->Count("MLSD") + server->Count("LIST");
    EXPECT_EQ(Run(*dest, tracks), 0);
    EXPECT_EQ(Count(env.LogText().substr(logBefore), "  Storing "), 3u);
    EXPECT_LE(server->Count("MLSD") + server->Count("LIST") - listingsBefore, 3);
    if (tls) EXPECT_EQ(DestinationTestEnv::N(settings.GetTag(L"FTP_TLS")), "1");

    fs::remove(library + "/sub/c.mp3");
    EXPECT_EQ(Run(*dest, {tracks[0], tracks[1]}), 0);
    log = env.LogText().substr(logBefore);
    EXPECT_NE(log.find(" Deleting: Jon/Solo/One.mp3\n"), std::string::npos);
    // The emptied album and artist folders go; "FTP_Path" stays.
    EXPECT_EQ(Listing(music), (std::vector<std::string>{"Mara"}));
    EXPECT_EQ(DestinationTestEnv::FileSize(env.Profile("FileList-555.fl")), 4u * 44u);
    // The password travels only in the login command.
    EXPECT_EQ(log.find(":p@"), std::string::npos);
    EXPECT_EQ(Count(log, "PASS"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FileAccessFtpRunTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

TEST_F(FileAccessFtpTest, TagValuesNeverLeadOutOfTheFtpPath) {
  std::unique_ptr<PyFtpServer> server = StartServer(false);
  const Track t{"a.flac", "Mara", "../../outside", "..", 21, 500};
  MakeSource(t);
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, t));
  // A template may spell out ".." itself; it is dropped as well.
  ASSERT_TRUE(Store(dest, Track{"a.flac", "x", "y", "Deep", 22, 500}, nullptr, nullptr, L"../../[title]"));
  EXPECT_EQ(Listing(server->Root()), (std::vector<std::string>{"music"}));
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(server->Root() + "/music"))
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_EQ(DestinationTestEnv::ReadText(entry.path().string()).size(), 500u);
    }
  EXPECT_EQ(files, 2u);
  EXPECT_TRUE(fs::exists(server->Root() + "/music/Deep.flac"));

  // Names coming back from the device-name store are cleaned the same way.
  DestinationTestEnv::WriteText(server->Root() + "/victim.txt", "keep me");
  EXPECT_FALSE(dest.DeleteFile(L"../victim.txt"));
  EXPECT_FALSE(dest.DeleteFile(L"../../music/../victim.txt"));
  EXPECT_EQ(DestinationTestEnv::ReadText(server->Root() + "/victim.txt"), "keep me");
  int64_t size = 0;
  EXPECT_FALSE(dest.GetFileInfo(L"../victim.txt", &size));
}

TEST_F(FileAccessFtpTest, RemotePathsJoinTheFtpPathAndTheCleanedName) {
  std::unique_ptr<PyFtpServer> server = StartServer(false);
  struct Case {
    const wchar_t* base;
    const wchar_t* name;
    const char* remote;
  };
  for (const Case& c : {Case{L"/music", L"/A/B.mp3", "/music/A/B.mp3"}, Case{L"/music/", L"A/B.mp3", "/music/A/B.mp3"},
                        Case{L"", L"A/B.mp3", "/A/B.mp3"}, Case{L"/", L"A/B.mp3", "/A/B.mp3"},
                        Case{L"/music", L"a/../../b/./c.mp3", "/music/a/b/c.mp3"}, Case{L"/m", L"..", "/m/"},
                        // A library name's own bytes go as they are, also where they are
                        // not UTF-8; characters with no byte form go as U+FFFD, never as
                        // the bytes of a lone surrogate.
                        Case{L"/music", L"D\xDCFF/\x039A.flac", "/music/D\xFF/\xCE\x9A.flac"},
                        Case{L"/music\xDCFF", L"a.flac", "/music\xFF/a.flac"},
                        Case{L"/music", L"x\xD800y\xDC7Fz.flac", "/music/x\xEF\xBF\xBDy\xEF\xBF\xBDz.flac"}}) {
    settings.SetTag(L"FTP_Path", c.base);
    clFileAccessFTP dest;
    ASSERT_TRUE(dest.Open(settings, env.Log()));
    EXPECT_EQ(dest.MakeRemotePath(c.name), c.remote);
  }
}

TEST_F(FileAccessFtpTest, DeletingTheLastFileKeepsTheFtpPath) {
  std::unique_ptr<PyFtpServer> server = StartServer(false);
  const Track t{"x.mp3", "A", "B", "x", 31, 700};
  MakeSource(t);
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, t));
  ASSERT_TRUE(fs::exists(server->Root() + "/music/A/B/x.mp3"));
  EXPECT_TRUE(dest.DeleteFile(L"A/B/x.mp3"));
  EXPECT_FALSE(fs::exists(server->Root() + "/music/A"));
  EXPECT_TRUE(fs::is_directory(server->Root() + "/music"));
  EXPECT_EQ(server->Count("RMD /music"), 2);  // B, then A
  // The root of the server is never a candidate either.
  settings.SetTag(L"FTP_Path", L"");
  clFileAccessFTP top;
  ASSERT_TRUE(OpenDestination(top));
  ASSERT_TRUE(Store(top, Track{"x.mp3", "A", "B", "x", 31, 700}, nullptr, nullptr, L"[title]"));
  EXPECT_TRUE(top.DeleteFile(L"x.mp3"));
  EXPECT_FALSE(fs::exists(server->Root() + "/x.mp3"));
}

// Album art and companion files go beside the track where nothing lies under their names;
// a file found there (the user's own, of another size) is never written over.
TEST_F(FileAccessFtpTest, ArtAndCompanionFilesGoOnlyWhereNothingIs) {
  std::unique_ptr<PyFtpServer> server = StartServer(false);
  const Track first{"a.flac", "A", "B", "x", 41, 700};
  const Track second{"b.flac", "C", "D", "y", 42, 700};
  MakeSource(first);
  MakeSource(second);
  DestinationTestEnv::WriteText(library + "/a.cue", "FILE a.flac WAVE");
  fs::create_directories(server->Root() + "/music/C/D");
  DestinationTestEnv::WriteText(server->Root() + "/music/C/D/folder.jpg", "my own cover");
  DestinationTestEnv::WriteText(server->Root() + "/music/C/D/a.cue", "my own sheet");
  const std::string art(400, 'j');
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  for (const Track* t : {&first, &second}) {
    STCopyFileShared transfer;
    transfer.AlbumArt.WriteAt(0, reinterpret_cast<const uint8_t*>(art.data()), art.size());
    transfer.AdditionalFiles.Add(DestinationTestEnv::W(library + "/a.cue"));
    int64_t added = 0;
    bool stop = false;
    ASSERT_TRUE(StoreTrack(dest, *t, L"[artist]/[album]/[title]", 0, transfer, &added, &stop)) << env.LogText();
  }
  EXPECT_EQ(DestinationTestEnv::ReadText(server->Root() + "/music/A/B/folder.jpg"), art);
  EXPECT_EQ(DestinationTestEnv::ReadText(server->Root() + "/music/A/B/a.cue"), "FILE a.flac WAVE");
  EXPECT_EQ(DestinationTestEnv::ReadText(server->Root() + "/music/C/D/folder.jpg"), "my own cover");
  EXPECT_EQ(DestinationTestEnv::ReadText(server->Root() + "/music/C/D/a.cue"), "my own sheet");
  const std::string log = env.LogText();
  EXPECT_NE(log.find("    Not storing folder.jpg: a file this sync has no record of is there, and is kept"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("C/D/a.cue: a file this sync has no record of is there, and is kept"),
            std::string::npos)
      << log;
}

TEST_F(FileAccessFtpTest, AServerThatStopsOfferingTlsIsRefusedBeforeThePassword) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 41, 900};
  MakeSource(t);
  clFileAccessFTP dest;
  {
    std::unique_ptr<PyFtpServer> secure = StartServer(true);
    ASSERT_TRUE(OpenDestination(dest));
    ASSERT_TRUE(Store(dest, t));
    EXPECT_TRUE(dest.TlsActive());
    dest.EndRun(true);
  }
  EXPECT_EQ(DestinationTestEnv::N(settings.GetTag(L"FTP_TLS")), "1");
  // The same server comes back without TLS: the run's test of the destination fails
  // before the password goes out.
  std::unique_ptr<PyFtpServer> plain = StartServer(false);
  EXPECT_FALSE(OpenDestination(dest));
  const std::string message = DestinationTestEnv::N(XStr(clFileAccessFTP::TlsWithdrawnText()));
  EXPECT_EQ(DestinationTestEnv::N(dest.OpenFailure()), message);
  int64_t size = 0;
  EXPECT_FALSE(dest.GetFileInfo(L"Mara/Harbour/Tide.flac", &size));
  bool stop = false;
  EXPECT_FALSE(Store(dest, t, nullptr, &stop));
  EXPECT_TRUE(stop);
  EXPECT_EQ(Count(env.LogText(), message + "\n"), 1u);
  EXPECT_EQ(plain->Count("AUTH TLS"), 1);
  EXPECT_EQ(plain->Count("USER"), 0);
  EXPECT_EQ(plain->Count("PASS"), 0);

  // A new back end for the same sync knows it from the settings.
  clFileAccessFTP fresh;
  EXPECT_FALSE(OpenDestination(fresh));
  EXPECT_TRUE(fresh.TlsRequired());
  EXPECT_FALSE(Store(fresh, t, nullptr, &stop));
  EXPECT_TRUE(stop);
  EXPECT_EQ(plain->Count("PASS"), 0);
  EXPECT_TRUE(Listing(plain->Root()).empty());
}

// A server that takes AUTH TLS offers TLS even when its certificate is refused before the
// login: a plain server met later never gets USER or PASS, in this back end or a new one.
TEST_F(FileAccessFtpTest, AServerSeenOfferingTlsIsRememberedWhenItsCertificateIsRefused) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 43, 900};
  MakeSource(t);
  clFileAccessFTP dest;
  {
    std::unique_ptr<PyFtpServer> secure = StartServer(true);
    settings.SetTag(L"FTP_CertSHA256", L"");
    EXPECT_FALSE(OpenDestination(dest));
    EXPECT_EQ(DestinationTestEnv::N(dest.OpenFailure()).rfind("FTP login failed: the certificate of 127.0.0.1:", 0), 0u);
    EXPECT_EQ(secure->Count("AUTH TLS"), 1);
    EXPECT_EQ(secure->Count("USER"), 0);
    EXPECT_EQ(secure->Count("PASS"), 0);
  }
  EXPECT_EQ(DestinationTestEnv::N(settings.GetTag(L"FTP_TLS")), "1");
  EXPECT_TRUE(dest.TlsRequired());
  std::unique_ptr<PyFtpServer> plain = StartServer(false);
  const std::string message = DestinationTestEnv::N(XStr(clFileAccessFTP::TlsWithdrawnText()));
  EXPECT_FALSE(OpenDestination(dest));
  EXPECT_EQ(DestinationTestEnv::N(dest.OpenFailure()), message);
  clFileAccessFTP fresh;
  EXPECT_FALSE(OpenDestination(fresh));
  EXPECT_EQ(DestinationTestEnv::N(fresh.OpenFailure()), message);
  bool stop = false;
  EXPECT_FALSE(Store(fresh, t, nullptr, &stop));
  EXPECT_TRUE(stop);
  EXPECT_EQ(plain->Count("USER"), 0);
  EXPECT_EQ(plain->Count("PASS"), 0);
  EXPECT_TRUE(Listing(plain->Root()).empty());
}

// The run's test of the destination logs in once; a refused login, a certificate that
// does not verify or a server that is not there fails it with the reason, and nothing
// is tried again in that run.
TEST_F(FileAccessFtpTest, AFailedLoginEndsTheRunWithTheServersReason) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 71, 900};
  MakeSource(t);
  struct Case {
    const char* what;
    std::function<std::unique_ptr<PyFtpServer>()> start;
    std::string reason;  // the beginning of the line
  };
  const std::vector<Case> cases = {
      {"wrong password",
       [&] {
         settings.SetTag(L"FTP_Password", L"wrong");
         return StartServer(false);
       },
       "FTP login failed: 530 Authentication failed"},
      {"certificate not pinned",
       [&] {
         auto server = StartServer(true);
         settings.SetTag(L"FTP_CertSHA256", L"");
         return server;
       },
       "FTP login failed: the certificate of 127.0.0.1:"},
      {"nobody listening",
       [&] {
         int port = 0;
         const int fd = ftptest::ListenLoopback(port);
         ::close(fd);
         settings.SetTag(L"FTP_Port", DestinationTestEnv::W(std::to_string(port)).p);
         return std::unique_ptr<PyFtpServer>();
       },
       "Unable to reach the FTP server 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    settings.SetTag(L"FTP_Password", L"p");
    settings.SetTag(L"FTP_TLS", L"");
    settings.SetTag(L"FTP_CertSHA256", L"");
    std::unique_ptr<PyFtpServer> server = c.start();
    const size_t logBefore = env.LogText().size();
    clFileAccessFTP dest;
    EXPECT_FALSE(OpenDestination(dest)) << c.what;
    const std::string reason = DestinationTestEnv::N(dest.OpenFailure());
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
    EXPECT_EQ(DestinationTestEnv::N(dest.StopReason()), reason);
    bool stop = false;
    EXPECT_FALSE(Store(dest, t, nullptr, &stop)) << c.what;
    EXPECT_TRUE(stop) << c.what;
    int64_t size = 0;
    EXPECT_FALSE(dest.GetFileInfo(L"Mara/Harbour/Tide.flac", &size));
    EXPECT_FALSE(dest.DeleteFile(L"Mara/Harbour/Tide.flac"));
    const std::string log = env.LogText().substr(logBefore);
    EXPECT_EQ(Count(log, reason + "\n"), 1u) << c.what << "\n" << log;
    EXPECT_EQ(Count(log, "  Storing"), 0u) << c.what;
    if (server) {
      // One login, and nothing after it.
      EXPECT_LE(server->Count("USER"), 1) << c.what;
      EXPECT_LE(server->Count("PASS"), 1) << c.what;
      EXPECT_EQ(server->Count("STOR") + server->Count("MKD") + server->Count("LIST") + server->Count("MLSD"), 0);
      EXPECT_TRUE(Listing(server->Root()).empty());
    }
  }
}

// A server that lists UTF8 but refuses OPTS UTF8 ON (pyftpdlib) gets UTF-8 names: two
// titles that Windows-1252 would both spell "???" stay two files, a folder of such a
// name is made, and deleting one leaves the other.
TEST_F(FileAccessFtpTest, NamesOutsideWindows1252StayDistinct) {
  std::unique_ptr<PyFtpServer> server = StartServer(false);
  const std::vector<Track> tracks = {{"a.flac", "Μαρία", "Θάλασσα", "Κύμα", 81, 700},
                                     {"b.flac", "Μαρία", "Θάλασσα", "Άνεμος", 82, 800},
                                     {"c.flac", "宇多田", "海", "歌", 83, 900},
                                     {"d.flac", "Zoë", "Café Noël", "Été", 84, 600}};
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  for (const Track& t : tracks) {
    MakeSource(t);
    ASSERT_TRUE(Store(dest, t)) << t.title;
  }
  EXPECT_EQ(server->Count("OPTS UTF8 ON"), 1);
  const std::string music = server->Root() + "/music";
  for (const Track& t : tracks)
    EXPECT_EQ(DestinationTestEnv::ReadText(music + "/" + t.artist + "/" + t.album + "/" + t.title + ".flac"),
              Pattern(t.bytes, static_cast<char>(t.hash)))
        << t.title;
  EXPECT_EQ(Listing(music + "/Μαρία/Θάλασσα"), (std::vector<std::string>{"Άνεμος.flac", "Κύμα.flac"}));
  dest.EndRun(true);

  ASSERT_TRUE(OpenDestination(dest));
  EXPECT_TRUE(dest.DeleteFile(L"Μαρία/Θάλασσα/Κύμα.flac"));
  EXPECT_EQ(Listing(music + "/Μαρία/Θάλασσα"), (std::vector<std::string>{"Άνεμος.flac"}));
}

// Two tracks whose names differ only where one holds a byte that is not UTF-8 (0xE9) and
// the other U+FFFD. A server that reads names as UTF-8 and puts U+FFFD in place of such
// bytes (pyftpdlib) would turn the first name into the second: that track fails, the
// other's file stays whole, deleting the first name never reaches it, and the log tells
// the two names apart. A server that keeps the bytes (vsftpd) stores both.
TEST_F(FileAccessFtpTest, AStandInNameNeverReachesAnotherTracksFile) {
  for (const bool vsftpd : {false, true}) {
    SCOPED_TRACE(vsftpd ? "vsftpd" : "pyftpdlib");
    std::unique_ptr<PyFtpServer> py;
    std::unique_ptr<ftptest::VsftpdServer> vs;
    std::string root;
    if (vsftpd) {
      if (!ftptest::VsftpdServer::Unavailable().empty())
        FAIL() << ftptest::VsftpdServer::Unavailable() << " (scripts/test runs as root)";
      vs = std::make_unique<ftptest::VsftpdServer>(s_certificates->SelfSignedCertificate(),
                                                   s_certificates->SelfSignedKey());
      settings.SetTag(L"FTP_User", DestinationTestEnv::W(ftptest::VsftpdServer::kUser).p);
      settings.SetTag(L"FTP_Password", DestinationTestEnv::W(vs->Password()).p);
      settings.SetTag(L"FTP_Port", DestinationTestEnv::W(vs->PortText()).p);
      settings.SetTag(L"FTP_CertSHA256",
                      DestinationTestEnv::W(TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate())).p);
      root = vs->Root();
    } else {
      py = StartServer(false);
      root = py->Root();
    }
    const Track standIn{"standin.flac", "Mara", "Harbour", "", 91, 700};
    const Track latin{"latin.flac", "Mara", "Harbour", "", 92, 800};
    MakeSource(standIn);
    MakeSource(latin);
    const size_t logStart = env.LogText().size();
    clFileAccessFTP dest;
    ASSERT_TRUE(OpenDestination(dest)) << env.LogText();
    const auto store = [&](const Track& t, const std::string& titleBytes) {
      NTag values;
      values.SetTag(L"artist", L"Mara");
      values.SetTag(L"album", L"Harbour");
      values.SetTag(L"title", XNativePath::Decode(titleBytes).p);
      STCopyFileShared transfer;
      int64_t added = 0;
      bool stop = false;
      const bool ok = dest.StoreFile(0, DestinationTestEnv::W(library + "/" + t.file).p, values,
                                     L"[artist]/[album]/[title]", t.hash, 1000 + t.hash, transfer, &added, &stop);
      EXPECT_FALSE(stop);
      return ok;
    };
    // Either order: the U+FFFD track stored first, or after the other failed.
    ASSERT_TRUE(store(standIn, "Caf\xEF\xBF\xBD"));
    EXPECT_EQ(store(latin, "Caf\xE9"), vsftpd);
    ASSERT_TRUE(store(standIn, "Caf\xEF\xBF\xBD"));
    EXPECT_EQ(store(latin, "Caf\xE9"), vsftpd);
    const std::string album = root + "/music/Mara/Harbour";
    const std::string standInFile = album + "/Caf\xEF\xBF\xBD.flac";
    EXPECT_EQ(DestinationTestEnv::ReadText(standInFile), Pattern(700, 91));
    if (vsftpd) {
      EXPECT_EQ(DestinationTestEnv::ReadText(album + "/Caf\xE9.flac"), Pattern(800, 92));
      EXPECT_EQ(Listing(album), (std::vector<std::string>{"Caf\xE9.flac", "Caf\xEF\xBF\xBD.flac"}));
    } else {
      EXPECT_EQ(Listing(album), (std::vector<std::string>{"Caf\xEF\xBF\xBD.flac"}));
    }
    EXPECT_TRUE(dest.DeleteFile(XNativePath::Decode("Mara/Harbour/Caf\xE9.flac").p));
    EXPECT_EQ(DestinationTestEnv::ReadText(standInFile), Pattern(700, 91));
    EXPECT_EQ(Listing(album), (std::vector<std::string>{"Caf\xEF\xBF\xBD.flac"}));
    int64_t size = 0;
    EXPECT_FALSE(dest.GetFileInfo(XNativePath::Decode("Mara/Harbour/Caf\xE9.flac").p, &size));
    EXPECT_TRUE(dest.GetFileInfo(XNativePath::Decode("Mara/Harbour/Caf\xEF\xBF\xBD.flac").p, &size));
    dest.EndRun(true);
    // The log names the byte as "\xE9" and U+FFFD as itself.
    const std::string log = env.LogText().substr(logStart);
    EXPECT_EQ(Count(log, "  Storing /music/Mara/Harbour/Caf\\xE9.flac\n"), 2u) << log;
    EXPECT_EQ(Count(log, "  Storing /music/Mara/Harbour/Caf\xEF\xBF\xBD.flac\n"), 2u) << log;
    if (!vsftpd) {
      EXPECT_EQ(Count(log, "  Unable to store /music/Mara/Harbour/Caf\\xE9.flac: the server changed the name"), 2u)
          << log;
    }
  }
}

// A refusal whose exception carries no words of the server's (vsftpd's 553 for a folder
// its user cannot write) is logged with the server's reply, for the upload and for the
// later try under the file's own name.
TEST_F(FileAccessFtpTest, AServersRefusalIsLoggedWithItsReply) {
  if (!ftptest::VsftpdServer::Unavailable().empty())
    FAIL() << ftptest::VsftpdServer::Unavailable() << " (scripts/test runs as root)";
  ftptest::VsftpdServer server(s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey());
  settings.SetTag(L"FTP_User", DestinationTestEnv::W(ftptest::VsftpdServer::kUser).p);
  settings.SetTag(L"FTP_Password", DestinationTestEnv::W(server.Password()).p);
  settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
  settings.SetTag(L"FTP_CertSHA256",
                  DestinationTestEnv::W(TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate())).p);
  // The album folder is root's, mode 0755: the server's user cannot write into it.
  const std::string album = server.Root() + "/music/Mara/Harbour";
  std::filesystem::create_directories(album);
  ASSERT_EQ(::chmod(album.c_str(), 0755), 0);
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 111, 900};
  MakeSource(t);
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest)) << env.LogText();
  const size_t logStart = env.LogText().size();
  EXPECT_FALSE(Store(dest, t));
  const std::string log = env.LogText().substr(logStart);
  EXPECT_NE(log.find("  Unable to store /music/Mara/Harbour/Tide.flac: the server refused the file: 553 "),
            std::string::npos)
      << log;
  EXPECT_TRUE(Listing(album).empty());
}

// vsftpd as Debian ships it, but for FTPES: no UTF8 in its feature list (it agrees to
// OPTS UTF8 ON and stores names as bytes), and listings without dot files.
TEST_F(FileAccessFtpTest, VsftpdTakesUtf8NamesAndChecksUploadsWithSize) {
  if (!ftptest::VsftpdServer::Unavailable().empty()) FAIL() << ftptest::VsftpdServer::Unavailable() << " (scripts/test runs as root)";
  ftptest::VsftpdServer server(s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey());
  settings.SetTag(L"FTP_User", DestinationTestEnv::W(ftptest::VsftpdServer::kUser).p);
  settings.SetTag(L"FTP_Password", DestinationTestEnv::W(server.Password()).p);
  settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
  settings.SetTag(L"FTP_CertSHA256",
                  DestinationTestEnv::W(TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate())).p);
  const std::vector<Track> tracks = {{"a.flac", "Μαρία", "Θάλασσα", "Κύμα", 101, 70000},
                                     {"b.flac", "Μαρία", "Θάλασσα", "Άμμο", 102, 800}};
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest)) << env.LogText();
  EXPECT_TRUE(dest.TlsActive());
  for (const Track& t : tracks) {
    MakeSource(t);
    ASSERT_TRUE(Store(dest, t)) << env.LogText();
  }
  const std::string album = server.Root() + "/music/Μαρία/Θάλασσα";
  EXPECT_EQ(Listing(album), (std::vector<std::string>{"Άμμο.flac", "Κύμα.flac"}));
  for (const Track& t : tracks)
    EXPECT_EQ(DestinationTestEnv::ReadText(album + "/" + t.title + ".flac"), Pattern(t.bytes, static_cast<char>(t.hash)));
  int64_t size = 0;
  EXPECT_TRUE(dest.GetFileInfo(L"Μαρία/Θάλασσα/Κύμα.flac", &size));
  EXPECT_EQ(size, 70000);
}

// A server that neither lists UTF8 nor agrees to it reads Windows-1252: a name with
// characters it lacks fails with a line that says so, before any command carries it,
// and the connection goes on serving the names it can take.
TEST_F(FileAccessFtpTest, ANameTheServersCharacterSetLacksFailsClearly) {
  ftptest::FakeFtpServer server("220 hi\r\n", [](const std::string& command, ftptest::FakeFtpServer&) -> std::string {
    if (command.rfind("USER ", 0) == 0) return "331 Password required\r\n";
    if (command.rfind("PASS", 0) == 0) return "230 Logged in\r\n";
    if (command == "FEAT") return "211-Features:\r\n SIZE\r\n211 End\r\n";
    if (command == "OPTS UTF8 ON") return "502 Not implemented\r\n";
    if (command.rfind("CWD ", 0) == 0) return "550 No such folder\r\n";
    if (command == "TYPE I") return "200 Type set\r\n";
    if (command == "AUTH TLS") return "500 Unknown command\r\n";
    return "502 Not implemented\r\n";
  });
  settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
  const Track greek{"a.flac", "Μαρία", "Θάλασσα", "Κύμα", 91, 100};
  const Track other{"b.flac", "Μαρία", "Θάλασσα", "Άνεμος", 92, 100};
  MakeSource(greek);
  MakeSource(other);
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  for (const Track& t : {greek, other}) {
    bool stop = true;
    EXPECT_FALSE(Store(dest, t, nullptr, &stop));
    EXPECT_FALSE(stop);
  }
  const std::string log = env.LogText();
  EXPECT_EQ(Count(log, "  Unable to store /music/Μαρία/Θάλασσα/Κύμα.flac: The FTP server does not take UTF-8"), 1u)
      << log;
  EXPECT_EQ(Count(log, "  Unable to store /music/Μαρία/Θάλασσα/Άνεμος.flac: The FTP server does not take UTF-8"), 1u);
  // Nothing but the login went out, over the one connection.
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"AUTH TLS", "USER u", "PASS p", "FEAT", "OPTS UTF8 ON", "TYPE I"}));
  EXPECT_EQ(server.Connections(), 1);
}

// A temporary upload file that a dropped connection left is deleted by the next run,
// with the folders only it kept; those of other syncs and other files stay.
TEST_F(FileAccessFtpTest, TemporaryFilesLeftByFailedUploadsAreRemoved) {
  std::unique_ptr<PyFtpServer> server = StartServer(false);
  const std::string music = server->Root() + "/music";
  DestinationTestEnv::WriteText(music + "/A/B/orbisync-555-17-3.part", "half");
  DestinationTestEnv::WriteText(music + "/C/orbisync-555-17-4.part", "half");
  DestinationTestEnv::WriteText(music + "/C/orbisync-777-1-1.part", "another sync's");
  DestinationTestEnv::WriteText(music + "/C/keep.part", "the user's");
  DestinationTestEnv::WriteText(server->Root() + "/orbisync-555-17-5.part", "outside FTP_Path");
  DestinationTestEnv::WriteText(env.Profile("FtpPartial-555.txt"),
                                "/music/A/B/orbisync-555-17-3.part\n/orbisync-555-17-5.part\n/music/x/../../etc\n");
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  EXPECT_FALSE(std::filesystem::exists(music + "/A"));
  EXPECT_TRUE(std::filesystem::exists(server->Root() + "/orbisync-555-17-5.part"));
  EXPECT_TRUE(dest.TemporaryFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(env.Profile("FtpPartial-555.txt")));
  // One that no list names goes when its folder is listed.
  int64_t size = 0;
  EXPECT_FALSE(dest.GetFileInfo(L"C/x.flac", &size));
  EXPECT_EQ(Listing(music + "/C"), (std::vector<std::string>{"keep.part", "orbisync-777-1-1.part"}));
  EXPECT_EQ(dest.ListingCache().at("/music/C").count("orbisync-555-17-4.part"), 0u);
}

// A cancelled upload went to a name of its own: the file stored before stays whole and
// nothing partial is left beside it.
TEST_F(FileAccessFtpTest, ACancelledUploadLeavesTheEarlierFile) {
  std::unique_ptr<PyFtpServer> server = StartServer(false);
  const Track first{"a.flac", "Mara", "Harbour", "Tide", 61, 90000};
  MakeSource(first);
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, first));
  const std::string stored = server->Root() + "/music/Mara/Harbour/Tide.flac";
  ASSERT_EQ(DestinationTestEnv::ReadText(stored), Pattern(90000, 61));

  const Track second{"a.flac", "Mara", "Harbour", "Tide", 61, 120000};
  MakeSource(second);
  RQ::aborter stop;
  stop.setOnce();
  RQ::aborter* before = RQ::setCurrentAborter(&stop);
  const bool ok = Store(dest, second);
  RQ::setCurrentAborter(before);
  EXPECT_FALSE(ok);
  EXPECT_EQ(DestinationTestEnv::ReadText(stored), Pattern(90000, 61));
  EXPECT_EQ(Listing(server->Root() + "/music/Mara/Harbour"), (std::vector<std::string>{"Tide.flac"}));
  EXPECT_NE(env.LogText().find("  Unable to store /music/Mara/Harbour/Tide.flac\n"), std::string::npos);
}

// A server that keeps fewer bytes than it was sent, or says so when asked for the size,
// or that ends the upload part way: the store fails with the reason, is not recorded as
// stored, and right after it (not only after a later run's clean-up) the server holds
// nothing of it, neither under the file's name nor under the upload's own.
TEST_F(FileAccessFtpTest, AnUploadTheServerDidNotKeepWholeFailsAndLeavesNothing) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    const char* cause;  // "" when it depends on how far the sender got
  } cases[] = {
      {"stores fewer bytes", {"--short-store", "100"}, "the server holds 399900 of its 400000 bytes"},
      {"answers SIZE with less", {"--short-size", "1"}, "the server holds 399999 of its 400000 bytes"},
      {"ends the upload part way", {"--fail-store-after", "65536"}, ""},
  };
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 111, 400000};
  MakeSource(t);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PyFtpServer server(c.options);
    settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
    const size_t logBefore = env.LogText().size();
    clFileAccessFTP dest;
    ASSERT_TRUE(OpenDestination(dest));
    int64_t added = -1;
    bool stop = true;
    EXPECT_FALSE(Store(dest, t, &added, &stop));
    EXPECT_EQ(added, 0);
    EXPECT_FALSE(stop);  // the next file may still be taken
    const std::string log = env.LogText().substr(logBefore);
    const std::string line = std::string("  Unable to store /music/Mara/Harbour/Tide.flac: ") + c.cause;
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(server.Count("STOR"), 1) << "the upload was not tried";
    // Nothing under any name, before any later run could clean up.
    EXPECT_EQ(Listing(server.Root() + "/music/Mara/Harbour"), std::vector<std::string>{});
    EXPECT_TRUE(dest.TemporaryFiles().empty());
    int64_t size = 0;
    EXPECT_FALSE(dest.GetFileInfo(L"Mara/Harbour/Tide.flac", &size));
    dest.EndRun(false);
  }
}

// A server killed part way through an upload, while the data still flows or once all of
// it arrived and before the server answered: the store fails as a lost connection, not
// as something the server said, and the file is not recorded as stored.
TEST_F(FileAccessFtpTest, AServerKilledPartWayThroughAnUploadLosesTheConnection) {
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 112, 400000};
  MakeSource(t);
  for (const char* after : {"65536", "400000"}) {
    SCOPED_TRACE(after);
    PyFtpServer server({"--die-store-after", after});
    settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
    const size_t logBefore = env.LogText().size();
    clFileAccessFTP dest;
    ASSERT_TRUE(OpenDestination(dest));
    int64_t added = -1;
    bool stop = false;
    EXPECT_FALSE(Store(dest, t, &added, &stop));
    EXPECT_EQ(added, 0);
    const std::string log = env.LogText().substr(logBefore);
    EXPECT_NE(log.find("  Unable to store /music/Mara/Harbour/Tide.flac: the connection to the server was lost\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("invalid input"), std::string::npos) << log;
    int64_t size = 0;
    EXPECT_FALSE(dest.GetFileInfo(L"Mara/Harbour/Tide.flac", &size));
    dest.EndRun(false);
  }
}

// A folder whose name is not UTF-8 ("Dir" and the byte 0xFF): a server that keeps names
// as bytes makes it and takes the file into it under those bytes. One that reads names
// as UTF-8 makes it under a stand-in and answers MKD as if all were well; its listing
// shows the stand-in. There the track fails with the reason before any upload, and the
// stand-in folder goes again.
TEST_F(FileAccessFtpTest, AFolderMadeUnderAStandInFailsItsTrackBeforeAnyUpload) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    bool kept;
  } cases[] = {
      {"keeps the bytes", {"--keep-bytes"}, true},
      {"reads UTF-8", {}, false},
  };
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 121, 3000};
  MakeSource(t);
  const XStr naming = XNativePath::Decode("Dir\xFF/[title]");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PyFtpServer server(c.options);
    settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
    const size_t logBefore = env.LogText().size();
    clFileAccessFTP dest;
    ASSERT_TRUE(OpenDestination(dest));
    bool stop = true;
    const bool stored = Store(dest, t, nullptr, &stop, naming.p);
    EXPECT_FALSE(stop);
    const std::string log = env.LogText().substr(logBefore);
    const std::string music = server.Root() + "/music";
    EXPECT_GE(server.Count("MKD"), 1);
    if (c.kept) {
      EXPECT_TRUE(stored) << log;
      EXPECT_EQ(DestinationTestEnv::ReadText(music + "/Dir\xFF/Tide.flac"), Pattern(t.bytes, static_cast<char>(t.hash)));
      EXPECT_EQ(Listing(music), std::vector<std::string>{"Dir\xFF"});
    } else {
      EXPECT_FALSE(stored);
      EXPECT_EQ(Count(log, ": the server changed the name, which is not UTF-8 (it keeps only UTF-8 names), so it is "
                           "not stored"),
                1u)
          << log;
      // Nothing went up into the stand-in, and it is gone again.
      EXPECT_EQ(server.Count("STOR"), 0);
      EXPECT_EQ(server.Count("RNTO"), 0);
      EXPECT_EQ(Listing(music), std::vector<std::string>{});
      EXPECT_TRUE(dest.TemporaryFiles().empty());
    }
    dest.EndRun(stored);
  }
}

// Whether a name was kept is read from the server's listing afresh, not from the run's
// cache: a server restarted in the middle of a run so that it no longer keeps names as
// bytes (pyftpdlib, before and after) lists a stand-in for a file that the cache, filled
// before, holds under the name as sent. The changed track fails with the reason, and the
// file stored under the name's bytes before stays as it was.
TEST_F(FileAccessFtpTest, WhetherANameWasKeptIsReadFromAFreshListing) {
  ScratchFolder root;
  auto server = std::make_unique<PyFtpServer>(std::vector<std::string>{"--keep-bytes"}, root.Path());
  const std::string port = server->PortText();
  settings.SetTag(L"FTP_Port", DestinationTestEnv::W(port).p);
  const XStr naming = XNativePath::Decode("Plain/Tid\xFF");
  const Track before{"a.flac", "Mara", "Harbour", "Tide", 122, 5000};
  MakeSource(before);
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest));
  ASSERT_TRUE(Store(dest, before, nullptr, nullptr, naming.p)) << env.LogText();
  const std::string folder = root.Path() + "/music/Plain";
  ASSERT_EQ(Listing(folder), std::vector<std::string>{"Tid\xFF.flac"});
  // The run's cache holds the name as sent.
  ASSERT_EQ(dest.ListingCache().at("/music/Plain").count("Tid\xFF.flac"), 1u);

  server.reset();
  server = std::make_unique<PyFtpServer>(std::vector<std::string>{"--port", port}, root.Path());
  // The kept connection went with the old server: the next request finds it lost.
  const Track other{"b.flac", "Mara", "Harbour", "Shore", 123, 700};
  MakeSource(other);
  EXPECT_FALSE(Store(dest, other));
  EXPECT_NE(env.LogText().find("  Unable to store /music/Mara/Harbour/Shore.flac: the connection to the server was lost"),
            std::string::npos)
      << env.LogText();

  const Track changed{"a.flac", "Mara", "Harbour", "Tide", 122, 6000};
  MakeSource(changed);
  const size_t logBefore = env.LogText().size();
  bool stop = true;
  EXPECT_FALSE(Store(dest, changed, nullptr, &stop, naming.p));
  EXPECT_FALSE(stop);
  const std::string log = env.LogText().substr(logBefore);
  EXPECT_EQ(Count(log, ": the server changed the name, which is not UTF-8 (it keeps only UTF-8 names), so it is not "
                       "stored"),
            1u)
      << log;
  EXPECT_GE(server->Count("RNTO /music/Plain/Tid"), 1) << "the upload was not tried";
  // The stand-in may be another track's file, so it stays; the file under the name's bytes
  // is untouched.
  EXPECT_EQ(Listing(folder), (std::vector<std::string>{"Tid\xEF\xBF\xBD.flac", "Tid\xFF.flac"}));
  EXPECT_EQ(DestinationTestEnv::ReadText(folder + "/Tid\xEF\xBF\xBD.flac"),
            Pattern(changed.bytes, static_cast<char>(changed.hash)));
  EXPECT_EQ(DestinationTestEnv::ReadText(folder + "/Tid\xFF.flac"), Pattern(before.bytes, static_cast<char>(before.hash)));
  EXPECT_TRUE(dest.TemporaryFiles().empty());
}

// A login written into "FTP_Host" is refused before any connection, and the host, which
// may hold the password, is repeated neither in the reason nor in the log.
TEST_F(FileAccessFtpTest, ALoginInTheHostIsRefusedWithoutRepeatingIt) {
  PyFtpServer server;
  settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
  for (const char* host : {"ftp://u:S3cretPW@127.0.0.1", "u:S3cretPW@127.0.0.1", "S3cretPW@127.0.0.1"}) {
    SCOPED_TRACE(host);
    settings.SetTag(L"FTP_Host", DestinationTestEnv::W(host).p);
    clFileAccessFTP dest;
    EXPECT_FALSE(OpenDestination(dest));
    EXPECT_EQ(DestinationTestEnv::N(dest.OpenFailure()), DestinationTestEnv::N(XStr(clFileAccessFTP::LoginInHostText())));
    const Track t{"a.flac", "Mara", "Harbour", "Tide", 51, 100};
    MakeSource(t);
    EXPECT_FALSE(Store(dest, t));
  }
  EXPECT_EQ(env.LogText().find("S3cretPW"), std::string::npos) << env.LogText();
  EXPECT_EQ(server.Count("USER"), 0);
  // The same back end, given the host alone, logs in.
  settings.SetTag(L"FTP_Host", L"127.0.0.1");
  clFileAccessFTP dest;
  EXPECT_TRUE(OpenDestination(dest)) << env.LogText();
  EXPECT_EQ(server.Count("USER"), 1);
}

// A server that trickles a reply after the login (a byte a second, every wait far within
// the time-out) ends the run at the reply's deadline: the store fails and stops the run
// with the server's address and the reason, which the log holds on a line of its own
// and as the track's reason, and nothing more is sent to the server in that run.
TEST_F(FileAccessFtpTest, AReplyTrickledAfterTheLoginStopsTheRun) {
  ftptest::FakeFtpServer server(
      "220 ready\r\n",
      ftptest::PlainLogin({"SIZE", "MLST type*;size*;modify*;"},
                          [&](const std::string& command, ftptest::FakeFtpServer& self) -> std::string {
                            if (command == "AUTH TLS") return "502 Not implemented\r\n";
                            // Two minutes at most; it ends when the client gives up.
                            for (int i = 0; i < 120; ++i) {
                              if (!self.SendNow(i == 0 ? "2" : "5")) break;
                              std::this_thread::sleep_for(std::chrono::seconds(1));
                            }
                            return std::string();
                          }));
  settings.SetTag(L"FTP_Port", DestinationTestEnv::W(server.PortText()).p);
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 52, 100};
  MakeSource(t);
  clFileAccessFTP dest;
  ASSERT_TRUE(OpenDestination(dest)) << env.LogText();
  const auto start = std::chrono::steady_clock::now();
  bool stop = false;
  EXPECT_FALSE(Store(dest, t, nullptr, &stop));
  EXPECT_TRUE(stop);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const std::string reason =
      "The FTP server 127.0.0.1:" + server.PortText() + " is too slow: its reply did not end within 30 s of its first byte";
  EXPECT_EQ(DestinationTestEnv::N(dest.StopReason()), reason);
  // A line of its own, and the reason the track was not stored.
  EXPECT_EQ(Count("\n" + env.LogText(), "\n" + reason + "\n"), 1u) << env.LogText();
  EXPECT_EQ(Count(env.LogText(), "  Unable to store /music/Mara/Harbour/Tide.flac: " + reason + "\n"), 1u)
      << env.LogText();
  EXPECT_EQ(dest.LastFailure(), clFileAccessCommon::Failure::kConnectionLost);
  const size_t commands = server.Commands().size();
  const Track other{"b.flac", "Mara", "Harbour", "Shore", 53, 100};
  MakeSource(other);
  stop = false;
  EXPECT_FALSE(Store(dest, other, nullptr, &stop));
  EXPECT_TRUE(stop);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Commands().size(), commands);
}

TEST_F(FileAccessFtpTest, NoHostNoConfiguration) {
  settings.SetTag(L"FTP_Host", L"");
  clFileAccessFTP dest;
  EXPECT_FALSE(OpenDestination(dest));
  EXPECT_FALSE(dest.IsConfigured());
  EXPECT_NE(env.LogText().find("No FTP host specified\n"), std::string::npos);
  EXPECT_EQ(DestinationTestEnv::N(dest.OpenFailure()), "No FTP host specified");
  const Track t{"a.flac", "Mara", "Harbour", "Tide", 51, 100};
  MakeSource(t);
  EXPECT_FALSE(Store(dest, t));
  EXPECT_FALSE(dest.PollDevice(1, 0, settings));
  EXPECT_TRUE(dest.IsAccessible(settings));
  NTag sync;
  sync.SetTag(L"Type", L"5");
  clFileAccessCommon::StoreSyncSupports(sync);
  EXPECT_EQ(DestinationTestEnv::N(sync.GetTag(L"SyncSupports")), "17");
}

}  // namespace
