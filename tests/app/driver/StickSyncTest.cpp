// Syncs onto the destinations users plug in, through the driver program: a FAT32 stick
// (an image mounted in a mount namespace of the test's own; where the kernel has no FAT,
// a folder whose names the test checks against FAT's rules), a 3 MB disk the library does
// not fit on, and read-only ones.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DriverShell.h"
#include "fixtures/MountNamespace.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/text/XStr.h"
#include "sync/clsASync.h"
#include "sync/destinations/clDeviceMarker.h"
#include "tags/NTag.h"

namespace fs = std::filesystem;
using drivertest::Contains;
using drivertest::Outcome;
using drivertest::Quote;
using drivertest::Shell;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The code points of UTF-8 text (the test's own decoder: what the program wrote is judged
// by it, not by the program's).
std::u32string Decode(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    out.push_back(code);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

size_t Utf16Units(const std::u32string& text) {
  size_t units = 0;
  for (char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

// What FAT (and Windows reading it) refuses in a relative path; empty when it is legal.
std::string FatProblem(const std::string& relative) {
  const std::u32string path = Decode(relative);
  if (Utf16Units(path) > 255) return "the path is longer than 255 UTF-16 units";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(U'/', start);
    if (end == std::u32string::npos) end = path.size();
    const std::u32string part = path.substr(start, end - start);
    if (part.empty()) return "an empty component";
    if (Utf16Units(part) > 255) return "a component longer than 255 UTF-16 units";
    for (char32_t c : part)
      if (c < 0x20 || std::u32string(U"<>:\"\\|?*").find(c) != std::u32string::npos) return "a forbidden character";
    if (part.back() == U'.' || part.back() == U' ') return "a trailing dot or blank";
    std::u32string base = part.substr(0, part.find(U'.'));
    while (!base.empty() && base.back() == U' ') base.pop_back();
    for (char32_t& c : base)
      if (c >= U'a' && c <= U'z') c -= 32;
    const bool numbered = base.size() == 4 && (base.compare(0, 3, U"COM") == 0 || base.compare(0, 3, U"LPT") == 0) &&
                          base[3] >= U'0' && base[3] <= U'9';
    if (base == U"CON" || base == U"PRN" || base == U"AUX" || base == U"NUL" || numbered) return "a device name";
    start = end + 1;
  }
  return "";
}

std::string Folded(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Every regular file below a folder by relative path, with its bytes; the device marker
// left out.
std::map<std::string, std::string> Files(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& item : fs::recursive_directory_iterator(root, error))
    if (item.is_regular_file() && fs::relative(item.path(), root).string() != "Orbisync")
      files[fs::relative(item.path(), root).string()] = ReadAll(item.path().string());
  return files;
}

class StickSync : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(scratch_.Valid()); }

  std::string Library() const { return scratch_.File("library"); }

  Outcome Driver(const std::string& arguments) const {
    return Shell("TMPDIR=" + Quote(scratch_.Path()) + " " + Quote(SYNC_DRIVER) + " --data " +
                 Quote(scratch_.File("data")) + " --orbisync " + Quote(ORBISYNC_PROGRAM) + " --timeout 240 " +
                 arguments);
  }

  // A sync of the library; settings are "name=value" words.
  std::string Add(const std::vector<std::string>& settings) const {
    std::string words = "add LibPaths=" + Quote(Library());
    for (const std::string& setting : settings) words += " " + Quote(setting);
    const Outcome added = Driver(words);
    return added.Status == 0 ? "" : "the sync could not be added: " + added.Output;
  }

  // One FLAC file per track, the same sound with the track's tags.
  struct Track {
    std::string File, Artist, Album, Title;
  };
  std::string MakeFlacLibrary(const std::vector<Track>& tracks) const {
    const std::string tone = scratch_.File("tone.wav");
    if (Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(tone) + " synth 0.2 sine 440 gain -6").Status != 0)
      return "sox made no tone";
    for (const Track& t : tracks) {
      fs::create_directories(fs::path(Library() + "/" + t.File).parent_path());
      const Outcome made = Shell("flac -s -f -T " + Quote("ARTIST=" + t.Artist) + " -T " + Quote("ALBUM=" + t.Album) +
                                 " -T " + Quote("TITLE=" + t.Title) + " -o " + Quote(Library() + "/" + t.File) + " " +
                                 Quote(tone));
      if (made.Status != 0) return "flac failed: " + made.Output;
    }
    return "";
  }

  ScratchFolder scratch_;
};

