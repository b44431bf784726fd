/*
 * Holds the one table of setting names and answers every question about them from it. IsKnown and
 * ListText each read the "%d" entries in their own way, as a digit to match or as a range to show,
 * while All hands them out untouched. Adding a name to the table is enough for all three.
 */
#include "sync/SyncSettingNames.h"

#include <cctype>
#include <iterator>

namespace {

// The odd spellings, such as "AlbumHashChoosen", are the keys themselves: correcting one here
// would make IsKnown refuse settings that carry it.
constexpr const char* kKnownSettings[] = {
    "Type", "uniqueid", "ShownName", "Disabled", "WhenSync", "ReSync", "SyncBetweenHours",
    "OnlyBetweenHoursFrom", "OnlyBetweenHoursTo", "LibPaths", "extexcluded", "DateFilter",
    "filterexcludeall%d", "filteredhashes%d", "WriteUntil", "ThrottleKBs", "Naming", "DelMissingFiles",
    "CheckFileSizes", "AlphaOrganize", "AdditionalExt", "SPLNoSyncMain", "SPLNewAlbums", "SPLNewTracks",
    "SPLRndAlbums", "SPLRndTracks", "SPLChosenAlbums", "SPLNewAlbumsSource", "SPLNewTracksSource",
    "SPLRndAlbumsSource", "SPLRndTracksSource", "SPLNewAlbumCount", "SPLNewTrackCount", "SPLRndAlbumCount",
    "SPLRndTrackCount", "SPLNewAlbumFolder", "SPLNewTrackFolder", "SPLRndAlbumFolder", "SPLRndTrackFolder",
    "SPLChosenAlbumFolder", "SPLNewAlbumOpt", "SPLNewTrackOpt", "SPLRndAlbumOpt", "SPLRndTrackOpt",
    "AlbumHashChoosen", "DSPSettings", "Copy1To1", "BitDepth", "Frequency", "Channel", "LossyEnc",
    "LossyEncSettings", "LosslessEnc", "LosslessEncSettings", "RewriteTags", "ArtMode", "ArtSize",
    "PopulateArtistFromAlbumArtist", "RemoveMultiArtists", "AutoEject", "DateLastSync", "LastSyncIncomplete",
    "remove_this_sync", "ShareLocation", "ShareLocationMount", "Removeable_Drive", "Removeable_DriveShowName",
    "FTP_Host", "FTP_Port", "FTP_User", "FTP_Password", "FTP_Path", "FTP_TLS", "FTP_CertSHA256", "FTP_NonUtf8Names", "Remote_AccessIDHigh",
    "Remote_AccessIDLow", "Remote_AccessSourceUnqiue", "Remote_AccessSyncID", "dariva2000_ClientID",
    "dariva2000_ClientSecret", "dariva2000_ServerSecret", "dariva2000_UnpairRequested", "LibPathsWithFiles",
    "SyncSupports"};

}  // namespace

std::vector<std::string> SyncSettingNames::All() {
  return std::vector<std::string>(std::begin(kKnownSettings), std::end(kKnownSettings));
}

bool SyncSettingNames::IsKnown(const std::string& name) {
  for (const char* known : kKnownSettings) {
    const std::string pattern = known;
    const size_t digit = pattern.find("%d");
    // "%d" takes two characters and its digit one, so a match is one shorter than the pattern:
    // "filteredhashes%d" has 16, "filteredhashes3" has 15. The length is tested first, which keeps
    // name[digit] inside the name.
    if (digit == std::string::npos) {
      if (SameName(name, pattern)) return true;
    } else if (name.size() == pattern.size() - 1 && name[digit] >= '0' && name[digit] <= '7' &&
               SameName(name.substr(0, digit), pattern.substr(0, digit)) &&
               SameName(name.substr(digit + 1), pattern.substr(digit + 2))) {
      return true;
    }
  }
  return false;
}

std::string SyncSettingNames::ListText() {
  std::string text;
  for (const char* known : kKnownSettings) {
    std::string name = known;
    const size_t digit = name.find("%d");
    if (digit != std::string::npos) name.replace(digit, 2, "0..7");
    text += (text.empty() ? "" : " ") + name;
  }
  return text;
}

bool SyncSettingNames::SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
