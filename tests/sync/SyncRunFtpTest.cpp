// Whole sync runs to FTP servers through the engine: vsftpd (FTPES, a certificate from a
// test CA or a pinned self-signed one, its listings without dot files, no UTF8 in FEAT)
// and pyftpdlib (UTF8 in FEAT, OPTS UTF8 ON refused). A library with Greek, Japanese and
// accented names arrives as a folder sync stores it; a wrong password, a server that
// stopped offering TLS after a restart and a server that dies mid-upload end the run
// with the reason and leave nothing behind.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "fixtures/SuiteCertificates.h"
#include "rq/FtpTestServers.h"
#include "sync/SyncRunTestSupport.h"
#include "sync/destinations/clFileAccessFTP.h"

using namespace runtest;

namespace {

using ftptest::PyFtpServer;
using ftptest::VsftpdServer;

struct LibraryTrack {
  std::string artist, album, title;
};

// Sixty tracks: Greek, Japanese, accented and plain names. "Κύμα" and "Άμμο" are both
// "????" in Windows-1252.
std::vector<LibraryTrack> SixtyTracks() {
  const std::vector<std::pair<std::string, std::string>> albums = {
      {"Μαρία Κάλλας", "Θάλασσα"}, {"宇多田ヒカル", "初恋"}, {"Zoë Noël", "Café Été"}, {"Mara Lind", "Harbour"}};
  const std::vector<std::vector<std::string>> titles = {
      {"Κύμα", "Άμμο", "Ήλιος", "Νύχτα", "Αύρα"}, {"海", "空", "花火", "桜の歌", "夜明け"},
      {"Crème", "Déjà vu", "Façade", "Naïve", "Öl"}, {"Tide", "Shore", "Gull", "Beacon", "Pier"}};
  std::vector<LibraryTrack> tracks;
  for (int disc = 0; disc < 3; ++disc)
    for (size_t a = 0; a < albums.size(); ++a)
      for (const std::string& title : titles[a])
        tracks.push_back({albums[a].first, albums[a].second + (disc ? " " + std::to_string(disc + 1) : ""), title});
  return tracks;
}

// What a server tree holds: relative names and bytes.
std::map<std::string, std::vector<uint8_t>> Contents(const std::string& root) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const std::string& file : Tree(root)) files[file] = SyncTestEnv::ReadBytes(root + "/" + file);
  return files;
}

std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> found;
  for (const std::string& file : Tree(root))
    if (file.find(".part") != std::string::npos) found.push_back(file);
  return found;
}

class SyncRunFtpBase : public SuiteCertificates<SyncRunTestBase> {
protected:
  // FLAC files copied as they are, named by their tags.
  void Settings(NTag& settings, const wchar_t* type) const {
    pooltest::SetAll(settings, {{L"Type", type},
                                {L"uniqueid", kID},
                                {L"ShownName", L"Test FTP"},
                                {L"Naming", L"[artist]/[album]/[title]"},
                                {L"Copy1To1", L".flac"},
                                // Limits no test file reaches, so every file is copied.
                                {L"BitDepth", L"32"},
                                {L"Frequency", L"192000"},
                                {L"Channel", L"8"},
                                {L"DelMissingFiles", L"1"},
                                {L"WhenSync", L"1"},
                                {L"FTP_Host", L"127.0.0.1"},
                                {L"FTP_User", L"u"},
                                {L"FTP_Password", L"p"},
                                {L"FTP_Path", L"/music"}});
    settings.SetTag(L"ShareLocation", XNativePath::Decode(Dest()).p);
    settings.SetTag(L"LibPaths", XNativePath::Decode(Library()).p);
  }

  std::string SourceOf(const LibraryTrack& t) const { return Library() + "/" + t.artist + "/" + t.album + "/" + t.title + ".flac"; }

  // One short FLAC, copied and tagged once per track (metaflac keeps UTF-8 tags as they
  // are), with a padding of its own so that no two files are alike.
  void MakeLibrary(const std::vector<LibraryTrack>& tracks, double seconds = 0.2) {
    const std::string wav = env_.Root() + "/tone.wav";
    pooltest::MakeTone(wav, seconds, 16, 44100, 2, 0.3);
    const std::string base = env_.Root() + "/tone.flac";
    ASSERT_EQ(Shell("flac --silent -f -o " + Q(base) + " " + Q(wav)), 0);
    for (size_t i = 0; i < tracks.size(); ++i) {
      const LibraryTrack& t = tracks[i];
      const std::string path = SourceOf(t);
      fs::create_directories(fs::path(path).parent_path());
      fs::copy_file(base, path, fs::copy_options::overwrite_existing);
      ASSERT_EQ(Shell("metaflac --remove-all-tags --set-tag=" + Q("ARTIST=" + t.artist) + " --set-tag=" +
                      Q("ALBUM=" + t.album) + " --set-tag=" + Q("TITLE=" + t.title) + " --set-tag=TRACKNUMBER=" +
                      std::to_string(i + 1) + " " + Q(path)),
                0)
          << path;
    }
  }

