// The services around the windows: user defaults, timers, images, the pasteboard, the
// desktop and the resources.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/kit/App.h"
#include "app/kit/Image.h"
#include "app/kit/Pasteboard.h"
#include "app/kit/Resources.h"
#include "app/kit/Timer.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Workspace.h"
#include "app/kit/testing/Driver.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// Creates a fresh folder with a unique name and returns its path. mkdtemp writes the name it
// picked into the local array, which is why the template is a writable array and not a literal;
// the returned string is a copy, so it outlives the array. The empty string stands for failure.
// Removing the folder is left to the caller.
std::string TempFolder() {
  char folder[] = "/tmp/kit-services.XXXXXX";
  return mkdtemp(folder) ? folder : "";
}

TEST(KitUserDefaults, ValuesSurviveARestartInAPrivateFile) {
  const std::string folder = TempFolder();
  const std::string file = folder + "/UserDefaults.json";
  {
    // This block destroys the writing object before the file is looked at, so what the second
    // object reads below can only have come from the file.
    kit::UserDefaults defaults;
    defaults.setFile(file);
    defaults.setString("autosave-size-Orbisync.main", "10 20 640 480");
    defaults.setInteger("newSync.type", 2);
    defaults.setBoolean("flag", true);
    defaults.setStringList("columns", {"Artist", "Title"});
    EXPECT_TRUE(defaults.lastWriteSucceeded());
  }
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  kit::UserDefaults again;
  again.setFile(file);
  EXPECT_EQ(again.string("autosave-size-Orbisync.main"), "10 20 640 480");
  EXPECT_EQ(again.integer("newSync.type"), 2);
  EXPECT_EQ(again.boolean("flag"), true);
  EXPECT_EQ(again.stringList("columns"), (std::vector<std::string>{"Artist", "Title"}));
  // A value of another kind is no value of the asked kind.
  EXPECT_FALSE(again.integer("autosave-size-Orbisync.main"));
  again.remove("flag");
  EXPECT_FALSE(again.contains("flag"));
  // A damaged file counts as empty and is replaced on the next change.
  std::ofstream(file) << "{ not json";
  // The temporary stream above closes at the end of its statement, so the damaged text is in the
  // file before it is read here.
  kit::UserDefaults damaged;
  damaged.setFile(file);
  EXPECT_FALSE(damaged.string("autosave-size-Orbisync.main"));
  damaged.setString("a", "b");
  // A third object reads the file afresh; asking the one that made the change would not show that
  // the file was rewritten.
  kit::UserDefaults repaired;
  repaired.setFile(file);
  EXPECT_EQ(repaired.string("a"), "b");
  // A folder that cannot take the file: the write is reported as failed.
  kit::UserDefaults nowhere;
  nowhere.setFile(folder + "/missing/folder/UserDefaults.json");
  nowhere.setString("a", "b");
  EXPECT_FALSE(nowhere.lastWriteSucceeded());
  std::system(("rm -rf " + folder).c_str());
}

TEST(KitTimer, RepeatsUntilInvalidated) {
  int fired = 0;
  kit::Timer timer(0.01, true, [&] { ++fired; });
  timer.start();
  EXPECT_TRUE(Driver::waitUntil([&] { return fired >= 3; }));
  timer.invalidate();
  // No events run between the invalidation and this reading, so a tick in the wait below would
  // make the two counts differ.
  const int stopped = fired;
  Driver::processEvents(50);
  EXPECT_EQ(fired, stopped);
  // The count is positive by now and the repeating timer only adds to it, so -100 can come from
  // nothing but this one-shot timer. Having fired once, it is no longer valid, without a call to
  // invalidate.
  auto once = kit::Timer::scheduled(0.01, false, [&] { fired = -100; });
  EXPECT_TRUE(Driver::waitUntil([&] { return fired == -100; }));
  EXPECT_FALSE(once->isValid());
}

