/*
 * Works out where an output file goes and what it is called, from the source path, its tags, the
 * chosen encoder and a naming pattern. subPathForSource expands the pattern into a path below some
 * folder, and fullPathForSubPath joins that to the destination or to the source's own folder; an
 * empty optional from the first step passes through the second. The naming type decides which of
 * the pattern and the destination count. Namings are stored under a registry key of their own or
 * in a short recent list, while the encoder catalogue is shared by all namings behind a lock.
 */
#include "sync/KVCFileNaming.h"

#include <atomic>
#include <mutex>
#include <string>

#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/files/XPath.h"
#include "foundation/settings/AppLog.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/settings/XRegistryTransaction.h"
#include "foundation/text/XStr2Number.h"
#include "sync/naming/DynamicNaming.h"
#include "sync/KVNamingSourceInfo.h"

namespace {

const wchar_t kHive[] = L"HKCU";
// Two pairs, "/" with "-" and ":" with ";", in the form ReplacementTable passes on.
const wchar_t kDefaultReplacements[] = L"/-:;";
// Serves both as a pattern to assign and as the text isSameFolder and subPathForSource recognise,
// so these uses must stay in step.
const wchar_t kSameFolderPattern[] = L"[origpath]/[origfilename]";

// One row of the folding table: each character of the zero-terminated text from becomes the single
// character to.
struct Fold {
  wchar_t to;
  const wchar_t* from;
};

// Accented and other non-ASCII letters and the ASCII letter (or "_") each becomes when
// names are kept to ASCII; a character stands in the row of its first mapping only.
const Fold kAsciiFolds[] = {
    {L'A', L"\u00C1\u0102\u1EAE\u1EB6\u1EB0\u1EB2\u1EB4\u01CD\u00C2\u1EA4\u1EAC\u1EA6\u1EA8\u1EAA\u00C4\u1EA0\u00C0\u1EA2\u0100\u0104\u00C5\u01FA\u00C3\u00C6\u01FC"},
    {L'B', L"\u1E04\u0181\u029A\u025E"},
    {L'C', L"\u0106\u010C\u00C7\u0108\u010A\u0186\u0297"},
    {L'D', L"\u010E\u1E12\u1E0C\u018A\u1E0E\u01F2\u01C5\u0110\u00D0\u01F1\u01C4"},
    {L'E', L"\u00C9\u0114\u011A\u00CA\u1EBE\u1EC6\u1EC0\u1EC2\u1EC4\u00CB\u0116\u1EB8\u00C8\u1EBA\u0112\u0118\u1EBC\u0190\u018F"},
    {L'F', L"\u0191"},
    {L'G', L"\u01F4\u011E\u01E6\u0122\u011C\u0120\u1E20\u029B"},
    {L'H', L"\u1E2A\u0124\u1E24\u0126"},
    {L'I', L"\u00CD\u012C\u01CF\u00CE\u00CF\u0130\u1ECA\u00CC\u1EC8\u012A\u012E\u0128\u0132"},
    {L'J', L"\u0134"},
    {L'K', L"\u0136\u1E32\u0198\u1E34"},
    {L'L', L"\u0139\u023D\u013D\u013B\u1E3C\u1E36\u1E38\u1E3A\u013F\u01C8\u0141\u01C7"},
    {L'M', L"\u1E3E\u1E40\u1E42"},
    {L'N', L"\u0143\u0147\u0145\u1E4A\u1E44\u1E46\u01F8\u019D\u1E48\u01CB\u00D1\u01CA"},
    {L'O', L"\u00D3\u014E\u01D1\u00D4\u1ED0\u1ED8\u1ED2\u1ED4\u1ED6\u00D6\u1ECC\u0150\u00D2\u1ECE\u01A0\u1EDA\u1EE2\u1EDC\u1EDE\u1EE0\u014C\u019F\u01EA\u00D8\u01FE\u00D5\u0152\u0276"},
    {L'P', L"\u00DE"},
    {L'R', L"\u0154\u0158\u0156\u1E58\u1E5A\u1E5C\u1E5E\u0281"},
    {L'S', L"\u015A\u0160\u015E\u015C\u0218\u1E60\u1E62\u1E9E"},
    {L'T', L"\u0164\u0162\u1E70\u021A\u1E6C\u1E6E\u0166"},
    {L'U', L"\u00DA\u016C\u01D3\u00DB\u00DC\u01D7\u01D9\u01DB\u01D5\u1EE4\u0170\u00D9\u1EE6\u01AF\u1EE8\u1EF0\u1EEA\u1EEC\u1EEE\u016A\u0172\u016E\u0168"},
    {L'W', L"\u1E82\u0174\u1E84\u1E80\u02AC"},
    {L'Y', L"\u00DD\u0176\u0178\u1E8E\u1EF4\u1EF2\u01B3\u1EF6\u0232\u1EF8"},
    {L'Z', L"\u0179\u017D\u017B\u1E92\u1E94\u01B5"},
    {L'a', L"\u00E1\u0103\u1EAF\u1EB7\u1EB1\u1EB3\u1EB5\u01CE\u00E2\u1EA5\u1EAD\u1EA7\u1EA9\u1EAB\u00E4\u1EA1\u00E0\u1EA3\u0101\u0105\u00E5\u01FB\u00E3\u01FD\u0251\u0250\u0252"},
    {L'b', L"\u1E05\u0253\u00DF"},
    {L'c', L"\u0107\u010D\u00E7\u0109\u0255\u010B"},
    {L'd', L"\u010F\u1E13\u1E0D\u0257\u1E0F\u0111\u0256\u02A4\u01F3\u02A3\u02A5\u01C6\u00F0"},
    {L'e', L"\u00E9\u0115\u011B\u00EA\u1EBF\u1EC7\u1EC1\u1EC3\u1EC5\u00EB\u0117\u1EB9\u00E8\u1EBB\u0113\u0119\u1EBD\u0292\u01EF\u0293\u0258\u025C\u025D\u0259\u025A"},
    {L'f', L"\u0192\u017F\u02A9\uFB01\uFB02\u0283\u0286\u0285\u025F\u0284"},
    {L'g', L"\u01F5\u011F\u01E7\u0123\u011D\u0121\u0260\u1E21\u0261\u0263"},
    {L'h', L"\u1E2B\u0125\u1E25\u0266\u1E96\u0127\u0267\u0265\u02AE\u02AF\u0173"},
    {L'i', L"\u00ED\u012D\u01D0\u00EE\u00EF\u1ECB\u00EC\u1EC9\u012B\u012F\u0268\u0129\u0269\u0131\u0133"},
    {L'j', L"\u01F0\u0135\u029D\u0237"},
    {L'k', L"\u0137\u1E33\u0199\u1E35\u0138\u029E"},
    {L'l', L"\u013A\u019A\u026C\u013E\u013C\u1E3D\u1E37\u1E39\u1E3B\u0140\u026B\u026D\u0142\u019B\u026E\u01C9\u02AA\u02AB"},
    {L'm', L"\u1E3F\u1E41\u1E43\u0271\u026F\u0270"},
    {L'n', L"\u0149\u0144\u0148\u0146\u1E4B\u1E45\u1E47\u01F9\u0272\u1E49\u0273\u00F1\u01CC\u014B\u014A"},
    {L'o', L"\u00F3\u014F\u01D2\u00F4\u1ED1\u1ED9\u1ED3\u1ED5\u1ED7\u00F6\u1ECD\u0151\u00F2\u1ECF\u01A1\u1EDB\u1EE3\u1EDD\u1EDF\u1EE1\u014D\u01EB\u00F8\u01FF\u00F5\u025B\u0254\u0275\u0298\u0153"},
    {L'p', L"\u0278\u00FE"},
    {L'q', L"\u02A0"},
    {L'r', L"\u0155\u0159\u0157\u1E59\u1E5B\u1E5D\u027E\u1E5F\u027C\u027D\u027F\u0279\u027B\u027A"},
    {L's', L"\u015B\u0161\u015F\u015D\u0219\u1E61\u1E63\u0282"},
    {L't', L"\u0165\u0163\u1E71\u021B\u1E97\u1E6D\u1E6F\u0288\u0167\u02A8\u02A7\u02A6\u0287"},
    {L'u', L"\u0289\u00FA\u016D\u01D4\u00FB\u00FC\u01D8\u01DA\u01DC\u01D6\u1EE5\u0171\u00F9\u1EE7\u01B0\u1EE9\u1EF1\u1EEB\u1EED\u1EEF\u016B\u016F\u0169\u028A"},
    {L'v', L"\u028B\u028C"},
    {L'w', L"\u1E83\u0175\u1E85\u1E81\u028D"},
    {L'y', L"\u00FD\u0177\u00FF\u1E8F\u1EF5\u1EF3\u01B4\u1EF7\u0233\u1EF9\u028E"},
    {L'z', L"\u017A\u017E\u0291\u017C\u1E93\u1E95\u0290\u01B6"},
    {L'_', L"\u01C2\u02AD\u0294\u02A1\u0296\u01C1\u0295\u01C3\u02A2"},
};

// Replaces one character by one, so a name can be folded in place without changing its length;
// U+00C9 becomes "E" and U+00C6 just "A". A character without a row, such as a Cyrillic letter,
// comes back unchanged, so the result is not strictly ASCII. The first matching row wins.
wchar_t FoldToAscii(wchar_t c) {
  if (c < 128) return c;
  for (const Fold& fold : kAsciiFolds) {
    for (const wchar_t* p = fold.from; *p; ++p) {
      if (*p == c) return fold.to;
    }
  }
  return c;
}

// Guards gCatalogue, which may be replaced while another thread is building a name.
std::mutex gCatalogueLock;
KVCFileNaming::BitrateLookup gCatalogue;
// Atomic, so that the notice about a missing catalogue is logged once however many threads build
// names.
std::atomic<bool> gCatalogueMissingLogged{false};

// Positions in XStr count from 1, with 0 for not found. The result keeps its slash: "/a/b.flac"
// gives "/a/", and a name without a slash gives an empty text.
XStr FolderOfPath(const XStr& path) {
  int slash = path.FindCharReverse(L'/');
  return slash == 0 ? XStr() : path.Left(slash);
}

// base + "/" + tail with exactly one "/" between.
XStr JoinOnce(XStr base, const XStr& tail) {
  XPath::RemoveTrailingSlashes(base);
  int skip = 0;
  while (skip < tail.Length() && tail.p[skip] == L'/') ++skip;
  // Mid counts from 1, so skip + 1 is the first character after the leading slashes: "/Music/" and
  // "//a/b" give "/Music/a/b".
  return base + L"/" + tail.Mid(skip + 1);
}

// Pairs of characters for the file-name sanitiser as a zero-terminated table.
std::wstring ReplacementTable(const XStr& list) {
  std::wstring table(list.IsEmpty() ? kDefaultReplacements : list.p);
  // An odd last character has no partner and is dropped, so the table holds whole pairs: "/-:;?"
  // becomes "/-:;".
  if (table.size() % 2) table.pop_back();
  return table;
}

XStr ReadDefaultReplacements() {
  XStr list;
  XRegistry::GetString(list, L"kVCFileNameChrReplace");
  if (list.IsEmpty()) list = kDefaultReplacements;
  return list;
}

}  // namespace