  // The detailed log with other characters than ASCII as "?".
  std::string DetailedText() const { return ReadUtf16Log(DetailedLog()); }
};

enum class ServerKind { PyFtpdlib, VsftpdTestCa, VsftpdPinned };

class SyncRunFtpLibraryTest : public SyncRunFtpBase, public ::testing::WithParamInterface<ServerKind> {};

TEST_P(SyncRunFtpLibraryTest, ALibraryWithNamesOfManyScriptsArrivesAsAFolderSyncStoresIt) {
  const ServerKind kind = GetParam();
  if (kind != ServerKind::PyFtpdlib && !VsftpdServer::Unavailable().empty())
    FAIL() << VsftpdServer::Unavailable() << " (scripts/test runs as root)";
  const std::vector<LibraryTrack> tracks = SixtyTracks();
  ASSERT_EQ(tracks.size(), 60u);
  MakeLibrary(tracks);

  // The folder sync the FTP sync must agree with.
  NTag folderSettings;
  Settings(folderSettings, L"2");
  StartEngine(folderSettings);
  const std::string folderLog = RunOnce();
  ASSERT_NE(folderLog.find("Successfully completed in"), std::string::npos) << folderLog;
  const auto expected = Contents(Dest());
  ASSERT_EQ(expected.size(), 60u);
  engine_.reset();
  fs::remove(Profile("FileList-4242.fl"));

  NTag settings;
  Settings(settings, L"5");
  std::unique_ptr<PyFtpServer> py;
  std::unique_ptr<VsftpdServer> vsftpd;
  std::unique_ptr<ScopedEnv> trust;
  std::string root;
  if (kind == ServerKind::PyFtpdlib) {
    py = std::make_unique<PyFtpServer>();
    root = py->Root();
    settings.SetTag(L"FTP_Port", XNativePath::Decode(py->PortText()).p);
  } else {
    if (kind == ServerKind::VsftpdTestCa) {
      vsftpd = std::make_unique<VsftpdServer>(s_certificates->LocalhostCertificate(), s_certificates->LocalhostKey());
      // The test CA joins the system's for this process, as a company's CA would.
      trust = std::make_unique<ScopedEnv>("SSL_CERT_FILE", s_certificates->CaFile());
    } else {
      vsftpd = std::make_unique<VsftpdServer>(s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey());
      settings.SetTag(L"FTP_CertSHA256",
                      XNativePath::Decode(TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate())).p);
    }
    root = vsftpd->Root();
    settings.SetTag(L"FTP_User", XNativePath::Decode(VsftpdServer::kUser).p);
    settings.SetTag(L"FTP_Password", XNativePath::Decode(vsftpd->Password()).p);
    settings.SetTag(L"FTP_Port", XNativePath::Decode(vsftpd->PortText()).p);
  }
  StartEngine(settings);
  const std::string first = RunOnce();
  EXPECT_NE(first.find(" Library contains 60 tracks, 60 tracks requiring syncing"), std::string::npos) << first;
  ASSERT_NE(first.find("Successfully completed in"), std::string::npos) << first << DetailedText();
  EXPECT_EQ(Contents(root + "/music"), expected);
  EXPECT_TRUE(Leftovers(root).empty());
  if (kind != ServerKind::PyFtpdlib) {
    std::unique_ptr<NTag> saved = SavedSettings(L"FTP_TLS");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GetTag(L"FTP_TLS"), L"1");
  }

  const size_t detailedBefore = DetailedText().size();
  const std::string second = RunOnce();
  EXPECT_NE(second.find(" Library contains 60 tracks, 0 tracks requiring syncing"), std::string::npos) << second;
  EXPECT_NE(second.find("Successfully completed in"), std::string::npos) << second;
  EXPECT_EQ(DetailedText().find("  Storing", detailedBefore), std::string::npos);

  // One of the two Greek titles that Windows-1252 would have merged goes; the other stays.
  const LibraryTrack gone = tracks[0];
  const LibraryTrack twin = tracks[1];
  fs::remove(SourceOf(gone));
  const std::string third = RunOnce();
  EXPECT_NE(third.find("Successfully completed in"), std::string::npos) << third;
  auto remaining = expected;
  remaining.erase(gone.artist + "/" + gone.album + "/" + gone.title + ".flac");
  EXPECT_EQ(Contents(root + "/music"), remaining);
  EXPECT_EQ(remaining.count(twin.artist + "/" + twin.album + "/" + twin.title + ".flac"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRunFtpLibraryTest,
                         ::testing::Values(ServerKind::PyFtpdlib, ServerKind::VsftpdTestCa, ServerKind::VsftpdPinned),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           switch (info.param) {
                             case ServerKind::PyFtpdlib: return std::string("Pyftpdlib");
                             case ServerKind::VsftpdTestCa: return std::string("VsftpdTestCa");
                             default: return std::string("VsftpdPinned");
                           }
                         });

class SyncRunFtpTest : public SyncRunFtpBase {};

