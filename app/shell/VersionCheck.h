#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The application's look-up of its newest published version. The maker's web server
// keeps a plain-text version list: entries of three lines each (product key, version,
// download address), with LF, CR or CR LF line ends, in Windows-1252. The check runs on
// a background thread and never reports a failure: every failure is "not found".
class VersionCheck {
 public:
  struct Entry {
    std::string key;      // texts in UTF-8
    std::string version;
    std::string address;
  };

  // The lists' fixed paths on the server: the beta list is asked first.
  static constexpr char kBetaPath[] = "/beta/prog_versions.txt";
  static constexpr char kReleasePath[] = "/prog_versions.txt";
  // A real list is a few hundred bytes; a server sending more is not the maker's list.
  static constexpr uint64_t kMaxListBytes = 1024 * 1024;
  static constexpr int kTimeoutMs = 20000;
  // The application's key in the list.
  static constexpr char kProductKey[] = "Orbisync";

  // The server's base address ("https://host[:port]", no trailing slash) and a further CA
  // file to trust (empty: the system's). Tests point these at a loopback stand-in.
  static void SetServer(const std::string& baseAddress, const std::string& caFile);
  static std::string ServerBase();

  // The entry of the product (key compared without regard to ASCII case); false when the
  // list could not be had, or has no such entry.
  static bool FindProduct(const std::string& productKey, Entry& entry);
  // false only when internet access is switched off ("NoInternetForKV"); otherwise true,
  // with the list in `list` (empty when both downloads failed).
  static bool DownloadList(std::string& list);
  // GET over HTTPS with certificate verification; true with the whole body in `body`.
  static bool HTTPGet(const std::string& address, std::string& body, const std::string& userAgent);
  // Every whole entry of a list in file order; a truncated last entry is dropped.
  static void ReadAllEntries(const std::string& list, std::vector<Entry>& entries);

  // Whether `offered` is a higher version than `running`: both dotted decimal numbers
  // ("1.2.10"), missing parts count 0. Anything else is never newer, so a damaged or
  // hostile list cannot make the application offer a downgrade or nonsense.
  static bool IsNewer(const std::string& offered, const std::string& running);
  // Whether an address from the list may be opened: https on the server's own host.
  static bool IsTrustedDownload(const std::string& address);
};