// Every new naming starts with the current replacement and ASCII preferences, including those the
// factories below make; copyFrom then overwrites them with the values of its source.
KVCFileNaming::KVCFileNaming()
    : dynamicFormat(defaultDynamicFormat()),
      _destination(KVCLocationDescriptor::withDefaultFolder()),
      _characterReplacement(ReadDefaultReplacements()) {
  _ansiOnly = XRegistry::GetDWORD(L"kVCFileNameANSIFilenameOnly") != 0;
}

void KVCFileNaming::SetEncoderCatalogue(BitrateLookup lookup) {
  std::lock_guard<std::mutex> lock(gCatalogueLock);
  gCatalogue = std::move(lookup);
}

// Starts from the defaults of the constructor and replaces just what the key holds. Bookmark data
// takes precedence over the plain folder path, which is still handed along with it; with neither,
// the default folder stays. An empty pattern keeps the default one. The replacement and ASCII
// settings are not part of the record and come from the general preferences.
KVCFileNaming::Ptr KVCFileNaming::initWithRegKey(const XStr& keyPath) {
  auto naming = std::make_shared<KVCFileNaming>();
  XStr folder;
  XRegistry::GetString(folder, L"KVCUserFolderStr", kHive, keyPath.p);
  KVFileURL url;
  if (!folder.IsEmpty()) url = KVFileURL::FolderURL(folder);
  XMemBuffer data;
  if (XRegistry::ValueExists(L"KVCUserFolderData", kHive, keyPath.p) &&
      XRegistry::GetBinaryBuffer(L"KVCUserFolderData", data, kHive, keyPath.p)) {
    XStr friendly;
    XRegistry::GetString(friendly, L"KVCUserFolderFriendlyName", kHive, keyPath.p);
    std::vector<uint8_t> bytes;
    if (data.data && data.used) bytes.assign(data.data, data.data + data.used);
    naming->_destination = KVCLocationDescriptor::withBookmark(bytes, friendly, url);
  } else if (!url.IsNone()) {
    naming->_destination = KVCLocationDescriptor::withURL(url);
  }
  XStr pattern;
  XRegistry::GetString(pattern, L"KVCDynamicNaming", kHive, keyPath.p);
  if (!pattern.IsEmpty()) naming->dynamicFormat = pattern;
  int64_t type = XRegistry::GetDWORD(L"KVCUserFolder", kHive, keyPath.p);
  // The stored number is checked before it becomes a type; one outside 0 to 3 falls back to the
  // source's folder.
  naming->fileNamingType = (type < 0 || type > 3) ? kBesideSource : static_cast<uint64_t>(type);
  return naming;
}