// Names whose bytes are not UTF-8 (0xFF): a server that keeps names as bytes (vsftpd)
// gets those bytes; one that reads names as UTF-8 either refuses them with its reason
// (pyftpdlib started from a C locale: "501 can't decode path") or would put stand-ins in
// their place (pyftpdlib in a UTF-8 locale): those tracks fail with a reason, nothing
// stays on the server under another name, and the run is not a success. The bytes of a
// lone surrogate's UTF-8 (ED B3 BF) never reach any server.
enum class NameServer { Vsftpd, PyftpdlibUtf8, PyftpdlibCLocale };

class SyncRunFtpNamesTest : public SyncRunFtpBase, public ::testing::WithParamInterface<NameServer> {};

TEST_P(SyncRunFtpNamesTest, NamesThatAreNotUtf8GoAsTheirBytesOrFailWithTheReason) {
  const NameServer kind = GetParam();
  if (kind == NameServer::Vsftpd && !VsftpdServer::Unavailable().empty())
    FAIL() << VsftpdServer::Unavailable() << " (scripts/test runs as root)";
  // Named by their place in the library: the names come from the file system, not tags.
  // The last one is valid UTF-8 holding U+FFFD: the stand-in such a server would give the
  // third.
  const std::vector<std::string> names = {"Plain/one.flac", "Dir\xFF/two.flac", "Plain/thr\xFF" "ee.flac",
                                          "Plain/thr\xEF\xBF\xBD" "ee.flac"};
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.2, 16, 44100, 2, 0.3);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = Library() + "/" + names[i];
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(Shell("flac --silent -f -T TITLE=t" + std::to_string(i) + " -o " + Q(path) + " " + Q(wav)), 0) << i;
  }

  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"Naming", L"[subpath]/[origfilename]");
  std::unique_ptr<PyFtpServer> py;
  std::unique_ptr<VsftpdServer> vsftpd;
  std::string root;
  if (kind == NameServer::Vsftpd) {
    vsftpd = std::make_unique<VsftpdServer>(s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey());
    settings.SetTag(L"FTP_CertSHA256",
                    XNativePath::Decode(TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate())).p);
    settings.SetTag(L"FTP_User", XNativePath::Decode(VsftpdServer::kUser).p);
    settings.SetTag(L"FTP_Password", XNativePath::Decode(vsftpd->Password()).p);
    settings.SetTag(L"FTP_Port", XNativePath::Decode(vsftpd->PortText()).p);
    root = vsftpd->Root();
  } else {
    py = std::make_unique<PyFtpServer>(kind == NameServer::PyftpdlibCLocale ? std::vector<std::string>{"--c-locale"}
                                                                            : std::vector<std::string>{});
    settings.SetTag(L"FTP_Port", XNativePath::Decode(py->PortText()).p);
    root = py->Root();
  }
  StartEngine(settings);
  const size_t detailedBefore = DetailedText().size();
  const std::string first = RunOnce();
  EXPECT_NE(first.find(" Library contains 4 tracks, 4 tracks requiring syncing"), std::string::npos) << first;
  const std::string detailed = DetailedText().substr(detailedBefore);
  std::vector<std::string> stored = Tree(root + "/music");
  for (const std::string& file : Tree(root))
    EXPECT_EQ(file.find("\xED\xB3\xBF"), std::string::npos) << "a lone surrogate's UTF-8 reached the server";
  EXPECT_TRUE(Leftovers(root).empty());

  if (kind == NameServer::Vsftpd) {
    ASSERT_NE(first.find("Successfully completed in"), std::string::npos) << first << detailed;
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    for (const std::string& name : names)
      EXPECT_EQ(SyncTestEnv::ReadBytes(root + "/music/" + name), SyncTestEnv::ReadBytes(Library() + "/" + name));
    // The listing gives the names back as they were sent: nothing to do the next time.
    const std::string second = RunOnce();
    EXPECT_NE(second.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << second;
    EXPECT_NE(second.find("Successfully completed in"), std::string::npos) << second;
    return;
  }

  // The plain name is stored under its own name, and on the server that takes UTF-8 the
  // U+FFFD name too, whole: the other track's stand-in never replaces or deletes it. The
  // run says it is incomplete.
  const std::string standIn = "Plain/thr\xEF\xBF\xBD" "ee.flac";
  const std::vector<std::string> kept = kind == NameServer::PyftpdlibUtf8
                                            ? std::vector<std::string>{"Plain/one.flac", standIn}
                                            : std::vector<std::string>{"Plain/one.flac"};
  EXPECT_EQ(stored, kept);
  EXPECT_EQ(Folders(root + "/music"), std::vector<std::string>{"Plain"});
  EXPECT_EQ(first.find("Successfully completed"), std::string::npos) << first;
  EXPECT_NE(first.find("Sync incomplete"), std::string::npos) << first;
  const std::string reason = kind == NameServer::PyftpdlibCLocale
                                 ? "501 can't decode path (server filesystem encoding is ascii)"
                                 : "the server changed the name, which is not UTF-8 (it keeps only UTF-8 names)";
  // Each track that fails, fails with the reason, named as the library names it (a byte
  // that is not UTF-8 as "\xFF").
  const size_t failing = 4 - kept.size();
  EXPECT_EQ(Count(detailed, ": " + reason), failing) << detailed;
  EXPECT_NE(detailed.find("  Unable to store /music/Dir\\xFF/two.flac: " + reason), std::string::npos) << detailed;
  EXPECT_NE(detailed.find("  Unable to store /music/Plain/thr\\xFFee.flac: " + reason), std::string::npos) << detailed;

  // The next runs try them again and fail them again; what was stored stays as it was.
  for (int run = 2; run <= 3; ++run) {
    const std::string again = RunOnce();
    EXPECT_NE(again.find(" Library contains 4 tracks, " + std::to_string(failing) + " tracks requiring syncing"),
              std::string::npos)
        << run << ": " << again;
    EXPECT_EQ(again.find("Successfully completed"), std::string::npos) << again;
    EXPECT_EQ(Tree(root + "/music"), kept) << run;
    for (const std::string& name : kept)
      EXPECT_EQ(SyncTestEnv::ReadBytes(root + "/music/" + name), SyncTestEnv::ReadBytes(Library() + "/" + name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRunFtpNamesTest,
                         ::testing::Values(NameServer::Vsftpd, NameServer::PyftpdlibUtf8,
                                           NameServer::PyftpdlibCLocale),
                         [](const ::testing::TestParamInfo<NameServer>& info) {
                           switch (info.param) {
                             case NameServer::Vsftpd: return std::string("Vsftpd");
                             case NameServer::PyftpdlibUtf8: return std::string("PyftpdlibUtf8");
                             default: return std::string("PyftpdlibCLocale");
                           }
                         });

TEST_F(SyncRunFtpTest, AWrongPasswordEndsTheRunAfterOneLogin) {
  const std::vector<LibraryTrack> tracks = {{"Mara Lind", "Harbour", "Tide"}, {"Mara Lind", "Harbour", "Shore"}};
  MakeLibrary(tracks);
  PyFtpServer server;
  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"FTP_Port", XNativePath::Decode(server.PortText()).p);
  settings.SetTag(L"FTP_Password", L"not the password");
  StartEngine(settings);
  const std::string log = RunOnce();
  EXPECT_NE(log.find(" FTP login failed: 530 Authentication failed."), std::string::npos) << log;
  EXPECT_NE(log.find("Sync incomplete (see detailed log)."), std::string::npos) << log;
  EXPECT_EQ(log.find("Library contains"), std::string::npos) << log;
  EXPECT_NE(DetailedText().find("FTP login failed: 530 Authentication failed."), std::string::npos);
  EXPECT_EQ(server.Count("PASS"), 1);
  EXPECT_EQ(server.Count("USER"), 1);
  EXPECT_TRUE(Tree(server.Root()).empty());
  EXPECT_TRUE(Folders(server.Root()).empty());
  std::unique_ptr<NTag> saved = SavedSettings(L"LastSyncIncomplete");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->GetTag(L"LastSyncIncomplete"), L"1");
}

TEST_F(SyncRunFtpTest, AServerSeenWithTlsIsRefusedWithoutItAfterARestart) {
  const std::vector<LibraryTrack> tracks = {{"Mara Lind", "Harbour", "Tide"}};
  MakeLibrary(tracks);
  NTag settings;
  Settings(settings, L"5");
  {
    PyFtpServer secure({"--tls", s_certificates->SelfSignedCertificate(), s_certificates->SelfSignedKey()});
    settings.SetTag(L"FTP_Port", XNativePath::Decode(secure.PortText()).p);
    settings.SetTag(L"FTP_CertSHA256",
                    XNativePath::Decode(TestCertificates::ToolFingerprint(s_certificates->SelfSignedCertificate())).p);
    StartEngine(settings);
    const std::string log = RunOnce();
    ASSERT_NE(log.find("Successfully completed in"), std::string::npos) << log << DetailedText();
    // In "Syncs.bin", not only in the run's copy of the settings.
    std::unique_ptr<NTag> saved = SavedSettings(L"FTP_TLS");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GetTag(L"FTP_TLS"), L"1");
    engine_.reset();
  }

  // The program starts again; the server at that address no longer offers TLS.
  PyFtpServer plain;
  const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(Profile("Syncs.bin"));
  auto records = clsSyncManager::ParseSyncRecords(bytes.data(), bytes.size());
  ASSERT_EQ(records.size(), 1u);
  records[0]->SetTag(L"FTP_Port", XNativePath::Decode(plain.PortText()).p);
  StartEngine(*records[0]);
  // The settings page hands back a copy without the flag: it stays.
  NTag edited;
  Settings(edited, L"5");
  edited.SetTag(L"FTP_Port", XNativePath::Decode(plain.PortText()).p);
  ASSERT_GE(engine_->UpdateSync(edited), 0);
  EXPECT_EQ(Sync().GetSetting(L"FTP_TLS"), L"1");

  const std::string log = RunOnce();
  EXPECT_NE(log.find("Sync incomplete (see detailed log)."), std::string::npos) << log;
  EXPECT_NE(log.find(" The FTP server no longer offers TLS"), std::string::npos) << log;
  EXPECT_EQ(plain.Count("AUTH TLS"), 1);
  EXPECT_EQ(plain.Count("USER"), 0);
  EXPECT_EQ(plain.Count("PASS"), 0);
  EXPECT_TRUE(Tree(plain.Root()).empty());
}

