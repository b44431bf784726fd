/*
 * Tests one combination of address, login, pinned certificate and folder choice, then picks the
 * next step from the result. Loading the view starts Test on a background thread with copies of
 * the inputs; its Outcome is posted to the main thread, where onDone opens the next panel or asks
 * a question. An answer that needs another attempt makes a new panel through retry instead of
 * starting this one again. The aborter ends the network work early, while the kill switch and
 * dismissed_ keep a late result from acting on a panel that is gone or was cancelled.
 */
#include "app/sync_ui/OBAddSyncFTPProgress.h"

#include <stdexcept>

#include "app/kit/Alert.h"
#include "app/kit/Button.h"
#include "app/kit/Label.h"
#include "app/kit/ProgressIndicator.h"
#include "app/kit/Resources.h"
#include "app/kit/Window.h"
#include "app/shell/KVCPanelHostBase.h"
#include "app/sync_ui/OBAddSync1.h"
#include "app/sync_ui/OBAddSyncFTP.h"
#include "app/sync_ui/OBAddSyncFTPCredentials.h"
#include "foundation/os/XMainThread.h"
#include "rq/aborter.h"
#include "rq/exceptions.h"
#include "rq/ftpConnection.h"
#include "rq/secureNetStreamProvider.h"
#include "rq/urlParts.h"
#include "sync/SyncDestinationType.h"
#include "tags/NTag.h"

namespace kit = ob::kit;

namespace {

void BuildLayout(OBAddSyncFTPProgress& owner) {
  auto view = std::make_unique<kit::View>(kit::Layout::Vertical);
  view->setMargins(24);
  view->setSpacing(12);
  view->addStretch();
  auto* label = view->add<kit::Label>();
  label->setWraps(true);
  label->setAlignment(kit::TextAlignment::Center);
  label->bindText(owner.message);
  auto* bar = view->add<kit::View>(kit::Layout::Horizontal);
  bar->addStretch();
  owner.progressIndicator = bar->add<kit::ProgressIndicator>(true);
  owner.progressIndicator->setFixedWidth(240);
  bar->addStretch();
  view->addStretch();
  auto* row = view->add<kit::View>(kit::Layout::Horizontal);
  row->addStretch();
  owner.btnCancel = row->add<kit::Button>("Cancel");
  owner.btnCancel->setKeyEquivalent("Escape");
  owner.btnCancel->setAction([&owner] { owner.panelCancel(); });
  view->resize({560, 260});
  owner.setView(std::move(view));
}

const bool registered = kit::Resources::registerLayout<OBAddSyncFTPProgress>("OBAddSyncFTPProgress", BuildLayout);

XStr W(const std::string& text) { return XStr::FromUTF8(text.c_str()); }

// The port the address names itself; empty when it leaves it to the scheme (the parser
// fills in the default of "ftp").
std::string NamedPort(const std::string& address) {
  std::string rest = address;
  if (RQ::hasScheme("ftp", rest)) rest = rest.substr(6);
  RQ::urlParts parts;
  // A scheme without a default port leaves the port as written.
  if (!RQ::parseURL(parts, "orbisync-none://" + rest)) return {};
  return parts.port;
}

// Uses nothing but host and port, so the messages built with it do not show the login held in the
// link.
std::string ServerText(const RQ::urlParts& link) {
  return link.host + ":" + (link.port.empty() ? std::string("21") : link.port);
}

}  // namespace

// The aborter is shared because the background task keeps its own reference and may outlast the
// panel.
OBAddSyncFTPProgress::OBAddSyncFTPProgress()
    : ViewController("OBAddSyncFTPProgress"), aborter_(std::make_shared<RQ::aborter>()) {
  (void)registered;
  setTitle(OBAddSync1::kWizardTitle);
}

// Defined here because the header only declares KillSwitchHolder, and unique_ptr needs the
// complete type to delete it. The aborter may already be set by onDismiss, hence the check.
OBAddSyncFTPProgress::~OBAddSyncFTPProgress() {
  // A test still under way ends on its own; its result finds no panel.
  if (!aborter_->isSet()) aborter_->setOnce();
}