KVCFileNaming::Ptr KVCFileNaming::initWithRegKeyR16(const XStr& keyPath) {
  Ptr naming = initWithRegKey(keyPath);
  naming->convertToR16Dynamic();
  return naming;
}

// Only adds its changes to the caller's transaction, so nothing here commits them. The encoder
// strings, the replacement list and the ASCII setting are not written and are therefore lost on a
// round trip through the registry.
void KVCFileNaming::serializeToRegKey(const XStr& keyPath, XRegistryTransaction& t) const {
  if (_destination) {
    if (!_destination->url().IsNone()) {
      t.SetString(_destination->url().Path().p, L"KVCUserFolderStr", kHive, keyPath.p);
    } else {
      // Without this a path from an earlier save would stay in the key, and initWithRegKey would
      // pair it with the new bookmark.
      t.DeleteValue(L"KVCUserFolderStr", kHive, keyPath.p);
    }
    t.SetString(_destination->friendlyName().p, L"KVCUserFolderFriendlyName", kHive, keyPath.p);
    const std::vector<uint8_t>& bookmark = _destination->bookmark();
    t.SetBinary(L"KVCUserFolderData", bookmark.data(), static_cast<uint32_t>(bookmark.size()), kHive, keyPath.p);
  } else {
    t.DeleteValue(L"KVCUserFolderStr", kHive, keyPath.p);
    t.DeleteValue(L"KVCUserFolderFriendlyName", kHive, keyPath.p);
    t.DeleteValue(L"KVCUserFolderData", kHive, keyPath.p);
  }
  t.SetString(dynamicFormat.p, L"KVCDynamicNaming", kHive, keyPath.p);
  t.SetDWORD(static_cast<uint32_t>(fileNamingType), L"KVCUserFolder", kHive, keyPath.p);
}

