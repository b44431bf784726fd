// Album art arriving by drop and paste, and the album-art dialog with a scanner (SANE's
// test backend) or a file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/Image.h"
#include "app/kit/Pasteboard.h"
#include "app/kit/PopUpButton.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"
#include "app/shell/AlbumArtPasteboard.h"
#include "app/shell/KVCAlbumArtControl.h"
#include "app/shell/KVScanPictureDialog2.h"
#include "fixtures/ScopedEnv.h"
#include "fixtures/ScratchFolder.h"
#include "platform/SaneScanner.h"

namespace kit = ob::kit;
using kit::testing::Driver;

// SANE's test backend now and then keeps a block past sane_exit, which also unloads the
// backend, so the leak checker would report it from an unknown module. The backend is held
// loaded for the life of this program so that such a block is named by its module and
// passed over; every other leak is still reported. (The encoders' own list is kept.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsane-test.so\nleak:vorbis_encode_setup_init\n";
}

namespace {

std::vector<uint8_t> Picture(int width, int height, const std::string& type) {
  kit::Image image = kit::Image::withSizeInPixels(width, height);
  image.draw([&](kit::Painter& painter) { painter.fillRect({0, 0, width, height}, kit::Color{200, 40, 40, 255}); });
  return image.exportType(type, 0.9);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Takes what is dropped, as an album-art view's owner would.
class Owner : public KVCAlbumArtControlDelegate {
 public:
  bool albumArtCanDropNow(KVCAlbumArtControl&) override { return canDrop; }
  bool albumArtImageDropped(const kit::DragData& data, KVCAlbumArtControl&) override {
    error.clear();
    picture = AlbumArtPasteboard::albumArtGetPicture(data, &error);
    return picture.has_value();
  }
  bool canDrop = true;
  std::optional<AlbumArtPasteboard::Picture> picture;
  std::string error;
};

TEST(AlbumArt, DroppedFilesAndPastedBytesBecomePictures) {
  ScratchFolder scratch;
  const std::string png = scratch.File("cover art.png");
  WriteBytes(png, Picture(40, 30, "png"));
  const std::vector<uint8_t> jpeg = Picture(64, 48, "jpeg");
  const std::string text = scratch.File("notes.txt");
  std::ofstream(text) << "not a picture";

  auto owner = std::make_shared<Owner>();
  KVCAlbumArtControl control("Drop art here");
  control.delegate = owner;

  kit::DragData dropped;
  dropped.set("text/uri-list", "file://" + scratch.Path() + "/cover%20art.png\r\n");
  ASSERT_TRUE(control.dragEnter(dropped));
  ASSERT_TRUE(control.drop(dropped));
  ASSERT_TRUE(owner->picture.has_value()) << owner->error;
  EXPECT_STREQ(owner->picture->info.TypeName, "PNG");
  EXPECT_EQ(owner->picture->info.Width, 40u);
  EXPECT_EQ(owner->picture->info.Height, 30u);
  EXPECT_EQ(AlbumArtPasteboard::albumArtGetURL(dropped), png);
  EXPECT_EQ(AlbumArtPasteboard::albumArtGetData(dropped).size(), std::filesystem::file_size(png));
  EXPECT_TRUE(AlbumArtPasteboard::albumArtGetJPEGData(dropped).empty());

  kit::DragData pasted;
  pasted.set("image/jpeg", AsString(jpeg));
  kit::Pasteboard::setContents(pasted);
  ASSERT_TRUE(control.paste());
  ASSERT_TRUE(owner->picture.has_value()) << owner->error;
  EXPECT_STREQ(owner->picture->info.TypeName, "JPEG");
  EXPECT_EQ(owner->picture->info.Width, 64u);
  EXPECT_EQ(owner->picture->info.Height, 48u);
  EXPECT_EQ(owner->picture->info.BitsPerPixel, 24u);
  EXPECT_EQ(AlbumArtPasteboard::albumArtGetJPEGData(pasted), jpeg);
  // The image comes from the clipboard whatever data is handed in.
  EXPECT_EQ(AlbumArtPasteboard::albumArtGetImage(kit::DragData{}).sizeInPixels().width, 64);

  // A picture cut short is refused with a message.
  kit::DragData truncated;
  truncated.set("image/png", AsString(Picture(40, 30, "png")).substr(0, 20));
  ASSERT_TRUE(control.dragEnter(truncated));
  EXPECT_FALSE(control.drop(truncated));
  EXPECT_FALSE(owner->picture.has_value());
  EXPECT_NE(owner->error.find("no picture"), std::string::npos) << owner->error;

  // Cut later, after the header: the structure shows it.
  const std::vector<uint8_t> whole = Picture(40, 30, "png");
  const std::vector<uint8_t> wholeJPEG = Picture(40, 30, "jpeg");
  for (const auto& [type, cut] : {std::pair<const char*, std::string>{"image/png", AsString(whole).substr(0, whole.size() - 14)},
                                  {"image/jpeg", AsString(wholeJPEG).substr(0, wholeJPEG.size() - 40)}}) {
    SCOPED_TRACE(type);
    kit::DragData late;
    late.set(type, cut);
    // The header is whole: the drag is offered, the drop refused.
    ASSERT_TRUE(control.dragEnter(late));
    EXPECT_FALSE(control.drop(late));
    EXPECT_NE(owner->error.find("damaged or incomplete"), std::string::npos) << owner->error;
  }

  // Refused when the drag enters: another file, a web link, or an owner that is busy.
  kit::DragData other;
  other.set("text/uri-list", "file://" + text + "\n");
  EXPECT_FALSE(control.dragEnter(other));
  EXPECT_FALSE(AlbumArtPasteboard::albumArtGetURL(other).has_value());
  kit::DragData link;
  link.set("text/plain", "HTTPS://example.com/cover.jpg");
  EXPECT_FALSE(control.dragEnter(link));
  EXPECT_EQ(AlbumArtPasteboard::albumArtGetWebLink(link), "HTTPS://example.com/cover.jpg");
  kit::DragData words;
  words.set("text/plain", "cover.jpg");
  EXPECT_FALSE(AlbumArtPasteboard::albumArtGetWebLink(words).has_value());
  owner->canDrop = false;
  EXPECT_FALSE(control.dragEnter(dropped));
}

TEST(AlbumArt, UriListsNameLocalFilesOnly) {
  using P = AlbumArtPasteboard;
  EXPECT_EQ(P::filePathsFromURIList("# comment\r\nfile:///a/b%20c.png\r\nfile://otherhost/x.png\r\n"
                                    "http://h/y.png\r\nfile://localhost/d.jpg\nfile:/e.gif\nfile:///bad%2\n"
                                    "file:///nul%00.png\n"),
            (std::vector<std::string>{"/a/b c.png", "/d.jpg", "/e.gif"}));
  EXPECT_TRUE(P::filePathsFromURIList("").empty());
}

void KeepSaneTestBackendLoaded() {
  static void* const held = dlopen("/usr/lib/x86_64-linux-gnu/sane/libsane-test.so.1", RTLD_NOW | RTLD_NODELETE);
  (void)held;
}

// SANE reading its configuration from the test's folder: the test backend with two
// scanners of the same name, or no backend at all.
class SaneConfig {
 public:
  SaneConfig(const ScratchFolder& scratch, bool withTestBackend) : env_("SANE_CONFIG_DIR", scratch.File("sane")) {
    if (withTestBackend) KeepSaneTestBackendLoaded();
    std::filesystem::create_directories(scratch.File("sane"));
    std::ofstream(scratch.File("sane/dll.conf")) << (withTestBackend ? "test\n" : "");
    std::ofstream(scratch.File("sane/test.conf")) << "number_of_devices 2\nmode Color\ndepth 8\nresolution 25\n"
                                                     "test-picture \"Color pattern\"\nbr_x 30.0\nbr_y 20.0\n";
    platform::SaneScanner::Shutdown();
  }
  ~SaneConfig() { platform::SaneScanner::Shutdown(); }

 private:
  ScopedEnv env_;
};

std::vector<std::string> Items(const KVScanPictureDialog2& dialog) { return dialog.sourcePickerItems.get(); }

TEST(ScanPictureDialog, ScansWithTheTestBackend) {
  ScratchFolder scratch;
  SaneConfig sane(scratch, true);
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  auto dialog = std::make_shared<KVScanPictureDialog2>();
  int ended = -1;
  dialog->beginSheet(parent, [&](int code) { ended = code; });
  ASSERT_TRUE(Driver::waitUntil([&] { return dialog->devicesListed(); }, 20000));
  ASSERT_EQ(Items(*dialog).size(), 3u);
  EXPECT_EQ(Items(*dialog)[0], "[grab from file]");
  EXPECT_EQ(Items(*dialog)[2], Items(*dialog)[1] + " (1)");
  EXPECT_EQ(dialog->sourcePickerSelection.get(), Items(*dialog)[1]);
  EXPECT_EQ(dialog->selectedScannerID(), "test:0");

  ASSERT_TRUE(Driver::pressButtonInSheet(parent, "Scan"));
  ASSERT_TRUE(Driver::waitUntil([&] { return ended != -1; }, 30000)) << dialog->status.get();
  EXPECT_EQ(ended, 1);
  const STPictureInfo info(dialog->currentImageData.data(), dialog->currentImageData.size());
  EXPECT_STREQ(info.TypeName, "PNG");
  // 30 by 20 millimetres at 25 dots an inch.
  EXPECT_NEAR(static_cast<int>(info.Width), 30, 2);
  EXPECT_NEAR(static_cast<int>(info.Height), 20, 2);
  EXPECT_EQ(dialog->currentImage.sizeInPixels().width, static_cast<int>(info.Width));
  // Once ended, a late delivery is ignored.
  dialog->deliverImageData(Picture(5, 5, "png"));
  Driver::processEvents(200);
  EXPECT_EQ(STPictureInfo(dialog->currentImageData.data(), dialog->currentImageData.size()).Width, info.Width);
}

TEST(ScanPictureDialog, WithoutScannersOffersFilesOnly) {
  ScratchFolder scratch;
  SaneConfig sane(scratch, false);
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  auto dialog = std::make_shared<KVScanPictureDialog2>();
  int ended = -1;
  dialog->beginSheet(parent, [&](int code) { ended = code; });
  ASSERT_TRUE(Driver::waitUntil([&] { return dialog->devicesListed(); }, 20000));
  EXPECT_EQ(Items(*dialog), (std::vector<std::string>{"[grab from file]", "[no scanner found]"}));
  EXPECT_EQ(dialog->sourcePickerSelection.get(), "[no scanner found]");
  EXPECT_NE(dialog->status.get().find("No scanner is available"), std::string::npos);
  dialog->onPickScanner();  // nothing happens
  EXPECT_EQ(ended, -1);

  // A scanner appearing while the file source is chosen takes the selection.
  dialog->sourcePickerSelection.set("[grab from file]");
  dialog->deviceBrowserDidAddDevice({"fake:1", "Acme", "Scan", "flatbed scanner"});
  EXPECT_EQ(dialog->sourcePickerSelection.get(), "Acme Scan");
  dialog->deviceBrowserDidAddDevice({"fake:2", "Acme", "Scan", "flatbed scanner"});
  dialog->deviceBrowserDidRemoveDevice("fake:1");
  dialog->deviceBrowserDidAddDevice({"fake:3", "Acme", "Scan", "flatbed scanner"});
  EXPECT_EQ(Items(*dialog), (std::vector<std::string>{"[grab from file]", "Acme Scan (1)", "Acme Scan"}));

  // A file that is no picture leaves the dialog open; a picture file ends it.
  const std::string text = scratch.File("a.txt");
  std::ofstream(text) << "words";
  Driver::answerNextFilePanel({text});
  dialog->sourcePickerSelection.set("[grab from file]");
  dialog->onPickScanner();
  Driver::processEvents(300);
  ASSERT_TRUE(Driver::waitUntil([&] { return dialog->status.get().find("no picture") != std::string::npos; }));
  EXPECT_EQ(ended, -1);
  // Nor does a PNG cut short.
  const std::vector<uint8_t> whole = Picture(12, 9, "png");
  const std::string cut = scratch.File("cut.png");
  WriteBytes(cut, std::vector<uint8_t>(whole.begin(), whole.end() - 20));
  dialog->status.set("");
  Driver::answerNextFilePanel({cut});
  dialog->onPickScanner();
  ASSERT_TRUE(Driver::waitUntil([&] { return dialog->status.get().find("no picture") != std::string::npos; }));
  EXPECT_EQ(ended, -1);
  const std::string png = scratch.File("b.bmp");
  WriteBytes(png, Picture(12, 9, "bmp"));
  Driver::answerNextFilePanel({png});
  dialog->onPickScanner();
  ASSERT_TRUE(Driver::waitUntil([&] { return ended != -1; }));
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(STPictureInfo::IsPNG(dialog->currentImageData.data(), dialog->currentImageData.size()));
  EXPECT_EQ(dialog->currentImage.sizeInPixels().width, 12);
}

TEST(ScanPictureDialog, BackEndsWithZero) {
  ScratchFolder scratch;
  SaneConfig sane(scratch, false);
  kit::Window parent;
  parent.makeKeyAndOrderFront();
  auto dialog = std::make_shared<KVScanPictureDialog2>();
  int ended = -1;
  dialog->beginSheet(parent, [&](int code) { ended = code; });
  ASSERT_TRUE(Driver::pressButtonInSheet(parent, "Back"));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(dialog->dismissed());
  dialog->deliverImageData(Picture(5, 5, "png"));
  Driver::processEvents(200);
  EXPECT_TRUE(dialog->currentImageData.empty());
}

}  // namespace