void OBAddSyncFTPProgress::panelAttachedToHost(KVCPanelHostBase& host) {
  host_ = std::static_pointer_cast<KVCPanelHostBase>(host.shared_from_this());
}

std::shared_ptr<KVCPanel> OBAddSyncFTPProgress::self() {
  auto shown = host_.lock();
  if (shown && shown->currentPanel().get() == static_cast<KVCPanel*>(this)) return shown->currentPanel();
  return nullptr;
}

RQ::urlParts OBAddSyncFTPProgress::makeLink() const {
  RQ::urlParts parts;
  // start catches this exception. The steps after a test call makeLink again and rely on the
  // address being the one that parsed then, so it must not change once the test has begun.
  if (!RQ::parseURL(parts, address, "ftp")) throw std::runtime_error("Invalid address");
  // A set but empty value still replaces the address's own; only an unset one leaves it in place.
  if (ftpUser) parts.user = *ftpUser;
  if (ftpPassword) parts.password = *ftpPassword;
  return parts;
}

void OBAddSyncFTPProgress::viewDidLoad() {
  RQ::urlParts shownParts;
  // The result is not checked here, since start parses the address again and reports a failure.
  RQ::parseURL(shownParts, address, "ftp");
  message = "Connecting to " + RQ::urlToStringNoCredentials(shownParts) + " \u2026";
  start();
}

void OBAddSyncFTPProgress::start() {
  RQ::urlParts link;
  try {
    link = makeLink();
  } catch (const std::exception& error) {
    // Returns before testing_ and alive_ are set, so the panel does not count as working and
    // showSheet has to manage without alive_.
    return showSheet(error.what(), true);
  }
  testing_ = true;
  progressIndicator->startAnimation();
  // Made before the test begins, because the posted result and the questions that follow it all
  // take their kill switch from here.
  alive_ = std::make_unique<KillSwitchHolder>();
  std::shared_ptr<KillSwitch> kill = alive_->killSwitch();
  std::shared_ptr<RQ::aborter> aborter = aborter_;
  // The task gets copies of its inputs, since the panel may be gone while it runs.
  const std::string pin = pinnedCertificate;
  const bool create = createFolder;
  XRunInBackground([this, kill, aborter, link, pin, create] {
    // Test is static and uses only the captured copies; the panel pointer is not followed on this
    // thread.
    const Outcome outcome = Test(link, pin, aborter.get(), create);
    XPostToMainThread([this, kill, outcome] {
      // The switch is asked on the main thread, directly before the panel is touched.
      if (!kill->die()) onDone(outcome);
    });
  });
}