KVCFileNaming::Ptr KVCFileNaming::copy() const {
  auto naming = std::make_shared<KVCFileNaming>();
  naming->copyFrom(*this);
  return naming;
}

void KVCFileNaming::copyFrom(const KVCFileNaming& other) {
  _dspEffectsString = other._dspEffectsString;
  _encoderName = other._encoderName;
  _encoderExtra = other._encoderExtra;
  fileNamingType = other.fileNamingType;
  // The destination gets a copy of its own, since resolving a shared one through either naming
  // would act on both.
  _destination = other._destination ? other._destination->copy() : nullptr;
  dynamicFormat = other.dynamicFormat;
  _characterReplacement = other._characterReplacement;
  _ansiOnly = other._ansiOnly;
}

// The pattern repeats the source's whole folder path below the root, so "/a/b.flac" leads back to
// "/a/b" before the extension is added.
KVCFileNaming::Ptr KVCFileNaming::namingSameFolder() {
  auto naming = std::make_shared<KVCFileNaming>();
  naming->fileNamingType = kDynamic;
  naming->_destination = KVCLocationDescriptor::root();
  naming->dynamicFormat = kSameFolderPattern;
  return naming;
}

KVCFileNaming::Ptr KVCFileNaming::namingSingleFolderLoc(const KVCLocationDescriptor::Ptr& destination) {
  auto naming = std::make_shared<KVCFileNaming>();
  naming->fileNamingType = kDynamic;
  // Holds the caller's descriptor itself, not a copy, unlike copyFrom.
  naming->_destination = destination;
  naming->dynamicFormat = L"[origfilename]";
  return naming;
}