TEST_F(SyncRunFtpTest, AServerThatDiesMidUploadLeavesNothingAfterTheNextRun) {
  const std::vector<LibraryTrack> tracks = {{"Mara Lind", "Harbour", "Tide"},
                                           {"Mara Lind", "Harbour", "Shore"},
                                           {"Μαρία Κάλλας", "Θάλασσα", "Κύμα"}};
  // About 300 KB each: at 20 KB/s an upload takes long enough to be cut.
  MakeLibrary(tracks, 3.0);
  ScratchFolder root;
  auto server = std::make_unique<PyFtpServer>(std::vector<std::string>{}, root.Path());
  const std::string port = server->PortText();
  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"FTP_Port", XNativePath::Decode(port).p);
  settings.SetTag(L"ThrottleKBs", L"20");
  StartEngine(settings);

  const std::string before = ReadUtf16Log(SummaryLog());
  ASSERT_TRUE(engine_->RequestSyncByID(kID));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Leftovers(root.Path()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(Leftovers(root.Path()).empty()) << "no upload began";
  server.reset();  // the server goes away mid-upload
  while (Results(ReadUtf16Log(SummaryLog()).substr(before.size())) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  while ((Sync().Running || Sync().IsSyncRequested()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string cut = ReadUtf16Log(SummaryLog()).substr(before.size());
  // The run names why it left the rest out.
  EXPECT_NE(cut.find("Sync incomplete: "), std::string::npos) << cut;
  EXPECT_NE(cut.find("the destination cannot be reached"), std::string::npos) << cut;
  EXPECT_NE(DetailedText().find("Unable to reach the FTP server 127.0.0.1:" + port), std::string::npos);
  // The server could not be told to delete it: it is there until the next run.
  EXPECT_FALSE(Leftovers(root.Path()).empty());
  EXPECT_TRUE(fs::exists(Profile("FtpPartial-4242.txt")));

  // The server comes back at the same address; the next run runs at full speed.
  server = std::make_unique<PyFtpServer>(std::vector<std::string>{"--port", port}, root.Path());
  NTag fast;
  Settings(fast, L"5");
  fast.SetTag(L"FTP_Port", XNativePath::Decode(port).p);
  ASSERT_GE(engine_->UpdateSync(fast), 0);
  const std::string next = RunOnce();
  EXPECT_NE(next.find("Successfully completed in"), std::string::npos) << next << DetailedText();
  EXPECT_TRUE(Leftovers(root.Path()).empty()) << Leftovers(root.Path())[0];
  EXPECT_FALSE(fs::exists(Profile("FtpPartial-4242.txt")));
  for (const LibraryTrack& t : tracks)
    EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/" + t.artist + "/" + t.album + "/" + t.title + ".flac"),
              SyncTestEnv::ReadBytes(SourceOf(t)))
        << t.title;
  EXPECT_EQ(Tree(root.Path() + "/music").size(), tracks.size());
}

// Tracks titled "." and "..": each arrives under its own file name with its extension,
// never as a bare "flac" that the next track overwrites, and the next run stores nothing.
TEST_F(SyncRunFtpTest, TitlesOfDotsArriveAsAFileEach) {
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.2, 16, 44100, 2, 0.3);
  const std::vector<std::pair<std::string, std::string>> tracks = {
      {"A/one.flac", "."}, {"A/two.flac", ".."}, {"B/one.flac", "."}, {"B/four.flac", ".."}};
  for (const auto& [file, title] : tracks) {
    fs::create_directories(fs::path(Library() + "/" + file).parent_path());
    ASSERT_EQ(Shell("flac --silent -f -T TITLE=" + title + " -o " + Q(Library() + "/" + file) + " " + Q(wav)), 0);
  }
  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"Naming", L"[title]");
  PyFtpServer server;
  settings.SetTag(L"FTP_Port", XNativePath::Decode(server.PortText()).p);
  StartEngine(settings);
  const std::string first = RunOnce();
  EXPECT_NE(first.find(" Library contains 4 tracks, 4 tracks requiring syncing"), std::string::npos) << first;
  EXPECT_NE(first.find("Successfully completed in"), std::string::npos) << first << DetailedText();
  const std::vector<std::string> want = {"four.flac", "one (2).flac", "one.flac", "two.flac"};
  EXPECT_EQ(Tree(server.Root() + "/music"), want);
  for (const std::string& name : {"four.flac", "two.flac"})
    EXPECT_EQ(SyncTestEnv::ReadBytes(server.Root() + "/music/" + name),
              SyncTestEnv::ReadBytes(Library() + (name == std::string("two.flac") ? "/A/" : "/B/") + name));
  const std::string second = RunOnce();
  EXPECT_NE(second.find(" Library contains 4 tracks, 0 tracks requiring syncing"), std::string::npos) << second;
  EXPECT_EQ(Tree(server.Root() + "/music"), want);
}