TEST_F(StickSync, AFatStickTakesEveryTrackUnderLegalDistinctNames) {
  const std::vector<Track> tracks = {
      {"a1.flac", "Mara Lind", "Harbour", "A:B?"},
      {"a2.flac", "Mara Lind", "Harbour", "a:b?"},
      {"t1.flac", "MARA LIND", "Harbour", "Tide"},
      {"t2.flac", "Mara Lind", "Harbour", "Tide"},
      {"q.flac", "Oskar Vale", "Night <Trains>", "\"Quoted\" | Piped *"},
      {"d.flac", "Oskar Vale", "Live.", "Encore. "},
      {"c.flac", "CON", "AUX", "nul"},
      {"u.flac", "\xC3\x89mile \xC3\x9Cnal", "Caf\xC3\xA9", "Na\xC3\xAFve \xE2\x9C\x93 \xF0\x9F\x8E\xB5"},
      {"l.flac", "Mara Lind", "Harbour", std::string(240, 'L')},
      {"s.flac", "Oskar Vale", "Back\\Slash", "What?"},
  };
  ASSERT_EQ(MakeFlacLibrary(tracks), "");
  const std::string image = scratch_.File("stick.img");
  const std::string stick = scratch_.File("stick");
  fs::create_directories(stick);

  // The stick is a volume of its own, as a sync of this kind needs: the kernel's FAT where
  // it can be mounted, else a RAM disk whose names the test checks against FAT's rules.
  const auto body = [&](bool canMount) -> std::string {
    if (!canMount) return "SKIP: no mount namespace here";
    std::string note = "FAT32 image";
    const Outcome made = Shell("truncate -s 64M " + Quote(image) + " && mkfs.vfat -F 32 -n STICK " + Quote(image));
    Outcome mounted = made;
    if (made.Status == 0)
      mounted = Shell("mount -t vfat -o loop,utf8,shortname=mixed " + Quote(image) + " " + Quote(stick));
    if (mounted.Status != 0) {
      const std::string why = mounted.Output.substr(0, mounted.Output.find('\n'));
      if (mount("tmpfs", stick.c_str(), "tmpfs", 0, "size=64m") != 0)
        return std::string("SKIP: nothing can be mounted here (") + std::strerror(errno) + ")";
      note = "no FAT here (" + why + "): a RAM disk stands in, its names checked against FAT's rules";
    }
    std::cout << "[   NOTE   ] " << note << std::endl;

    NTag marker;
    marker.SetTag(L"uniqueid", L"6060");
    if (!clDeviceMarker::Write(XStr::FromUTF8(stick.c_str()).p, marker)) return "no marker on the stick";
    if (std::string problem = Add({"Type=1", "uniqueid=6060", "Removeable_Drive=" + stick,
                                   "Naming=[artist]/[album]/[title]", "Copy1To1=.flac", "DSPSettings=",
                                   "WriteUntil=1MB free space remains", "DelMissingFiles=1"});
        !problem.empty())
      return problem;

    std::string problems;
    const Outcome first = Driver("run 6060");
    if (first.Status != 0 || !Contains(first.Output, "Successfully completed in"))
      return "the first run failed: " + first.Output + Driver("--detailed log 6060").Output;
    const std::map<std::string, std::string> stored = Files(stick);
    if (stored.size() != tracks.size())
      problems += std::to_string(stored.size()) + " files for " + std::to_string(tracks.size()) + " tracks; ";
    std::set<std::string> folded;
    for (const auto& [name, bytes] : stored) {
      if (std::string problem = FatProblem(name); !problem.empty()) problems += name + ": " + problem + "; ";
      if (!folded.insert(Folded(name)).second) problems += name + " differs from another only in case; ";
    }
    // Every track is there whole, byte for byte (the tags tell them apart).
    std::map<std::string, std::string> byBytes;
    for (const auto& [name, bytes] : stored) byBytes[bytes] = name;
    for (const Track& t : tracks)
      if (!byBytes.count(ReadAll(Library() + "/" + t.File))) problems += t.File + " did not arrive; ";

    const Outcome second = Driver("run 6060");
    if (second.Status != 0 || !Contains(second.Output, " Library contains 10 tracks, 0 tracks requiring syncing"))
      problems += "the second run stored something: " + second.Output;
    // The line that says where the stick was found ends before the run's next line.
    const std::string detailed = Driver("--detailed log 6060").Output;
    if (!Contains(detailed, "  Found Removable Device At: " + stick + "  \n Library contains 10 tracks"))
      problems += "the found device's line runs on: " + detailed;
    if (Files(stick) != stored) problems += "the second run changed the stick; ";

    // The source of one of the two tracks whose names differ only in case goes: its file
    // goes, the other stays.
    const std::string gone = ReadAll(Library() + "/a1.flac");
    const std::string kept = ReadAll(Library() + "/a2.flac");
    fs::remove(Library() + "/a1.flac");
    const Outcome third = Driver("run 6060");
    if (third.Status != 0) problems += "the run after the deletion failed: " + third.Output;
    std::map<std::string, std::string> after;
    for (const auto& [name, bytes] : Files(stick)) after[bytes] = name;
    if (after.count(gone)) problems += "the deleted track's file is still there; ";
    if (!after.count(kept)) problems += "the other track's file went with it; ";
    if (after.size() != tracks.size() - 1) problems += "other files changed; ";

    umount(stick.c_str());
    return problems.empty() ? "ok" : problems;
  };
  const std::string report = geteuid() == 0 ? RunInRootMountNamespace(body)
                                            : RunInMountNamespace([&] { return body(true); });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

// A 3 MB disk, six tracks of about 1 MiB each that are copied as they are.
TEST_F(StickSync, ASmallDiskStoresWhatFitsAndTheRunSaysWhatWasLeftOut) {
  fs::create_directories(Library());
  for (int i = 1; i <= 6; ++i)
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/" + std::to_string(i) + ".wav") +
                    " synth 6 sine " + std::to_string(200 + 50 * i) + " gain -6")
                  .Status,
              0);
  const std::string disk = scratch_.File("disk");
  fs::create_directories(disk);

  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=3m") != 0)
      return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    std::string problems;
    struct Case {
      const char* Id;
      const char* WriteUntil;
      size_t Stored;
      const char* Result;
      const char* Detail;  // in the detailed log
    };
    const Case cases[] = {
        // The default limit keeps 50 MB free: nothing fits.
        {"71", "50MB free space remains", 0, "Sync incomplete: 6 tracks left out (the free space would fall below the minimum of 50 MB).",
         " Exiting sync, free space of "},
        {"72", "0MB free space remains", 2, "Sync incomplete: 4 tracks left out (the free space would fall below the minimum of ",
         " Exiting sync, free space of "},
        // No free-space limit: the disk itself runs full.
        {"73", "1000MB has been written", 0, "Sync incomplete: 6 tracks left out (no space left on the destination).",
         ": no space left on the destination"},
    };
    for (const Case& c : cases) {
      const std::string dest = disk + "/" + c.Id;
      fs::create_directories(dest);
      if (std::string problem = Add({"Type=2", std::string("uniqueid=") + c.Id, "ShareLocation=" + dest,
                                     "Naming=[origfilename]", "Copy1To1=.wav", std::string("WriteUntil=") + c.WriteUntil});
          !problem.empty())
        return problem;
      const Outcome run = Driver(std::string("run ") + c.Id);
      const std::string detailed = Driver(std::string("--detailed log ") + c.Id).Output;
      if (run.Status != 1) problems += std::string(c.Id) + ": exit " + std::to_string(run.Status) + "; ";
      if (!Contains(run.Output, c.Result)) problems += std::string(c.Id) + ": no \"" + c.Result + "\": " + run.Output;
      if (!Contains(detailed, c.Detail)) problems += std::string(c.Id) + ": no \"" + c.Detail + "\": " + detailed;
      const std::map<std::string, std::string> stored = Files(dest);
      if (stored.size() != c.Stored)
        problems += std::string(c.Id) + ": " + std::to_string(stored.size()) + " files stored; ";
      for (const auto& [name, bytes] : stored)
        if (bytes != ReadAll(Library() + "/" + name)) problems += std::string(c.Id) + ": " + name + " is not whole; ";
      // The detailed log names every track left out, and none that was stored.
      const size_t list = detailed.find(" Tracks left out (");
      if (list == std::string::npos) problems += std::string(c.Id) + ": the left-out tracks are not listed; ";
      for (int i = 1; i <= 6 && list != std::string::npos; ++i) {
        const std::string name = std::to_string(i) + ".wav";
        if (Contains(detailed.substr(list), "  " + Library() + "/" + name) == (stored.count(name) > 0))
          problems += std::string(c.Id) + ": " + name + (stored.count(name) ? " is listed" : " is not listed") + "; ";
      }
      std::error_code error;
      for (const auto& item : fs::directory_iterator(dest, error))
        if (item.path().filename().string().rfind(".orbisync-", 0) == 0)
          problems += std::string(c.Id) + ": a partial copy is left; ";
    }
    umount(disk.c_str());
    return problems.empty() ? "ok" : problems;
  });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