// Reports failures through the Outcome, with flags for those that onDone answers with a question
// or a new panel. It uses no state of a panel, which is what lets it run after the panel has gone.
OBAddSyncFTPProgress::Outcome OBAddSyncFTPProgress::Test(const RQ::urlParts& link, const std::string& pin,
                                                         RQ::aborter* aborter, bool createFolder) {
  Outcome outcome;
  RQ::aborterScope scope(aborter);
  try {
    RQ::ftpConnection connection;
    connection.setTimeout(kTestTimeoutSeconds);
    // Asked of every server; whether it agreed is recorded with the sync ("FTP_TLS").
    connection.setTLSIfOffered(true);
    if (!pin.empty()) connection.setPinnedCertificate(pin);
    RQ::urlParts url = link;
    url.scheme = "ftp";
    connection.connectURL(url);
    const std::string folder = url.path.empty() ? "/" : url.path;
    if (createFolder && folder != "/") {
      // Only these two errors get the text about the folder; a lost connection or an abort passes
      // on to the outer handlers.
      try {
        connection.createDirectoriesKeepCwd(folder);
      } catch (const RQ::file_access_error& error) {
        outcome.error = "The folder \u201c" + folder + "\u201d could not be made on the FTP server " + ServerText(link) +
                        " (" + error.what() + ").";
        connection.disconnect();
        return outcome;
      } catch (const RQ::ftp_error_invalid_filename& error) {
        outcome.error = "The folder \u201c" + folder + "\u201d could not be made on the FTP server " + ServerText(link) +
                        " (" + error.what() + ").";
        connection.disconnect();
        return outcome;
      }
    }
    try {
      // The listing itself is not used: that it succeeds shows the folder can be opened with this
      // login.
      connection.listDirectory(folder);
    } catch (const RQ::file_not_found&) {
      // Logged in: the server has no such folder (or will not show it to this user).
      outcome.missingFolder = folder;
      outcome.error = "The folder \u201c" + folder + "\u201d was not found on the FTP server " + ServerText(link) + ".";
      connection.disconnect();
      return outcome;
    }
    // Has to be read while the connection is still open. Failed tests leave tls at false, which
    // onDone does not look at when there is an error.
    outcome.tls = connection.isTLSActive();
    connection.disconnect();
  } catch (const RQ::user_abort&) {
    outcome.error = "Cancelled";
  } catch (const RQ::ftp_error_login& error) {
    outcome.error = error.what();
    outcome.badCredentials = true;
  } catch (const RQ::exception_network_authentication&) {
    // Fetched at once on the thread that connected, because it tells of the last refusal and is
    // not part of the exception.
    outcome.refusedCertificate = RQ::lastRefusedCertificateSha256();
    outcome.error = "The FTP server " + ServerText(link) +
                    " did not prove who it is: its certificate could not be verified" +
                    (pin.empty() ? "." : ", and it is not the certificate you chose to trust.");
  } catch (const RQ::network_error& error) {
    outcome.error = "Unable to reach the FTP server " + ServerText(link) + " (" + error.what() + ")";
  } catch (const std::exception& error) {
    // Has to stay last: C++ takes the first handler that matches, and this one would hide the more
    // specific errors derived from std::exception, along with the flags they set.
    outcome.error = error.what();
  }
  return outcome;
}

void OBAddSyncFTPProgress::onDone(const Outcome& outcome) {
  // Cleared even for a dismissed panel, so that panelIsWorking stops reporting a test that has
  // ended.
  testing_ = false;
  if (dismissed_) return;
  if (progressIndicator) progressIndicator->stopAnimation();
  if (outcome.error.empty()) {
    // The merged link is needed because the password may come from the address or from a later
    // step.
    RQ::urlParts link = makeLink();
    // The warning is about the password: a server reached without one loses nothing.
    if (!outcome.tls && !link.password.empty()) return warnNoTls();
    return onOK(outcome.tls);
  }
  // A refused login leaves at once for the credentials panel; the cases below stay on this page
  // with a question or a message.
  if (outcome.badCredentials) return onBadCredentials(outcome.error);
  // Trusting is offered once, for a certificate nobody pinned yet.
  if (!outcome.refusedCertificate.empty() && pinnedCertificate.empty()) return askToTrust(outcome.refusedCertificate);
  // The spinner's line no longer says that it connects.
  message = "The FTP server could not be used as it is.";
  // Making it is offered once: a folder still missing after that is the server's refusal.
  if (!outcome.missingFolder.empty() && !createFolder) return askToCreateFolder(outcome.missingFolder);
  // Reached by errors with no question of their own, and by those whose question was already
  // answered: a refusal despite a pinned certificate, or a folder still missing after
  // createFolder. OK then leads back to the address.
  showSheet(outcome.error, true);
}

void OBAddSyncFTPProgress::makeSettings(NTag& settings, bool tls) const {
  // Takes the same merged link that was tested, so the sync is stored with the login that worked.
  const RQ::urlParts link = makeLink();
  settings.AddTag(L"Type", SyncDestinationTypes::Text(SyncDestinationType::FTPServer).p);
  settings.AddTag(L"FTP_Host", W(link.host).p);
  settings.AddTag(L"FTP_User", W(link.user).p);
  settings.AddTag(L"FTP_Password", W(link.password).p);
  settings.AddTag(L"FTP_Path", W(link.path.empty() ? "/" : link.path).p);
  if (!NamedPort(address).empty()) settings.AddTag(L"FTP_Port", W(link.port).p);
  settings.AddTag(L"ShownName", XStr::PrintFStatic(L"FTP: %s", W(link.host).p).p);
  // What the server offered at set-up: a server that spoke TLS is never again given the
  // password without it.
  settings.AddTag(L"FTP_TLS", tls ? L"1" : L"0");
  if (!pinnedCertificate.empty()) settings.AddTag(L"FTP_CertSHA256", W(pinnedCertificate).p);
}