TEST(KitImage, SizesDrawingAndExport) {
  kit::Image image = kit::Image::withSizeInPixels(300, 200);
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(image.hasAlpha());
  EXPECT_EQ(image.pixel(0, 0), kit::Color::clear());
  // Paints the left half only: x from 0 to 149 of 300. The pixels probed below, such as (10, 10),
  // lie in that half.
  image.draw([](kit::Painter& painter) { painter.fillRect({0, 0, 150, 200}, kit::Color::rgb(200, 0, 0)); });
  EXPECT_EQ(image.pixel(10, 10), kit::Color::rgb(200, 0, 0));
  // A display size of 0 by 0 is repaired to the pixel size.
  kit::Image unsized = image;
  unsized.setSize(0, 0);
  const kit::Image repaired = unsized.sanitizeSize();
  EXPECT_EQ(repaired.size().width, 300);
  EXPECT_EQ(repaired.size().height, 200);
  EXPECT_EQ(image.sanitizeSize().sizeInPixels(), (kit::Size{300, 200}));
  EXPECT_TRUE(kit::Image().sanitizeSize().isNull());
  // Scaled copies, dimmed copies, encoded data.
  EXPECT_EQ(image.resizeImageTo({30, 20}).sizeInPixels(), (kit::Size{30, 20}));
  // At a fifth of the size, pixel (5, 5) stands for the area around (27, 27) of the original, well
  // inside the red half.
  EXPECT_EQ(image.exportBitmapRep({60, 40}).pixel(5, 5), kit::Color::rgb(200, 0, 0));
  // Half of the full alpha 255 is 127.5; the tolerance leaves room for rounding either way.
  EXPECT_NEAR(image.makeDimmed(0.5).pixel(10, 10).alpha, 128, 2);
  const std::vector<uint8_t> png = image.exportPNG();
  ASSERT_GT(png.size(), 8u);
  // The format is told from its first bytes: a PNG has the letters PNG from its second byte on, a
  // JPEG starts with FF D8.
  EXPECT_EQ(png[1], 'P');
  const std::vector<uint8_t> jpeg = image.exportJPEG();
  ASSERT_GT(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(kit::Image::fromData(png).sizeInPixels(), (kit::Size{300, 200}));
  EXPECT_TRUE(kit::Image::fromData({1, 2, 3}).isNull());
  // PNG files carry text entries (a screenshot's title).
  const std::string folder = TempFolder();
  kit::Image titled = image;
  titled.setText("Title", "Orbisync");
  ASSERT_TRUE(titled.save(folder + "/titled.png"));
  EXPECT_EQ(kit::Image::fromFile(folder + "/titled.png").text("Title"), "Orbisync");
  std::system(("rm -rf " + folder).c_str());
}

TEST(KitServices, ThePasteboardAndTheDesktop) {
  kit::Pasteboard::setString("/music/a.flac\n/music/b.flac");
  EXPECT_EQ(kit::Pasteboard::string(), "/music/a.flac\n/music/b.flac");
  EXPECT_TRUE(kit::Workspace::openURL("https://example.org/help"));
  EXPECT_TRUE(kit::Workspace::revealInFileManager({"/music/a.flac"}));
  EXPECT_FALSE(kit::Workspace::revealInFileManager({}));
  // The refused reveal of an empty list leaves no entry, so two calls are expected out of three,
  // in the order they were made.
  EXPECT_EQ(Driver::takeDesktopCalls(),
            (std::vector<std::string>{"openURL https://example.org/help", "reveal /music/a.flac"}));
  EXPECT_TRUE(kit::Workspace::mimeTypeConformsTo("audio/flac", "audio/flac"));
  EXPECT_FALSE(kit::Workspace::mimeTypeConformsTo("text/plain", "audio/flac"));
  EXPECT_FALSE(kit::Workspace::iconForFile("/", 32).isNull());
}

TEST(KitResources, LayoutsByNameAndImagesFromTheFolder) {
  const std::string folder = TempFolder();
  ASSERT_EQ(mkdir((folder + "/images").c_str(), 0700), 0);
  kit::Image dot = kit::Image::withSizeInPixels(4, 4);
  ASSERT_TRUE(dot.save(folder + "/images/Dot.png"));
  kit::Resources::setFolder(folder);
  // The name becomes images/Dot.png under the folder; the caller gives neither the subfolder nor
  // the extension.
  EXPECT_EQ(kit::Resources::image("Dot").sizeInPixels(), (kit::Size{4, 4}));
  EXPECT_TRUE(kit::Resources::image("Missing").isNull());
  // Joined as a path this would lead back to the existing Dot.png, so a null image shows that the
  // name itself is refused, not that a file is lacking.
  EXPECT_TRUE(kit::Resources::image("../images/Dot").isNull());  // names, not paths
  EXPECT_FALSE(kit::Resources::hasLayout("NoSuchLayout"));
  // The folder is set by a static call and would stay in force after this test, so it is changed
  // before the files are removed.
  kit::Resources::setFolder("");
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