// A server that refuses every DELE keeps every probe for names that are not UTF-8 the
// sync ever stored: the probe has one name for the sync, and what it learnt is kept with
// the sync ("FTP_NonUtf8Names", for that server), so five runs, each in an engine of
// its own as five runs of the driver are, leave one probe at most and store it once.
// Another server at another port is asked again.
TEST_F(SyncRunFtpTest, AServerThatRefusesToDeleteHoldsOneProbeAfterFiveRuns) {
  const std::vector<std::string> names = {"Plain/one.flac", "Plain/thr\xFF" "ee.flac"};
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.2, 16, 44100, 2, 0.3);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = Library() + "/" + names[i];
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_EQ(Shell("flac --silent -f -T TITLE=t" + std::to_string(i) + " -o " + Q(path) + " " + Q(wav)), 0) << i;
  }
  PyFtpServer server({"--refuse-delete"});
  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"Naming", L"[subpath]/[origfilename]");
  settings.SetTag(L"FTP_Port", XNativePath::Decode(server.PortText()).p);
  WriteSyncsBin(Profile("Syncs.bin"), settings);
  const auto probes = [](const std::string& root) {
    std::vector<std::string> found;
    for (const std::string& file : Tree(root))
      if (file.find("orbisync-4242-names") != std::string::npos) found.push_back(file);
    return found;
  };
  const auto engineFromSyncsBin = [this] {
    const std::vector<uint8_t> bytes = SyncTestEnv::ReadBytes(Profile("Syncs.bin"));
    auto records = clsSyncManager::ParseSyncRecords(bytes.data(), bytes.size());
    ASSERT_EQ(records.size(), 1u);
    StartEngine(*records[0]);
  };
  for (int run = 1; run <= 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    engineFromSyncsBin();
    const std::string log = RunOnce();
    // The track whose name the server would change fails with the reason, every time.
    EXPECT_EQ(Count(DetailedText(), "  Unable to store /music/Plain/thr\\xFFee.flac: the server changed the name"),
              static_cast<size_t>(run));
    EXPECT_NE(log.find("Sync incomplete"), std::string::npos) << log;
    EXPECT_LE(probes(server.Root()).size(), 1u) << Leftovers(server.Root()).size() << " left";
    engine_.reset();
  }
  EXPECT_EQ(probes(server.Root()), std::vector<std::string>{"music/Plain/orbisync-4242-names\xEF\xBF\xBD.part"});
  EXPECT_EQ(Leftovers(server.Root()).size(), 1u);
  EXPECT_EQ(server.Count("STOR /music/Plain/orbisync-4242-names"), 1);
  EXPECT_EQ(Tree(server.Root() + "/music/Plain").size(), 2u);
  std::unique_ptr<NTag> saved = SavedSettings(L"FTP_NonUtf8Names");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->GetTag(L"FTP_NonUtf8Names"), XNativePath::Decode("0 127.0.0.1:" + server.PortText()));

  // Another server, one that keeps such names: its answer is learnt anew, and the track
  // goes there under its bytes.
  PyFtpServer bytes({"--keep-bytes", "--refuse-delete"});
  engineFromSyncsBin();
  NTag moved;
  moved.CopyFrom(*SavedSettings(nullptr));
  moved.SetTag(L"FTP_Port", XNativePath::Decode(bytes.PortText()).p);
  ASSERT_GE(engine_->UpdateSync(moved), 0);
  const std::string log = RunOnce();
  EXPECT_NE(log.find("Successfully completed in"), std::string::npos) << log << DetailedText();
  EXPECT_EQ(bytes.Count("STOR /music/Plain/orbisync-4242-names"), 1);
  EXPECT_EQ(SyncTestEnv::ReadBytes(bytes.Root() + "/music/Plain/thr\xFF" "ee.flac"),
            SyncTestEnv::ReadBytes(Library() + "/Plain/thr\xFF" "ee.flac"));
  EXPECT_LE(probes(bytes.Root()).size(), 1u);
  engine_.reset();
  saved = SavedSettings(nullptr);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->GetTag(L"FTP_NonUtf8Names"), XNativePath::Decode("1 127.0.0.1:" + bytes.PortText()));
}