KVCFileNaming::Ptr KVCFileNaming::namingSingleFolder(const KVFileURL& folder) {
  return namingSingleFolderLoc(KVCLocationDescriptor::withURL(folder));
}

// Uses the same pattern as namingSameFolder but on a chosen folder, so the source's tree is
// rebuilt there: "/a/b.flac" into "/Out" gives "/Out/a/b".
KVCFileNaming::Ptr KVCFileNaming::namingPreservePath(const KVFileURL& folder) {
  auto naming = std::make_shared<KVCFileNaming>();
  naming->fileNamingType = kDynamic;
  naming->_destination = KVCLocationDescriptor::withURL(folder);
  naming->dynamicFormat = kSameFolderPattern;
  return naming;
}

// The path code here looks for "/" alone, so a pattern typed with backslashes needs this to have
// its folders recognised.
XStr KVCFileNaming::sanitizeDynamicPattern(const XStr& pattern) {
  XStr out = pattern;
  out.Replace(L"\\", L"/");
  return out;
}

bool KVCFileNaming::namingUsesEncoderInfo(const XStr& pattern) {
  // Find gives 0 for not found; a placeholder at the very start is at 1 and counts.
  return pattern.Find(L"[encoder]") != 0 || pattern.Find(L"[k_bitrate]") != 0 || pattern.Find(L"[encoder+]") != 0;
}

