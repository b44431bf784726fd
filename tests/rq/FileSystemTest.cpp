#include "rq/fileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/fileInOutImpl_posix.h"
#include "rq/fileTime.h"
#include "rq/folders.h"

namespace {

// A scratch folder below /tmp, removed with everything in it.
class scratch {
 public:
  scratch() {
    char pattern[] = "/tmp/rq_fs_XXXXXX";
    path = mkdtemp(pattern);
    path += "/";
  }
  ~scratch() { (void)!system(("rm -rf '" + path + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path + name; }
  std::string path;
};

// Names as the library meets them on disk: blanks, non-ASCII text, bytes that are
// not UTF-8 at all (an old Latin-1 file name).
const char* const kNames[] = {"plain.mp3", "with  blanks .mp3", "Grüße – 音楽.flac", "caf\xe9 \xff\xfe.wav"};

void writeFile(const std::string& path, const std::string& content) {
  RQ::fileInOutImpl_posix f;
  f.createAlways(path.c_str());
  f.write(content.data(), content.size());
}

std::string readFile(const std::string& path) {
  auto in = RQ::openFileOrURL(path.c_str());
  std::string content(static_cast<size_t>(in->getSize()), '\0');
  if (!content.empty()) in->readExact(content.data(), content.size());
  return content;
}

TEST(RQFileSystem, ErrorNumbersBecomeFileExceptions) {
  const auto raised = [](int number) -> std::string {
    errno = number;
    try {
      RQ::throwFileError();
    } catch (const RQ::directory_not_empty& e) {
      return std::string("directory_not_empty:") + e.what();
    } catch (const RQ::file_already_exists& e) {
      return std::string("file_already_exists:") + e.what();
    } catch (const RQ::file_not_found& e) {
      return std::string("file_not_found:") + e.what();
    } catch (const RQ::file_access_error& e) {
      return std::string("file_access_error:") + e.what();
    }
    return "nothing";
  };
  EXPECT_EQ(raised(ENOTEMPTY), "directory_not_empty:directory not empty");
  EXPECT_EQ(raised(EEXIST), "file_already_exists:file already exists");
  EXPECT_EQ(raised(ENOENT), "file_not_found:file not found");
  EXPECT_EQ(raised(EACCES), "file_access_error:file access error");
}

TEST(RQFileSystem, FilesWithAwkwardNames) {
  scratch dir;
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    EXPECT_FALSE(RQ::fileExists(path.c_str()));
    {
      RQ::fileInOutImpl_posix f;
      f.createNew(path.c_str());
      f.write("hello", 5);
      EXPECT_THROW(RQ::fileInOutImpl_posix().createNew(path.c_str()), RQ::file_already_exists);
    }
    EXPECT_TRUE(RQ::fileExists(path.c_str()));
    EXPECT_TRUE(RQ::isFile(path.c_str()));
    EXPECT_FALSE(RQ::isDirectory(path.c_str()));
    EXPECT_EQ(RQ::fileInfoOf(path.c_str()).size, 5u);
    EXPECT_EQ(readFile(path), "hello");

    // Rename onto an existing file without overwrite: refused, both untouched.
    const std::string other = dir / (std::string("other ") + name);
    writeFile(other, "other");
    try {
      RQ::renameFile(path.c_str(), other.c_str(), false);
      ADD_FAILURE() << "renamed onto an existing file";
    } catch (const RQ::file_already_exists& e) {
      EXPECT_STREQ(e.what(), "file already exists");
    }
    EXPECT_EQ(readFile(path), "hello");
    EXPECT_EQ(readFile(other), "other");
    RQ::renameFile(path.c_str(), other.c_str(), true);
    EXPECT_FALSE(RQ::fileExists(path.c_str()));
    EXPECT_EQ(readFile(other), "hello");
    RQ::renameFile(other.c_str(), path.c_str(), false);
    EXPECT_EQ(readFile(path), "hello");

    RQ::deleteFile(path.c_str());
    EXPECT_FALSE(RQ::fileExists(path.c_str()));
    EXPECT_THROW(RQ::deleteFile(path.c_str()), RQ::file_not_found);
    EXPECT_THROW(RQ::renameFile(path.c_str(), other.c_str(), true), RQ::file_not_found);
    EXPECT_THROW(RQ::fileInfoOf(path.c_str()), RQ::file_not_found);
    RQ::fileInfo untouched;
    untouched.size = 77;
    EXPECT_FALSE(RQ::getFileInfo(path.c_str(), untouched));
    EXPECT_EQ(untouched.size, 77u);
  }
}

TEST(RQFileSystem, WidePathsMeetTheSameFiles) {
  scratch dir;
  const std::string utf8 = dir / "Grüße 音楽.mp3";
  writeFile(utf8, "abc");
  const std::wstring wide = std::wstring(dir.path.begin(), dir.path.end()) + L"Gr\u00fc\u00dfe \u97f3\u697d.mp3";
  EXPECT_TRUE(RQ::fileExists(wide.c_str()));
  EXPECT_TRUE(RQ::isFile(wide.c_str()));
  EXPECT_EQ(RQ::fileInfoOf(wide.c_str()).size, 3u);
  const std::wstring renamed = wide + L" \u00e9";
  RQ::renameFile(wide.c_str(), renamed.c_str(), false);
  EXPECT_TRUE(RQ::fileExists((utf8 + " \xc3\xa9").c_str()));
  RQ::deleteFile(renamed.c_str());
  EXPECT_FALSE(RQ::fileExists(renamed.c_str()));

  const std::wstring folder = std::wstring(dir.path.begin(), dir.path.end()) + L"\u00c4 b/\u00d6 c";
  RQ::createDirectoryPath(folder.c_str());
  EXPECT_TRUE(RQ::isDirectory((dir / "Ä b/Ö c").c_str()));
  RQ::removeDirectory(folder.c_str());
  EXPECT_FALSE(RQ::isDirectory(folder.c_str()));
}

TEST(RQFileSystem, InformationAndTimes) {
  scratch dir;
  const std::string path = dir / "timed file";
  writeFile(path, std::string(1000, 'x'));
  struct timespec times[2] = {{1551949504, 500000000}, {1561982400, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const RQ::fileInfo info = RQ::fileInfoOf(path.c_str());
  EXPECT_FALSE(info.isDirectory);
  EXPECT_EQ(info.size, 1000u);
  EXPECT_EQ(info.accessTime, RQ::unixTimeToFileTime(1551949504) + 5000000);
  EXPECT_EQ(info.writeTime, RQ::unixTimeToFileTime(1561982400) + 2500000);
  EXPECT_EQ(info.creationTime, info.writeTime);
  EXPECT_TRUE(RQ::fileInfoOf(dir.path.c_str()).isDirectory);

  // A path through a plain file does not exist; a loop of links is an error.
  EXPECT_FALSE(RQ::fileExists((path + "/below").c_str()));
  const std::string loop = dir / "loop";
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_THROW(RQ::fileExists(loop.c_str()), RQ::file_access_error);
  EXPECT_THROW(RQ::isFile(loop.c_str()), RQ::file_access_error);
  EXPECT_FALSE(RQ::isDirectory(loop.c_str()));  // a question that never raises
}

TEST(RQFileSystem, FoldersWithAwkwardNames) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    scratch dir;
    const std::string top = dir / name;
    const std::string deep = top + "/b c/" + name;
    RQ::createDirectory(top.c_str(), false);
    RQ::createDirectoryPath(deep.c_str());
    EXPECT_TRUE(RQ::isDirectory(deep.c_str()));
    RQ::createDirectoryPath(deep.c_str());  // existing: nothing changes
    RQ::createDirectoryPath((deep + "/").c_str());
    EXPECT_EQ(RQ::fileInfoOf(deep.c_str()).isDirectory, true);
    struct stat st {};
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_THROW(RQ::removeDirectory(top.c_str()), RQ::directory_not_empty);
    RQ::removeDirectory(deep.c_str());
    RQ::removeDirectory((top + "/b c").c_str());
    RQ::removeDirectory(top.c_str());
    EXPECT_FALSE(RQ::fileExists(top.c_str()));
    EXPECT_THROW(RQ::removeDirectory(top.c_str()), RQ::file_not_found);
  }
}

TEST(RQFileSystem, CreatingFoldersOneByOne) {
  scratch dir;
  const std::string folder = dir / "one";
  RQ::createDirectory(folder.c_str(), false);
  RQ::createDirectory(folder.c_str(), false);
  EXPECT_THROW(RQ::createDirectory(folder.c_str(), true), RQ::file_already_exists);
  EXPECT_THROW(RQ::createDirectory((dir / "missing/child").c_str(), false), RQ::file_not_found);
  writeFile(dir / "plain", "");
  EXPECT_THROW(RQ::createDirectory((dir / "plain").c_str(), false), RQ::file_already_exists);
  // A path whose ancestors all fail runs out of parents.
  EXPECT_THROW(RQ::createDirectoryPath(""), std::runtime_error);
  try {
    RQ::createDirectoryPath("");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Folder creation failure");
  }
  EXPECT_THROW(RQ::createDirectoryPath((dir / "plain/sub").c_str()), RQ::file_access_error);
}

TEST(RQFileSystem, ParentPaths) {
  const struct {
    const char* path;
    const char* parent;
  } cases[] = {{"/a/b/c", "/a/b/"}, {"/a/b/c/", "/a/b/"}, {"c", ""}, {"/", "/"}, {"///", "/"}, {"/a", "/"}, {"a/b", "a/"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(RQ::parentPath(std::string(c.path)), c.parent) << c.path;
  EXPECT_EQ(RQ::parentPath(std::wstring(L"/\u00e4/\u00f6")), L"/\u00e4/");
}

TEST(RQFileSystem, UniqueNames) {
  scratch dir;
  const struct {
    std::vector<std::string> existing;
    std::string wanted;
    std::string result;
  } cases[] = {
      {{"song.mp3", "song-1.mp3"}, "song.mp3", "song-2.mp3"},
      {{}, "song.mp3", "song.mp3"},
      {{"README"}, "README", "README-1"},
      {{"my söng.mp3"}, "my söng.mp3", "my söng-1.mp3"},
      {{"x \xff.wav", "x \xff-1.wav", "x \xff-2.wav"}, "x \xff.wav", "x \xff-3.wav"},
      {{"a.b"}, "a.b", "a-1.b"},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string folder = dir / std::to_string(round++) + "/";
    RQ::createDirectory(folder.c_str(), true);
    for (const auto& name : c.existing) writeFile(folder + name, "");
    std::string path = folder + c.wanted;
    RQ::makeUniqueName(path);
    EXPECT_EQ(path, folder + c.result) << c.wanted;
  }

  // The same for a wide path, in a folder whose name has a dot of its own.
  const std::string folder = dir / "v1.0 ä/";
  RQ::createDirectory(folder.c_str(), true);
  writeFile(folder + "song.mp3", "");
  writeFile(folder + "song-1.mp3", "");
  std::wstring wide = std::wstring(dir.path.begin(), dir.path.end()) + L"v1.0 \u00e4/song.mp3";
  RQ::makeUniqueName(wide);
  EXPECT_EQ(wide, std::wstring(dir.path.begin(), dir.path.end()) + L"v1.0 \u00e4/song-2.mp3");
  std::string bare = folder + "song";
  writeFile(bare, "");
  RQ::makeUniqueName(bare);
  EXPECT_EQ(bare, folder + "song-1");
}

TEST(RQFileSystem, NamesAndFolders) {
  const struct {
    const char* text;
    size_t position;
  } cases[] = {{"a/b.c/d", 7}, {"x.tar.gz", 5}, {".profile", 0}, {"dir/song.mp3", 8}, {"", 0}, {"noext", 5}};
  for (const auto& c : cases) EXPECT_EQ(RQ::extensionPosition(std::string_view(c.text)), c.position) << c.text;
  EXPECT_EQ(RQ::extensionPosition(std::wstring_view(L"\u00e4.b/c.\u00f6")), 5u);

  for (const char* bad : {"a:b", "a/b", "what?", "*.mp3"}) EXPECT_FALSE(RQ::isValidFileName(std::string_view(bad))) << bad;
  for (const char* good : {"a.b", "with blank", "Grüße", "caf\xe9"}) EXPECT_TRUE(RQ::isValidFileName(std::string_view(good))) << good;

  const struct {
    std::string text;
    std::string result;
  } slashes[] = {{"", ""}, {"a", "a/"}, {"a/", "a/"}, {"/", "/"}};
  for (const auto& c : slashes) {
    std::string text = c.text;
    RQ::appendSlash(text);
    EXPECT_EQ(text, c.result);
  }

  const char* old = getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", "/home/Jürgen Ä", 1);
  EXPECT_EQ(RQ::homeFolder(), "/home/Jürgen Ä");
  EXPECT_EQ(RQ::desktopFolder(), "/home/Jürgen Ä/Desktop");
  setenv("HOME", "/home/j/", 1);
  EXPECT_EQ(RQ::documentsFolder(), "/home/j/Documents");
  unsetenv("HOME");
  EXPECT_FALSE(RQ::homeFolder().empty());  // from the account's entry
  if (old) setenv("HOME", saved.c_str(), 1);
}

TEST(RQFileSystem, OpeningByNameOrURL) {
  scratch dir;
  for (const char* url : {"http://example.invalid/a.mp3", "HTTPS://example.invalid/a.mp3", "Http://x"}) {
    EXPECT_TRUE(RQ::isHttpURL(url)) << url;
  }
  // URLs open over HTTP (tests/rq/FileHttpTest.cpp), never as a local file of that name.
  for (const char* local : {"httpx://a", "ftp://a", "http:/a", "/http://a"}) EXPECT_FALSE(RQ::isHttpURL(local)) << local;

  // "httpx://y" is a local path: the folder "httpx:" and the file "y" in it.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  RQ::createDirectory("httpx:", true);
  writeFile("httpx:/y", "local");
  auto in = RQ::openFileOrURL("httpx://y");
  char buffer[16] = {};
  EXPECT_EQ(in->read(buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "local");
  // Opened read-only.
  auto* file = dynamic_cast<RQ::fileInOutImpl_posix*>(in.get());
  ASSERT_NE(file, nullptr);
  EXPECT_THROW(file->write("x", 1), RQ::file_access_error);
  EXPECT_THROW(RQ::openFileOrURL("missing file"), RQ::file_not_found);
  ASSERT_EQ(chdir(cwd), 0);

  // A thread that is being cancelled opens nothing.
  RQ::aborter stop;
  stop.setOnce();
  RQ::aborterScope scope(&stop);
  EXPECT_THROW(RQ::openFileOrURL((dir / "httpx:/y").c_str()), RQ::user_abort);
}

TEST(RQFileInOutImplPosix, OpenModes) {
  scratch dir;
  const std::string path = dir / "modes é.bin";
  RQ::fileInOutImpl_posix f;
  EXPECT_THROW(f.openRead(path.c_str()), RQ::file_not_found);
  EXPECT_EQ(f.fd, -1);
  EXPECT_THROW(f.openReadWrite(path.c_str()), RQ::file_not_found);

  f.openAlways(path.c_str());  // creates
  f.write("0123456789", 10);
  EXPECT_EQ(fcntl(f.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(fstat(f.fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(022)));
  f.openAlways(path.c_str());  // keeps the content
  EXPECT_EQ(f.getSize(), 10u);
  f.openReadWrite(path.c_str());
  EXPECT_EQ(f.getSize(), 10u);
  EXPECT_EQ(f.getInfo().size, 10u);
  f.createAlways(path.c_str());  // empties it
  EXPECT_EQ(f.getSize(), 0u);
  EXPECT_THROW(f.createNew(path.c_str()), RQ::file_already_exists);
  EXPECT_EQ(f.fd, -1);
  f.close();
  f.close();

  const int raw = RQ::openRaw(path.c_str(), O_RDONLY);
  ASSERT_GE(raw, 0);
  EXPECT_EQ(fcntl(raw, F_GETFD) & FD_CLOEXEC, 0);
  ::close(raw);
  EXPECT_LT(RQ::openRaw((dir / "none").c_str(), O_RDONLY), 0);
}

TEST(RQFileInOutImplPosix, ReadWriteSeekAndSize) {
  scratch dir;
  RQ::fileInOutImpl_posix f;
  f.createNew((dir / "data").c_str());
  EXPECT_TRUE(f.canSeek());
  f.write("abcdefgh", 8);
  EXPECT_EQ(f.getPosition(), 8u);
  f.seek(2);
  EXPECT_EQ(f.getSize(), 8u);
  EXPECT_EQ(f.getPosition(), 2u);  // getSize leaves the position alone
  char buffer[8] = {};
  EXPECT_EQ(f.read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "cde");
  f.seek(100);  // beyond the end is allowed for a local file
  EXPECT_EQ(f.read(buffer, 3), 0u);
  f.truncate(4);
  EXPECT_EQ(f.getSize(), 4u);
  f.seek(0);
  EXPECT_THROW(f.readExact(buffer, 5), RQ::invalid_input);
  std::string attribute;
  EXPECT_FALSE(f.getAttribute(attribute, "Content-Type"));

  {
    RQ::aborter stop;
    stop.setOnce();
    RQ::aborterScope scope(&stop);
    EXPECT_THROW(f.read(buffer, 1), RQ::user_abort);
    EXPECT_THROW(f.write("x", 1), RQ::user_abort);
    EXPECT_THROW(f.getSize(), RQ::user_abort);
  }
  f.close();
  EXPECT_THROW(f.read(buffer, 1), RQ::bug_check);
  EXPECT_THROW(f.write("x", 1), RQ::bug_check);
  EXPECT_THROW(f.seek(0), RQ::bug_check);
  EXPECT_THROW(f.getPosition(), RQ::bug_check);
  EXPECT_THROW(f.truncate(0), RQ::bug_check);
  EXPECT_THROW(f.getInfo(), RQ::bug_check);
}

}  // namespace