// A track's old copy that the server will not delete keeps its name taken: another track
// whose naming now gives that name is stored beside it, numbered, and the later run that
// removes the old copy (the server deletes again) leaves the other track's file.
TEST_F(SyncRunFtpTest, AnOldCopyTheServerKeepsHoldsItsNameUntilItGoes) {
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.2, 16, 44100, 2, 0.3);
  const std::string a = Library() + "/a.flac";
  const std::string b = Library() + "/b.flac";
  fs::create_directories(Library());
  ASSERT_EQ(Shell("flac --silent -f -T TITLE=Name -o " + Q(a) + " " + Q(wav)), 0);
  ASSERT_EQ(Shell("flac --silent -f -T TITLE=Other -T COMMENT=b -o " + Q(b) + " " + Q(wav)), 0);
  ScratchFolder root;
  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"Naming", L"[title]");
  {
    PyFtpServer refusing({"--refuse-delete"}, root.Path());
    settings.SetTag(L"FTP_Port", XNativePath::Decode(refusing.PortText()).p);
    StartEngine(settings);
    const std::string first = RunOnce();
    ASSERT_NE(first.find("Successfully completed in"), std::string::npos) << first << DetailedText();
    ASSERT_EQ(Tree(root.Path() + "/music"), (std::vector<std::string>{"Name.flac", "Other.flac"}));

    // A moves away from "Name", and B's title becomes it, in one run the server refuses
    // every deletion in.
    const std::vector<uint8_t> oldA = SyncTestEnv::ReadBytes(a);
    ASSERT_EQ(Shell("metaflac --remove-tag=TITLE --set-tag=TITLE=Moved " + Q(a)), 0);
    ASSERT_EQ(Shell("metaflac --remove-tag=TITLE --set-tag=TITLE=Name " + Q(b)), 0);
    Touch(a, 5);
    Touch(b, 5);
    const std::string second = RunOnce();
    EXPECT_NE(second.find("Sync incomplete"), std::string::npos) << second;
    EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Name.flac"), oldA);
    EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Name (2).flac"), SyncTestEnv::ReadBytes(b))
        << DetailedText();
    EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Moved.flac"), SyncTestEnv::ReadBytes(a));
    engine_.reset();
  }
  // The server deletes again: A's old copy goes, B's file stays whole.
  PyFtpServer deleting({}, root.Path());
  std::unique_ptr<NTag> saved = SavedSettings(nullptr);
  ASSERT_TRUE(saved);
  saved->SetTag(L"FTP_Port", XNativePath::Decode(deleting.PortText()).p);
  StartEngine(*saved);
  const std::string third = RunOnce();
  EXPECT_NE(third.find("Successfully completed in"), std::string::npos) << third << DetailedText();
  const std::vector<std::string> left = Tree(root.Path() + "/music");
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [&](const std::string& name) {
                            return SyncTestEnv::ReadBytes(root.Path() + "/music/" + name) == SyncTestEnv::ReadBytes(b);
                          }),
            1)
      << "B's copy is gone";
  EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Moved.flac"), SyncTestEnv::ReadBytes(a));
}