// Gives the path below the folder, without extension. The two fixed types use just the source's
// base name; a dynamic one fills a tag set and expands the pattern with it. The order of filling
// matters, as a later SetTag replaces an earlier value: first the source's tags, then the chosen
// encoder, then the original name. Empty means the type is unknown or the pattern needs tags and
// info is null.
std::optional<XStr> KVCFileNaming::subPathForSource(const KVFileURL* source, const KVNamingSourceInfo* info) {
  XStr sourcePath = source ? source->Path() : XStr();
  if (fileNamingType == kBesideSource || fileNamingType == kSingleFolder) {
    return XPath::GetFileNameNoExtension(sourcePath);
  }
  if (fileNamingType != kDynamic) return std::nullopt;

  NTag tags;
  if (DynamicNaming::NeedsMetaFromFiles(dynamicFormat)) {
    if (!info) return std::nullopt;
    tags.CopyFrom(info->IDTags);
    tags.MergeFrom(info->MediaProps, false);
    NTag& props = const_cast<NTag&>(info->MediaProps);
    XStr encoder = props.GetTag(L"encoder");
    if (!encoder.IsEmpty()) {
      XStr settings = props.GetTag(L"encoder settings");
      // These describe the source's encoder; they are replaced below when an output encoder is
      // set.
      tags.SetTag(L"encoder+", (settings.IsEmpty() ? encoder : encoder + L" " + settings).p);
    }
    if (info->bitRate > 0) tags.SetTag(L"k_bitrate", XStr2Number::Int64_Str(info->bitRate).p);
    const KVNamingSourceInfo::Format& f = info->AudioInfo;
    tags.SetTag(L"frequency", XStr2Number::Int64_Str(f.samplesPerSec).p);
    tags.SetTag(L"channels", XStr2Number::Int64_Str(f.channels).p);
    // The signed 64-bit cast comes before the subtraction, so 0 channels gives -1 and not a huge
    // number; 6 channels gives 5.
    tags.SetTag(L"channels_subone", XStr2Number::Int64_Str(static_cast<int64_t>(f.channels) - 1).p);
    tags.SetTag(L"bits_per_sample", XStr2Number::Int64_Str(f.bitsPerSample).p);
    // Whole bytes only: 24 bits give 3, and 20 bits give 2.
    tags.SetTag(L"bytes_per_sample", XStr2Number::Int64_Str(f.bitsPerSample / 8).p);
  }
  DynamicNaming::AddDateValues(tags, sourcePath);

  // A chosen encoder replaces the source's values, so the name describes the file being made. The
  // space goes in only when both parts are present.
  if (!_encoderName.IsEmpty() || !_encoderExtra.IsEmpty()) {
    tags.SetTag(L"encoder", _encoderName.p);
    XStr detailed = _encoderName;
    if (!_encoderName.IsEmpty() && !_encoderExtra.IsEmpty()) detailed += L" ";
    detailed += _encoderExtra;
    tags.SetTag(L"encoder+", detailed.p);
    BitrateLookup lookup;
    {
      std::lock_guard<std::mutex> lock(gCatalogueLock);
      // The lookup is copied under the lock and called after its release, so a slow one does not
      // hold up other threads, and one that sets the catalogue again does not deadlock.
      lookup = gCatalogue;
    }
    if (lookup) {
      std::optional<XStr> rate = lookup(_encoderName, info, _encoderExtra);
      // A missing or empty rate leaves k_bitrate as set from the source, if it was set at all.
      if (rate && !rate->IsEmpty()) tags.SetTag(L"k_bitrate", rate->p);
    } else if (!gCatalogueMissingLogged.exchange(true)) {
      AppLog::WriteNotice("Naming: the encoder catalogue is not built yet; [k_bitrate] keeps the source's bit rate\n");
    }
  }

  if (!sourcePath.IsEmpty()) {
    // Set last, so that a tag of the same name in the source file cannot replace the real file
    // name.
    tags.SetTag(L"origfilename", XPath::GetFileNameNoExtension(sourcePath).p);
    tags.SetTag(L"origpath", FolderOfPath(sourcePath).p);
  } else if (info) {
    NTag& id = const_cast<NTag&>(info->IDTags);
    XStr track = id.GetTag(L"track");
    int slash = track.FindChar(L'/');
    // Keeps the number before the slash: in "3/12" the slash is at 2, so Left(1) gives "3". With
    // the title "Song" the name becomes "3 Song"; if one of them is empty, the other stands alone
    // without a space.
    if (slash != 0) track = track.Left(slash - 1);
    XStr title = id.GetTag(L"title");
    XStr name = (!track.IsEmpty() && !title.IsEmpty()) ? track + L" " + title : track + title;
    if (!name.IsEmpty()) tags.SetTag(L"origfilename", name.p);
  }

  XStr pattern = dynamicFormat;
  XStr result;
  // A leading original path is expanded apart and bypasses the folding and replacing below, which
  // would alter the names of folders that already exist. The longer head must come first:
  // "[origpath]" is also the start of the other, and matching it first would send the original
  // file name through the sanitiser. An "[origpath]" further on in the pattern gets no such
  // treatment.
  for (const wchar_t* head : {kSameFolderPattern, L"[origpath]"}) {
    if (XStr::CompareStatic(pattern.p, head, -1) == 0) {
      int length = static_cast<int>(wcslen(head));
      result = DynamicNaming::Expand(pattern.Left(length), tags, nullptr, true);
      // Leaves what follows the head, which is empty for the plain same-folder pattern, so the
      // next block is then skipped.
      pattern = pattern.Mid(length + 1);
      break;
    }
  }
  if (!pattern.IsEmpty()) {
    XStr name = DynamicNaming::Expand(pattern, tags, nullptr, true);
    // Folding runs before the sanitiser, so the characters it produces are checked as well.
    if (_ansiOnly) {
      for (int i = 0; i < name.Length(); ++i) name.p[i] = FoldToAscii(name.p[i]);
    }
    // The sanitiser passes code 31 and DEL; neither belongs in a file name.
    for (int i = 0; i < name.Length(); ++i) {
      if (name.p[i] < 32 || name.p[i] == 127) name.p[i] = L'_';
    }
    std::wstring table = ReplacementTable(_characterReplacement);
    XPath::MakeSafeFileName(name, false, table.c_str(), true, false);
    XPath::StripLeadingDots(name);
    result += name;
  }
  while (result.Find(L"//") != 0) result.Replace(L"//", L"/");
  // The extension is appended to this text later, and after a slash it would become a file name of
  // its own.
  XPath::RemoveTrailingSlashes(result);
  return result;
}