// Opens the configuration with panelReturnTo as its way back, so going back from there leads to
// the address and not to this finished test.
void OBAddSyncFTPProgress::onOK(bool tls) {
  auto shown = host_.lock();
  if (!shown) return;
  NTag settings;
  makeSettings(settings, tls);
  OBAddSync1::showNewSync(*shown, settings, panelReturnTo);
}

void OBAddSyncFTPProgress::onBadCredentials(const std::string& text) {
  auto shown = host_.lock();
  if (!shown) return;
  auto next = std::make_shared<OBAddSyncFTPCredentials>();
  next->prompt = text;
  next->address = address;
  // The optionals are copied as they are: an unset one tells the credentials panel that the user
  // has not been asked yet.
  next->ftpUser = ftpUser;
  next->ftpPassword = ftpPassword;
  next->pinnedCertificate = pinnedCertificate;
  next->panelReturnTo = panelReturnTo;
  shown->setCurrentPanel(next);
}

// Changes no panel itself. The flag makes onDone ignore a result that still arrives, and the
// aborter lets the background test stop before its timeout.
void OBAddSyncFTPProgress::onDismiss() {
  dismissed_ = true;
  if (!aborter_->isSet()) aborter_->setOnce();
}

void OBAddSyncFTPProgress::panelCancel() {
  // The button, the host and the sheets can all lead here; after the first call the others do
  // nothing, so the host is not switched twice.
  if (dismissed_) return;
  onDismiss();
  // The address panel keeps the login typed on the way for the next try.
  if (auto addressPanel = std::dynamic_pointer_cast<OBAddSyncFTP>(panelReturnTo)) {
    RQ::urlParts link;
    try {
      link = makeLink();
      // Passes on the merged login, so a password written in the address survives even though the
      // address field no longer shows it. If makeLink throws there is no login to keep, and the
      // way back still works.
      addressPanel->keepCredentials(address, link.user, link.password);
    } catch (const std::exception&) {
    }
  }
  auto shown = host_.lock();
  if (shown && panelReturnTo) shown->setCurrentPanel(panelReturnTo);
}

// Copies everything but createFolder, which stays false unless the caller sets it. The new panel
// has its own aborter, so cancelling this one does not stop it.
std::shared_ptr<OBAddSyncFTPProgress> OBAddSyncFTPProgress::retry() {
  auto next = std::make_shared<OBAddSyncFTPProgress>();
  next->address = address;
  next->ftpUser = ftpUser;
  next->ftpPassword = ftpPassword;
  next->pinnedCertificate = pinnedCertificate;
  next->panelReturnTo = panelReturnTo;
  return next;
}

void OBAddSyncFTPProgress::askToCreateFolder(const std::string& folder) {
  kit::Window* window = view().window();
  // Without a window the question cannot be put, so it counts as declined.
  if (!window) return panelCancel();
  RQ::urlParts link = makeLink();
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText = "The folder \u201c" + folder + "\u201d was not found on the FTP server " + ServerText(link) + ".";
  alert->informativeText =
      "It can be made on the server: Orbisync can make it now, or go back so that you can change the address "
      "(or make the folder yourself).";
  // The question has its own way back: the page's Cancel under it would be a second
  // button of the same name that does the same.
  alert->addButton("Create Folder");
  alert->addButton("Change Address");
  alert->escapeButton = "Change Address";
  if (btnCancel) btnCancel->setHidden(true);
  std::shared_ptr<KillSwitch> kill = alive_->killSwitch();
  // The handler holds the alert so that it lives as long as the sheet, and asks the kill switch
  // before it touches the panel, which may be gone when the answer comes.
  alert->beginSheet(*window, [this, alert, kill](int answer) {
    if (kill->die()) return;
    if (btnCancel) btnCancel->setHidden(false);
    // Anything but the first button goes back to the address, so nothing is made on the server
    // without a clear yes.
    if (answer != kit::Alert::kFirstButton) return panelCancel();
    auto shown = host_.lock();
    if (!shown) return;
    auto next = retry();
    // Also keeps the question from coming twice: onDone asks only while createFolder is false.
    next->createFolder = true;
    shown->setCurrentPanel(next);
  });
}

