// Opens each shared panel of the shell in a window of its own and writes a screenshot of
// every window into the folder given, then quits: the pictures the screenshot test looks
// at (under a virtual display) and a person can open.
//
//   shell_screens <folder>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/kit/App.h"
#include "app/kit/Resources.h"
#include "app/kit/UserDefaults.h"
#include "app/kit/Window.h"
#include "app/kit/Label.h"
#include "app/shell/KVCCodecLogos.h"
#include "app/shell/KVCErrorHandler.h"
#include "app/shell/WLLogViewer.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/shell/KVCTableCells.h"
#include "app/shell/KVCTableView.h"
#include "app/shell/KVRatingStarsCtrl.h"
#include "app/shell/KVPleaseWaitDialog.h"
#include "app/shell/KVScanPictureDialog2.h"
#include "app/shell/SheetFallback.h"
#include "app/shell/WLFileListDialog.h"
#include "app/shell/WLMessageView.h"

namespace {

// Puts sample panels, a table, rating controls, an error report and a log viewer on screen with
// fixed data. main first prepares the folder with two log files and, unless the environment
// already names one, a scanner configuration. It then makes Screens the application's delegate,
// asks for the screenshots and runs the event loop. On launch Screens opens the windows in one go,
// and the table asks EveryCell for its rows and cells. The logs and the environment must be in
// place before the loop runs, since the windows that use them open in the launch callback.
class CancellableWait : public KVPleaseWaitDialog {
 public:
  CancellableWait() { setTitle("One moment please"); }
  bool showCancel() override { return true; }
};

// A table that shows every kind of row and cell: group titles, texts with a logo, check
// boxes, pop-ups, buttons, ratings, a grayed row, a plain row and the "+ add new" row.
class EveryCell : public KVCTableViewDelegate {
 public:
  struct Track {
    const char* title;
    const char* codec;
    bool on;
    // Index into the three pop-up items listed in cellFor, so 0 to 2; 1 shows "Rewrite".
    int mode;
    double rating;
    bool grayed;
  };
  // Rows: a title, three tracks, a title, two tracks, a plain note, the button row.
  std::vector<Track> tracks{{"Tide", "FLAC", true, 0, 10, false},
                            {"Lantern", "mp3 (Lame)", false, 1, 5, false},
                            {"Platform Nine", "Ogg Vorbis", true, 2, 0, false},
                            {"Night Ferry", "Apple Lossless", true, 0, 7, false},
                            {"Signal Box", "Wavpack", false, 1, 3, true}};
  // Five tracks, two group titles, the note and the button row. This count, the fixed row numbers
  // in rowFor and the index arithmetic in cellFor depend on each other and have to change
  // together.
  int numberOfRows(ob::kit::TableView&) override { return 9; }
  ob::kit::RowSpec rowFor(ob::kit::TableView&, int row) override {
    if (row == 0) return KVCTableRowHeader::row("Harbour Lights");
    if (row == 4) return KVCTableRowHeader::row("Night Trains");
    if (row == 7) return KVCTableRowPlain::row("Tracks in grey are not copied.");
    if (row == 8) return KVTableRowButton::row();
    return {};
  }
  ob::kit::CellSpec cellFor(ob::kit::TableView&, const std::string& column, int row) override {
    // Skips the titles above the row: one for rows 1 to 3, two for rows 5 and 6. Row 3 gives track
    // 2 and row 5 gives track 3. The formula holds for those five rows only: row 0 would give -1
    // and row 7 would give 5, past the last track.
    const Track& track = tracks[row < 4 ? row - 1 : row - 2];
    ob::kit::CellSpec cell;
    if (column == "On") {
      cell.kind = ob::kit::CellSpec::Kind::CheckBox;
      cell.checked = track.on;
    } else if (column == "Title") {
      cell.text = track.title;
      cell.grayed = track.grayed;
      cell.editable = true;
    } else if (column == "Format") {
      cell.text = track.codec;
      // The codec text is both shown and used to look up the logo, so rewording it in the track
      // list can change the picture too.
      cell.image = KVCCodecLogos::comboBoxLogoOfCodec(track.codec);
      cell.grayed = track.grayed;
    } else if (column == "Tags") {
      cell = KVCTableCellCombo::cell({"Keep", "Rewrite", "Strip"}, track.mode);
      // Has to follow the assignment above, which replaces the whole cell and would wipe a flag
      // set earlier.
      cell.grayed = track.grayed;
    } else if (column == "Rating") {
      cell = KVTableCellRatingView::cell(track.rating, true);
    } else if (column == "Delete") {
      cell = KVTableCellButton::cell("x");
    }
    return cell;
  }
};

// Two detailed logs of a sync as the sync writes them (UTF-16LE, CR LF).
void WriteLogs(const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::pair<const char*, const char*> logs[] = {
      {"DetailedLog-2026-12-14.txt",
       "14.12.2026 21:04:11 Sync started\n14.12.2026 21:04:12 Library: 1204 tracks, 3 to copy\n"
       "14.12.2026 21:04:40 Successfully completed\n"},
      {"DetailedLog-2026-12-15.txt",
       "15.12.2026 08:30:02 Sync started\n15.12.2026 08:30:02 Destination: /media/kitchen/Music\n"
       "15.12.2026 08:30:05 Converting Mara Lind/Harbour Lights/01 Tide.flac to mp3 (Lame) -V 2\n"
       "15.12.2026 08:30:09 Copied Oskar Vale/Night Trains/01 Platform Nine.mp3\n"
       "15.12.2026 08:30:11 Successfully completed\n"},
  };
  for (const auto& [name, text] : logs) {
    // The byte order mark of UTF-16LE. It holds no zero byte, so a plain literal is enough here.
    std::string bytes = "\xFF\xFE";
    for (const char* c = text; *c; ++c) {
      // Each character becomes its own byte followed by a zero byte, so "S" is written as 53 00
      // and a line feed as 0D 00 0A 00. This is right for ASCII text only. The explicit length 4
      // is needed because the literal contains zero bytes and would otherwise end after the
      // carriage return.
      if (*c == '\n') bytes += std::string("\r\0\n\0", 4);
      else bytes += std::string{*c, '\0'};
    }
    // The temporary stream is closed at the end of this statement, so both files are complete
    // before the time of the older one is set below; a later write would move that time forward
    // again.
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }
  // The older one a day older.
  std::filesystem::last_write_time(folder + "/DetailedLog-2026-12-14.txt",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
}

class Screens : public ob::kit::AppDelegate {
 public:
  // Opens all the windows within this one call. Those placed through Place take the three shared
  // frames in call order; the others set a frame of their own.
  void applicationDidFinishLaunching(ob::kit::App&) override {
    auto message = std::make_shared<WLMessageView>(
        "Orbisync is running. 2 syncs are set up: \u201cKitchen speaker\u201d and \u201cCar stick\u201d.");
    message->setTitle("Orbisync");
    Show(message);
    auto wait = std::make_shared<CancellableWait>();
    wait->message = "Reading the library, one moment please...";
    Show(wait);
    auto back = std::make_shared<WLMessageView>("back");
    // The host comes first because startWithURLs takes it as an argument, which is why this panel
    // does not go through Show.
    hosts_.push_back(KVCPanelHostBase::newWindow());
    auto list = WLFileListDialog::startWithURLs(
        {"/home/user/Music/Mara Lind/Harbour Lights/01 Tide.flac",
         "/home/user/Music/Mara Lind/Harbour Lights/02 Lantern.flac",
         "/home/user/Music/Oskar Vale/Night Trains/01 Platform Nine.mp3"},
        hosts_.back(), back);
    list->setTitle("Files");
    // The title was set after the host had been given to the dialog, so the host is told of the
    // change. Panels passed to Show have their title before the host gets them.
    hosts_.back()->panelNameChanged();
    Place(*hosts_.back());
    ShowTable();
    ShowStars();

    // Filled in by hand; nothing is thrown. The fixed values keep the report's text the same from
    // run to run.
    KVCExceptionReport report;
    report.name = "std::runtime_error";
    report.reason = "The library index \u201cMusic\u201d ends in the middle of a record";
    report.userInfo = "file = /home/user/.local/share/Orbisync/Index-1.bin\noffset = 40960";
    report.callStackSymbols = {"orbisync-app.so(clsLibraryIndexer::Load()+0x1a4) [0x7f3a2c41b2e4]",
                               "orbisync-app.so(clsSyncManager::clsSyncManager()+0x2f0) [0x7f3a2c3e0a10]",
                               "orbisync(main+0x8c) [0x55d0c2a1f0ac]"};
    errorWindow_ = KVCErrorHandler::handleErrorText(report.text());
    errorWindow_->window().setFrame({660, 420, 600, 360});

    // Relies on main having settled SANE_CONFIG_DIR before the event loop started.
    scanDialog_ = std::make_shared<KVScanPictureDialog2>();
    scanDialog_->showWindow();
    scanDialog_->window().setFrame({340, 240, 480, 260});

    // The logs of a sync in the window of the application's own.
    logWindow_ = WLLogViewer::showFolder(logFolder, "Detailed Logs: Kitchen speaker");
    logWindow_->window().setFrame({300, 300, 900, 420});
  }
  // Set by main before the loop runs; the launch callback hands it to the log viewer.
  std::string logFolder;

 private:
  void ShowTable() {
    tableWindow_ = std::make_unique<ob::kit::Window>();
    tableWindow_->setTitle("Table cells");
    tableWindow_->setShowsTitleInTitleBar(true);
    auto* table = tableWindow_->contentView().add<KVCTableView>();
    // The first string is the identifier that cellFor compares with. An identifier it does not
    // know would get a default cell, so both places have to be changed together.
    table->addColumn({"On", "", 28});
    table->addColumn({"Title", "Title", 130});
    table->addColumn({"Format", "Format", 150});
    table->addColumn({"Tags", "Tags", 110});
    table->addColumn({"Rating", "Rating", 100});
    table->addColumn({"Delete", "", 36});
    table->setRowHeight(26);
    table->setDelegate(&cells_);
    // Row 2 is the track "Lantern" (2 - 1 = index 1), an ordinary row, so the picture also shows a
    // selection. The delegate is set first because it supplies the rows.
    table->selectRow(2);
    tableWindow_->setFrame({660, 420, 600, 360});
    tableWindow_->makeKeyAndOrderFront();
  }
  void ShowStars() {
    starsWindow_ = std::make_unique<ob::kit::Window>();
    starsWindow_->setTitle("Rating stars");
    starsWindow_->setShowsTitleInTitleBar(true);
    ob::kit::View& content = starsWindow_->contentView();
    content.setMargins(12);
    content.setSpacing(6);
    const std::pair<const char*, double> ratings[] = {{"0", 0}, {"3", 3}, {"5", 5}, {"8", 8}, {"10", 10}};
    for (const auto& [text, rating] : ratings) {
      auto* row = content.add<ob::kit::View>(ob::kit::Layout::Horizontal);
      row->add<ob::kit::Label>(text)->setFixedWidth(80);
      auto* stars = row->add<KVRatingStarsCtrl>();
      stars->setFixedSize({120, 24});
      stars->setDoubleValue(rating);
      row->addStretch();
    }
    auto* row = content.add<ob::kit::View>(ob::kit::Layout::Horizontal);
    row->add<ob::kit::Label>("several")->setFixedWidth(80);
    auto* summary = row->add<KVRatingStarsCtrl>();
    summary->setFixedSize({120, 24});
    // This row sets no rating, only the summary flag, unlike the rows made in the loop.
    summary->setSummary(true);
    row->addStretch();
    content.addStretch();
    starsWindow_->setFrame({700, 40, 300, 270});
    starsWindow_->makeKeyAndOrderFront();
  }
  // Stores the new host in hosts_ before using it, so that a reference to it remains after this
  // call returns.
  void Show(std::shared_ptr<KVCPanel> panel) {
    hosts_.push_back(KVCPanelHostBase::newWindow());
    hosts_.back()->setCurrentPanel(std::move(panel));
    Place(*hosts_.back());
  }
  // Apart from each other on a 1280 by 800 screen, so that the screen's picture shows
  // them all.
  void Place(KVCPanelHostBase& host) {
    static const ob::kit::Rect kFrames[] = {{10, 10, 600, 360}, {660, 10, 600, 360}, {10, 420, 600, 360}};
    // The counter runs over all calls: the message gets frame 0, the wait panel frame 1 and the
    // file list frame 2. A fourth call would wrap to frame 0 and cover the message, so another
    // panel needs another frame and a larger divisor.
    host.window().setFrame(kFrames[placed_++ % 3]);
  }
  std::vector<std::shared_ptr<KVCPanelHostBase>> hosts_;
  std::shared_ptr<KVCErrorHandler> errorWindow_;
  std::shared_ptr<KVScanPictureDialog2> scanDialog_;
  std::shared_ptr<WLLogViewer> logWindow_;
  int placed_ = 0;
  // Declared before tableWindow_ on purpose: members are destroyed in reverse order, so the
  // table's window goes before the delegate it points to.
  EveryCell cells_;
  std::unique_ptr<ob::kit::Window> tableWindow_;
  std::unique_ptr<ob::kit::Window> starsWindow_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_screens <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // The album-art dialog lists scanners: SANE's test backend stands in for them, and no
  // network backend of the machine's configuration looks for scanners on the network.
  if (!std::getenv("SANE_CONFIG_DIR")) {
    const std::string sane = folder + "/sane";
    std::filesystem::create_directories(sane);
    // SANE's dll.conf lists the backends to load, so this single line leaves only the test
    // backend.
    std::ofstream(sane + "/dll.conf") << "test\n";
    std::ofstream(sane + "/test.conf") << "number_of_devices 1\n";
    // Done before the App exists and only when the variable was unset, so a configuration chosen
    // by the caller wins.
    setenv("SANE_CONFIG_DIR", sane.c_str(), 1);
  }
  ob::kit::App app(argc, argv);
  ob::kit::UserDefaults::standard().setFile("");
  app.setApplicationName("Orbisync");
  app.setApplicationIcon(ob::kit::Resources::image("AppIcon"));
  // Created after app and therefore destroyed before it, so the windows it holds are released
  // while the App still exists.
  Screens screens;
  screens.logFolder = folder + "/logs";
  WriteLogs(screens.logFolder);
  app.setDelegate(&screens);
  app.takeScreenshotsAndQuit(folder);
  return app.run();
}