// Joins the sub path to the folder the type calls for. Empty comes back when there is no sub path,
// when the destination cannot be resolved and mounted or has no URL, when a source is needed but
// missing, or when the type is unknown.
std::optional<KVFileURL> KVCFileNaming::fullPathForSubPath(const std::optional<XStr>& subPath,
                                                           const KVFileURL* source) {
  if (!subPath) return std::nullopt;
  XStr path;
  if (fileNamingType == kSingleFolder || fileNamingType == kDynamic) {
    // The order of the tests matters: the URL is read after resolveAndMount, which may be what
    // makes it usable.
    if (!_destination || !_destination->resolveAndMount() || _destination->url().IsNone()) return std::nullopt;
    path = JoinOnce(_destination->url().Path(), *subPath);
  } else if (fileNamingType == kBesideSource) {
    if (!source || source->IsNone()) return std::nullopt;
    XStr sourcePath = source->Path();
    // With its slash left on, "/a/b/" would count as its own folder; without it the folder is
    // "/a/".
    XPath::RemoveTrailingSlashes(sourcePath);
    path = JoinOnce(FolderOfPath(sourcePath), *subPath);
  } else {
    return std::nullopt;
  }
  // This pass covers the joined path, including a sub path supplied by the caller, which has not
  // been through subPathForSource.
  XPath::MakeSafeFileName(path, true, nullptr, true, true);
  return KVFileURL::FileURL(path);
}

std::optional<KVFileURL> KVCFileNaming::fullPathForSubPath(const std::optional<XStr>& subPath,
                                                           const KVFileURL* source, const XStr& extension) {
  if (!subPath) return std::nullopt;
  // The extension is added as it is, so it must bring its own dot.
  return fullPathForSubPath(std::optional<XStr>(*subPath + extension), source);
}

std::optional<KVFileURL> KVCFileNaming::fullPathForSource(const KVFileURL* source, const KVNamingSourceInfo* info) {
  return fullPathForSubPath(subPathForSource(source, info), source);
}

std::optional<KVFileURL> KVCFileNaming::fullPathForSource(const KVFileURL* source, const KVNamingSourceInfo* info,
                                                          const XStr& extension) {
  return fullPathForSubPath(subPathForSource(source, info), source, extension);
}

// The caller's text takes the place of the expanded pattern, so neither tags nor encoder are
// consulted; the source matters only when its folder is the target.
std::optional<KVFileURL> KVCFileNaming::fullPathForSource(const KVFileURL* source,
                                                          const std::optional<XStr>& userString,
                                                          const XStr& extension) {
  return fullPathForSubPath(userString, source, extension);
}

bool KVCFileNaming::prepareFolder() {
  if (usingDestinationFolder()) return _destination && _destination->prepareFolder();
  // The source's own folder needs no preparing, so that type succeeds at once; an unknown type
  // fails.
  return fileNamingType == kBesideSource;
}

bool KVCFileNaming::sanity() {
  if (usingDestinationFolder()) return _destination && _destination->sanity();
  return fileNamingType == kBesideSource;
}

// Worth asking before subPathForSource, which gives no result for such a pattern when info is
// null.
bool KVCFileNaming::needsMetaFromFiles() const {
  return fileNamingType == kDynamic && DynamicNaming::NeedsMetaFromFiles(dynamicFormat);
}

XStr KVCFileNaming::destinationFolderName() const { return _destination ? _destination->friendlyName() : XStr(); }

bool KVCFileNaming::isSameFolder() {
  if (fileNamingType == kBesideSource) return true;
  if (fileNamingType != kDynamic || !(dynamicFormat == kSameFolderPattern) || !_destination) return false;
  // The path is compared after resolving, so this query can change the destination's state and is
  // not const.
  _destination->resolve();
  return _destination->url().Path() == L"/";
}

bool KVCFileNaming::isOrigFileName() const {
  if (fileNamingType == kBesideSource) return true;
  // Looks at the end of the pattern alone: "[artist]/[origfilename]" counts, "[origfilename] copy"
  // does not.
  return fileNamingType == kDynamic && dynamicFormat.EndsWith(L"[origfilename]");
}