// The same when the other track's bytes are those of the old copy: a track added as a
// byte copy of A's file, whose naming gives A's old name in the run A moves away from
// it, is stored numbered beside the old copy the server keeps, never taken to be that
// copy; the later run that removes the old copy leaves the new track's own file.
TEST_F(SyncRunFtpTest, AnOldCopyTheServerKeepsIsNotTakenForATrackOfTheSameBytes) {
  const std::string wav = env_.Root() + "/tone.wav";
  pooltest::MakeTone(wav, 0.2, 16, 44100, 2, 0.3);
  const std::string a = Library() + "/a.flac";
  const std::string b = Library() + "/b.flac";
  fs::create_directories(Library());
  ASSERT_EQ(Shell("flac --silent -f -T TITLE=Name -o " + Q(a) + " " + Q(wav)), 0);
  ScratchFolder root;
  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"Naming", L"[title]");
  const std::vector<uint8_t> oldA = SyncTestEnv::ReadBytes(a);
  {
    PyFtpServer refusing({"--refuse-delete"}, root.Path());
    settings.SetTag(L"FTP_Port", XNativePath::Decode(refusing.PortText()).p);
    StartEngine(settings);
    // One worker: the tracks are stored in the order of their paths, A before B, so B is
    // named after A has left "Name" and the old copy stays there.
    engine_->Pool().SetWantedWorkers(1);
    const std::string first = RunOnce();
    ASSERT_NE(first.find("Successfully completed in"), std::string::npos) << first << DetailedText();
    ASSERT_EQ(Tree(root.Path() + "/music"), std::vector<std::string>{"Name.flac"});

    // B arrives as a byte copy of A's file, so it is named "Name" too, in the run A moves
    // to "Moved" in and the server refuses every deletion in.
    fs::copy_file(a, b);
    ASSERT_EQ(Shell("metaflac --remove-tag=TITLE --set-tag=TITLE=Moved " + Q(a)), 0);
    Touch(a, 5);
    Touch(b, 5);
    ASSERT_EQ(SyncTestEnv::ReadBytes(b), oldA);
    const std::string second = RunOnce();
    EXPECT_NE(second.find("Sync incomplete"), std::string::npos) << second;
    EXPECT_EQ(Tree(root.Path() + "/music"), (std::vector<std::string>{"Moved.flac", "Name (2).flac", "Name.flac"}))
        << "B was not stored beside A's old copy\n"
        << DetailedText();
    EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Name.flac"), oldA);
    EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Name (2).flac"), SyncTestEnv::ReadBytes(b));
    EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Moved.flac"), SyncTestEnv::ReadBytes(a));
    engine_.reset();
  }
  // The server deletes again: A's old copy goes, B's file stays.
  PyFtpServer deleting({}, root.Path());
  std::unique_ptr<NTag> saved = SavedSettings(nullptr);
  ASSERT_TRUE(saved);
  saved->SetTag(L"FTP_Port", XNativePath::Decode(deleting.PortText()).p);
  StartEngine(*saved);
  const std::string third = RunOnce();
  EXPECT_NE(third.find("Successfully completed in"), std::string::npos) << third << DetailedText();
  EXPECT_NE(third.find(" Library contains 2 tracks, 0 tracks requiring syncing"), std::string::npos) << third;
  EXPECT_EQ(deleting.Count("STOR"), 0) << "a track's file was deleted with A's old copy and stored again";
  EXPECT_EQ(Tree(root.Path() + "/music"), (std::vector<std::string>{"Moved.flac", "Name (2).flac"}))
      << "B's file is not where B's record says\n"
      << DetailedText();
  EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Name (2).flac"), SyncTestEnv::ReadBytes(b));
  EXPECT_EQ(SyncTestEnv::ReadBytes(root.Path() + "/music/Moved.flac"), SyncTestEnv::ReadBytes(a));
  // And the run after has nothing to do.
  const std::string fourth = RunOnce();
  EXPECT_NE(fourth.find(" Library contains 2 tracks, 0 tracks requiring syncing"), std::string::npos) << fourth;
  EXPECT_EQ(Tree(root.Path() + "/music"), (std::vector<std::string>{"Moved.flac", "Name (2).flac"}));
}