// A read-only file system, as a folder and as a stick: the run ends before anything is
// converted and says read-only.
TEST_F(StickSync, AReadOnlyDestinationIsReportedAsReadOnly) {
  fs::create_directories(Library());
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/a.wav") + " synth 0.2 sine 440").Status, 0);
  const std::string disk = scratch_.File("disk");
  fs::create_directories(disk);

  const std::string report = RunInMountNamespace([&]() -> std::string {
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    NTag marker;
    marker.SetTag(L"uniqueid", L"82");
    if (!clDeviceMarker::Write(XStr::FromUTF8(disk.c_str()).p, marker)) return "no marker";
    if (mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return std::string("the remount failed: ") + std::strerror(errno);
    std::string problems;
    if (std::string problem = Add({"Type=2", "uniqueid=81", "ShareLocation=" + disk, "Copy1To1=.wav"}); !problem.empty())
      return problem;
    if (std::string problem = Add({"Type=1", "uniqueid=82", "Removeable_Drive=" + disk, "Copy1To1=.wav", "DSPSettings="});
        !problem.empty())
      return problem;
    const Outcome folder = Driver("run 81");
    if (folder.Status != 1) problems += "the folder's run did not fail; ";
    const std::string folderLog = Driver("--detailed log 81").Output;
    if (!Contains(folderLog, "Location " + disk + "/ is read-only.")) problems += "no read-only line: " + folderLog;
    const Outcome stick = Driver("run 82");
    if (stick.Status != 1) problems += "the stick's run did not fail; ";
    if (!Contains(stick.Output, " The destination cannot be used: the destination is read-only"))
      problems += "no read-only line for the stick: " + stick.Output;
    umount(disk.c_str());
    return problems.empty() ? "ok" : problems;
  });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

// A removable-volume sync lives on the root of a mounted volume. "add" refuses an empty
// mount point and a folder inside a volume; a run whose volume is not mounted stores
// nothing, even where a marker was left in the empty mount point (as earlier versions
// wrote one there), and the volume mounted again is found. The settings given to "add"
// stand once in its marker, and a fresh profile that imports the marker takes them. FAT
// through FUSE, which has no modes, takes its marker.
TEST_F(StickSync, ARemovableVolumeSyncTakesOnlyTheRootOfAMountedVolume) {
  fs::create_directories(Library());
  ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/a.wav") + " synth 0.2 sine 440").Status, 0);
  const std::string point = scratch_.File("point");
  const std::string other = scratch_.File("other");
  const std::string fat = scratch_.File("fat");
  for (const std::string& folder : {point, other, fat}) fs::create_directories(folder);
  const XStr pointW = XStr::FromUTF8(point.c_str());

  const std::string report = RunInMountNamespace([&]() -> std::string {
    std::string problems;
    // An empty mount point, and a folder on the system's disk inside no volume.
    for (const std::string& folder : {point, scratch_.Path()}) {
      const Outcome refused = Driver("add Type=1 uniqueid=91 " + Quote("Removeable_Drive=" + folder) + " " +
                                     Quote("LibPaths=" + Library()));
      if (refused.Status != 1 || !Contains(refused.Output, folder + " is not the root of a mounted volume"))
        problems += folder + " was taken: " + refused.Output;
      if (fs::exists(folder + "/Orbisync")) problems += "a marker was written into " + folder + "; ";
    }
    if (Contains(Driver("list").Output, "91")) problems += "a refused sync was listed; ";

    // The volume: a RAM disk, bound onto the mount point while it is "plugged in".
    const std::string store = scratch_.File("store");
    fs::create_directories(store);
    if (mount("tmpfs", store.c_str(), "tmpfs", 0, "size=4m") != 0)
      return std::string("SKIP: no tmpfs can be mounted here (") + std::strerror(errno) + ")";
    if (mount(store.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return problems + "the bind mount failed: " + std::strerror(errno);
    fs::create_directories(point + "/inside");
    const Outcome inside = Driver("add Type=1 uniqueid=91 " + Quote("Removeable_Drive=" + point + "/inside"));
    if (inside.Status != 1 || !Contains(inside.Output, "is not the root of a mounted volume"))
      problems += "a folder inside a volume was taken: " + inside.Output;

    if (std::string problem = Add({"Type=1", "uniqueid=92", "Removeable_Drive=" + point, "Naming=[origfilename]",
                                   "Copy1To1=.wav", "DSPSettings=", "DelMissingFiles=1", "WriteUntil=0MB free space remains"});
        !problem.empty())
      return problems + problem;
    const Outcome first = Driver("run 92");
    if (first.Status != 0 || !fs::exists(point + "/a.wav")) problems += "the first run failed: " + first.Output;

    // The volume goes; the empty mount point holds a marker of the sync. A track goes from
    // the library and one comes.
    umount(point.c_str());
    NTag stale;
    stale.SetTag(L"uniqueid", L"92");
    if (!clDeviceMarker::Write(pointW.p, stale)) return problems + "no marker in the empty mount point";
    fs::remove(Library() + "/a.wav");
    if (Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(Library() + "/b.wav") + " synth 0.2 sine 660").Status != 0)
      return problems + "sox failed";
    const Outcome away = Driver("run 92");
    if (away.Status == 0 || Contains(away.Output, "Successfully completed"))
      problems += "a run without its volume succeeded: " + away.Output;
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(point)) left.insert(item.path().filename().string());
    if (left != std::set<std::string>{"Orbisync"}) problems += "the empty mount point received files; ";
    if (!fs::exists(store + "/a.wav")) problems += "the volume lost a track while it was away; ";

    // Plugged in again: found, and brought up to date.
    if (mount(store.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0) return problems + "the second bind failed";
    const Outcome back = Driver("run 92");
    if (back.Status != 0 || !fs::exists(point + "/b.wav") || fs::exists(point + "/a.wav"))
      problems += "the volume plugged in again was not synced: " + back.Output;
    umount(point.c_str());
    umount(store.c_str());

    // The settings given to "add" stand once in the marker, and an import takes them.
    if (mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0) return problems + "no second volume";
    if (std::string problem = Add({"Type=1", "uniqueid=93", "Removeable_Drive=" + other, "Naming=[artist] - [title]",
                                   "Copy1To1=.flac", "LossyEncSettings=-b 128", "BitDepth=24"});
        !problem.empty())
      return problems + problem;
    NTag marker;
    if (!clDeviceMarker::Read(XStr::FromUTF8(other.c_str()).p, marker)) return problems + "no marker of 93";
    std::map<std::string, int> items;
    for (int64_t i = 0; i < marker.Count(); ++i) ++items[Folded(marker.GetAt(i)->Name.GetUTF8())];
    for (const auto& [name, count] : items)
      if (count != 1) problems += name + " stands " + std::to_string(count) + " times in the marker; ";
    NTag fresh;
    fresh.SetTag(L"Type", L"1");
    clsASync::SetDefaultSettings(fresh);
    if (!clDeviceMarker::Import(marker, fresh, false)) return problems + "the marker was not imported";
    const std::pair<const wchar_t*, const char*> kept[] = {
        {L"Naming", "[artist] - [title]"}, {L"Copy1To1", ".flac"}, {L"LossyEncSettings", "-b 128"}, {L"BitDepth", "24"}};
    for (const auto& [name, value] : kept)
      if (std::string(fresh.GetTag(name).GetUTF8()) != value)
        problems += XStr(name).GetUTF8() + std::string(" imported as ") + fresh.GetTag(name).GetUTF8() + "; ";
    umount(other.c_str());

    // FAT through FUSE refuses a change of mode (ENOSYS); the marker is written all the same.
    const std::string image = scratch_.File("fat.img");
    if (Shell("command -v fusefat && command -v mkfs.vfat").Status == 0) {
      const Outcome mounted = Shell("truncate -s 8M " + Quote(image) + " && mkfs.vfat " + Quote(image) +
                                    " >/dev/null && fusefat -o rw+ " + Quote(image) + " " + Quote(fat) + " >/dev/null");
      if (mounted.Status != 0) {
        std::cout << "[   NOTE   ] fusefat cannot mount here: " << mounted.Output << std::endl;
      } else {
        const Outcome added = Driver("add Type=1 uniqueid=94 " + Quote("Removeable_Drive=" + fat) + " " +
                                     Quote("LibPaths=" + Library()));
        if (added.Status != 0) problems += "the FUSE FAT volume was refused: " + added.Output;
        NTag fatMarker;
        if (!clDeviceMarker::Read(XStr::FromUTF8(fat.c_str()).p, fatMarker) ||
            !(fatMarker.GetTag(L"uniqueid") == XStr(L"94")))
          problems += "no marker on the FUSE FAT volume; ";
        umount(fat.c_str());
      }
    }
    return problems.empty() ? "ok" : problems;
  });
  if (report.rfind("SKIP:", 0) == 0 && MaySkipWithoutMounts()) GTEST_SKIP() << report;
  EXPECT_EQ(report, "ok");
}

}  // namespace