// Puts the folder before the pattern, so "/Music" and "[origfilename]" read
// "/Music/[origfilename]". Without a usable URL the pattern stands alone. The naming type is not
// considered.
XStr KVCFileNaming::descriptionRaw() {
  if (_destination) {
    _destination->resolve();
    if (!_destination->url().IsNone()) {
      XStr text = _destination->url().Path();
      XPath::AddTrailingSlash(text);
      return text + dynamicFormat;
    }
  }
  return dynamicFormat;
}

KVStyledText KVCFileNaming::attributedDescription() {
  return KVStringTools::importColorsW(DynamicNaming::Describe(descriptionRaw()));
}

XStr KVCFileNaming::description() { return attributedDescription().PlainText(); }

KVStyledText KVCFileNaming::addColorsToPattern(const XStr& pattern) {
  return KVStringTools::importColorsW(DynamicNaming::Describe(pattern));
}

// Compares the settings that shape the path; the encoder and effects strings are left out. Two
// separate namings without a destination count as different.
bool KVCFileNaming::isEqualTo(const KVCFileNaming* other) const {
  if (!other) return false;
  if (other == this) return true;
  if (!_destination || !other->_destination) return false;
  return fileNamingType == other->fileNamingType && _destination->isEqualTo(other->_destination.get()) &&
         dynamicFormat == other->dynamicFormat && _ansiOnly == other->_ansiOnly &&
         _characterReplacement == other->_characterReplacement;
}

void KVCFileNaming::saveRecentList(const std::vector<Ptr>& namings) {
  std::vector<XStr> entries;
  for (const Ptr& naming : namings) {
    // Namings without a folder are dropped before slots are numbered, so the stored list has no
    // gaps.
    if (!naming || !naming->_destination || naming->_destination->url().IsNone()) continue;
    entries.push_back(naming->_destination->url().Path() + recentDelim() + naming->dynamicFormat);
  }
  XRegistryTransaction t;
  for (unsigned i = 0; i < kRecentCount; ++i) {
    XStr name = XStr::PrintFStatic(L"kVCLastFolder-%u", i);
    if (i < entries.size()) {
      t.SetString(entries[i].p, name.p);
    } else {
      // Clears the slots past the end of a shorter list, or entries of the previous one would come
      // back on loading.
      t.DeleteValue(name.p);
    }
  }
  t.Commit();
}

// Rebuilds the namings in slot order. The type is not stored, so each comes back as dynamic,
// whatever it was when saved.
std::vector<KVCFileNaming::Ptr> KVCFileNaming::loadRecentList() {
  std::vector<Ptr> list;
  for (unsigned i = 0; i < kRecentCount; ++i) {
    XStr entry;
    XRegistry::GetString(entry, XStr::PrintFStatic(L"kVCLastFolder-%u", i).p);
    if (entry.IsEmpty()) continue;
    XStrList parts(entry.p, recentDelim().p);
    // An entry must split into exactly folder and pattern; one that is damaged, or has the
    // delimiter inside either half, is skipped.
    if (parts.Count() != 2) continue;
    XStr folder(parts.GetText(0));
    if (folder.EndsWith(L"(null)")) continue;
    auto naming = std::make_shared<KVCFileNaming>();
    naming->fileNamingType = kDynamic;
    naming->dynamicFormat = parts.GetText(1);
    naming->_destination = KVCLocationDescriptor::withFolderPath(folder);
    list.push_back(naming);
  }
  return list;
}

// Rewrites the two fixed layouts as patterns, replacing whatever pattern was set. A single folder
// keeps its destination and names files by the original name; the remaining types become the
// same-folder pattern on the root. Returns true when something changed, so a second call returns
// false.
bool KVCFileNaming::convertToR16Dynamic() {
  if (fileNamingType == kDynamic) return false;
  if (fileNamingType == kSingleFolder) {
    dynamicFormat = L"[origfilename]";
  } else {
    _destination = KVCLocationDescriptor::root();
    dynamicFormat = kSameFolderPattern;
  }
  fileNamingType = kDynamic;
  return true;
}