// A stand-in for a server that sends its greeting a byte a second, never a line end,
// to whoever connects (on 127.0.0.1, for at most two minutes).
class TricklingGreeting {
public:
  TricklingGreeting() {
    listener_ = ftptest::ListenLoopback(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TricklingGreeting() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::string PortText() const { return std::to_string(port_); }
  int Connections() const { return connections_; }

private:
  void Run() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 200) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      const std::string greeting = "220 " + std::string(200, 'a');
      for (size_t at = 0; at < greeting.size() && !stop_ && std::chrono::steady_clock::now() < until; ++at) {
        if (::send(fd, &greeting[at], 1, MSG_NOSIGNAL) != 1) break;
        for (int i = 0; i < 5 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A server that trickles its greeting (a byte a second, every wait far within the
// time-out) ends the run within a minute, with the server's address and the reason, and
// is connected to once.
TEST_F(SyncRunFtpTest, AServerThatTricklesItsGreetingEndsTheRunWithinAMinute) {
  MakeLibrary({{"Mara Lind", "Harbour", "Tide"}});
  TricklingGreeting server;
  NTag settings;
  Settings(settings, L"5");
  settings.SetTag(L"FTP_Port", XNativePath::Decode(server.PortText()).p);
  StartEngine(settings);
  const auto start = std::chrono::steady_clock::now();
  const std::string log = RunOnce(90);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const std::string reason = "The FTP server 127.0.0.1:" + server.PortText() +
                             " is too slow: its reply did not end within 30 s of its first byte";
  EXPECT_NE(log.find(reason), std::string::npos) << log;
  EXPECT_NE(log.find("Sync incomplete"), std::string::npos) << log;
  EXPECT_NE(DetailedText().find(reason), std::string::npos) << DetailedText();
  EXPECT_EQ(server.Connections(), 1);
}

// A login written into "FTP_Host" (by hand, or by an older version) is refused by the
// run before any connection, and the host is repeated nowhere: not in the run's logs,
// nor in the name the sync is shown by.
TEST_F(SyncRunFtpTest, ALoginInTheHostIsRefusedWithoutRepeatingIt) {
  MakeLibrary({{"Mara Lind", "Harbour", "Tide"}});
  PyFtpServer server;
  for (const char* host : {"ftp://u:S3cretPW@127.0.0.1", "u:S3cretPW@127.0.0.1"}) {
    SCOPED_TRACE(host);
    NTag settings;
    Settings(settings, L"5");
    settings.SetTag(L"ShownName", L"");
    settings.SetTag(L"FTP_Host", XNativePath::Decode(host).p);
    settings.SetTag(L"FTP_Port", XNativePath::Decode(server.PortText()).p);
    StartEngine(settings);
    const std::string log = RunOnce();
    EXPECT_NE(log.find("\"FTP_Host\" holds a user name or password"), std::string::npos) << log;
    EXPECT_NE(log.find("Sync incomplete"), std::string::npos) << log;
    EXPECT_EQ(log.find("S3cretPW"), std::string::npos) << log;
    EXPECT_EQ(DetailedText().find("S3cretPW"), std::string::npos) << DetailedText();
    EXPECT_EQ(XNativePath::Encode(Sync().GetShownName().p), "FTP: 127.0.0.1");
    EXPECT_EQ(server.Count("USER"), 0);
    engine_.reset();
  }
}

}  // namespace