void OBAddSyncFTPProgress::showSheet(const std::string& text, bool thenCancel) {
  kit::Window* window = view().window();
  if (!window) {
    // With no window to show the text in, the way back is taken directly.
    if (thenCancel) panelCancel();
    return;
  }
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText = text;
  alert->addButton("OK");
  // alive_ is still null when start reports an address that does not parse; a separate switch then
  // takes its place so that the handler can ask it in the same way.
  std::shared_ptr<KillSwitch> kill = alive_ ? alive_->killSwitch() : std::make_shared<KillSwitch>();
  alert->beginSheet(*window, [this, alert, kill, thenCancel](int) {
    if (!kill->die() && thenCancel) panelCancel();
  });
}

std::string OBAddSyncFTPProgress::FormatFingerprint(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    // A colon goes before each even position except the first: "ab12ef" becomes "AB:12:EF".
    if (i > 0 && i % 2 == 0) out += ':';
    const char c = hex[i];
    out += c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c;
  }
  return out;
}

// Asks about a certificate that did not verify while no pin was set. The fingerprint is grouped
// only for display; the pin takes it as it was reported.
void OBAddSyncFTPProgress::askToTrust(const std::string& fingerprint) {
  kit::Window* window = view().window();
  if (!window) return panelCancel();
  RQ::urlParts link = makeLink();
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText = "The certificate of the FTP server " + ServerText(link) + " could not be verified.";
  alert->informativeText =
      "No authority this computer trusts vouches for it, or it is made out for another name: a server with a "
      "self-signed certificate looks like this, and so does someone pretending to be your server. Trust it only if "
      "its fingerprint is the one your server shows.\n\nSHA-256 fingerprint:\n" +
      FormatFingerprint(fingerprint);
  alert->style = kit::Alert::Style::Critical;
  // Cancel is added first here, unlike in askToCreateFolder, so trusting is kFirstButton + 1 and
  // every other answer goes back.
  alert->addButton("Cancel");
  alert->addButton("Trust This Certificate");
  // The question's Cancel is the only one while it is shown (see askToCreateFolder).
  if (btnCancel) btnCancel->setHidden(true);
  std::shared_ptr<KillSwitch> kill = alive_->killSwitch();
  alert->beginSheet(*window, [this, alert, kill, fingerprint](int answer) {
    if (kill->die()) return;
    if (btnCancel) btnCancel->setHidden(false);
    if (answer != kit::Alert::kFirstButton + 1) return panelCancel();
    auto shown = host_.lock();
    if (!shown) return;
    auto next = retry();
    // The next test accepts this one certificate by its fingerprint. If the server then shows a
    // different one, onDone gives the error and does not ask again.
    next->pinnedCertificate = fingerprint;
    shown->setCurrentPanel(next);
  });
}

// Comes after a test that logged in and listed the folder, so accepting needs no further test and
// goes straight to onOK.
void OBAddSyncFTPProgress::warnNoTls() {
  kit::Window* window = view().window();
  if (!window) return panelCancel();
  RQ::urlParts link = makeLink();
  auto alert = std::make_shared<kit::Alert>();
  alert->messageText = "The FTP server " + ServerText(link) + " does not offer encryption (TLS).";
  alert->informativeText =
      "Your password and your music would travel over the network unprotected, readable by anyone on the way. "
      "Keep the password only if you trust every network between this computer and the server.";
  alert->addButton("Cancel");
  alert->addButton("Save Password Anyway");
  if (btnCancel) btnCancel->setHidden(true);
  std::shared_ptr<KillSwitch> kill = alive_->killSwitch();
  alert->beginSheet(*window, [this, alert, kill](int answer) {
    if (kill->die()) return;
    if (btnCancel) btnCancel->setHidden(false);
    // Passing false records FTP_TLS as "0", in line with what the test found; other answers go
    // back without making settings.
    if (answer == kit::Alert::kFirstButton + 1) return onOK(false);
    panelCancel();
  });
}
