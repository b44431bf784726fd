#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/text/XStr.h"
#include "sync/KVCLocationDescriptor.h"
#include "sync/KVFileURL.h"
#include "sync/KVStringTools.h"

class XRegistryTransaction;
struct KVNamingSourceInfo;

// Where converted files go and how they are named: a naming type, a destination folder,
// a naming template, the character replacements and the ASCII-only switch for names,
// and the encoder that writes the file (some naming values need it). It computes the
// relative sub path and the full output path of a source, saves itself under a
// settings key and reads itself back, and keeps the list of the ten most recent
// destination-and-template pairs.
class KVCFileNaming {
 public:
  using Ptr = std::shared_ptr<KVCFileNaming>;

  // Naming types.
  static constexpr uint64_t kBesideSource = 0;   // next to the source, under its name
  static constexpr uint64_t kSingleFolder = 1;   // into the destination, under the source's name
  static constexpr uint64_t kDynamic = 2;        // into the destination, named by the template
  static constexpr uint64_t kNone = 3;
  static constexpr unsigned kRecentCount = 10;

  // The default destination (~/Music), type 0, the default template, and the character
  // replacements and ASCII-only switch of the settings store's default key.
  KVCFileNaming();

  static Ptr initWithRegKey(const XStr& keyPath);
  // initWithRegKey, then convertToR16Dynamic.
  static Ptr initWithRegKeyR16(const XStr& keyPath);
  // Queues the destination, template and type under "HKCU" and keyPath; the caller
  // commits the transaction.
  void serializeToRegKey(const XStr& keyPath, XRegistryTransaction& transaction) const;

  Ptr copy() const;
  void copyFrom(const KVCFileNaming& other);

  static Ptr namingSameFolder();
  static Ptr namingSingleFolderLoc(const KVCLocationDescriptor::Ptr& destination);
  static Ptr namingSingleFolder(const KVFileURL& folder);
  static Ptr namingPreservePath(const KVFileURL& folder);

  static XStr defaultDynamicFormat() { return XStr(L"[artist]/[artist] - [title]"); }
  static XStr recentDelim() { return XStr(L"{_._}"); }
  static XStr sanitizeDynamicPattern(const XStr& pattern);
  static bool namingUsesEncoderInfo(const XStr& pattern);

  // The relative sub path of a source (source and info may be null); none where no
  // path can be made (type 3, or a template that needs tags and no info).
  std::optional<XStr> subPathForSource(const KVFileURL* source, const KVNamingSourceInfo* info);
  std::optional<XStr> userStringFor(const KVFileURL* source, const KVNamingSourceInfo* info) {
    return subPathForSource(source, info);
  }
  std::optional<KVFileURL> fullPathForSubPath(const std::optional<XStr>& subPath, const KVFileURL* source);
  std::optional<KVFileURL> fullPathForSubPath(const std::optional<XStr>& subPath, const KVFileURL* source,
                                              const XStr& extension);
  std::optional<KVFileURL> fullPathForSource(const KVFileURL* source, const KVNamingSourceInfo* info);
  std::optional<KVFileURL> fullPathForSource(const KVFileURL* source, const KVNamingSourceInfo* info,
                                             const XStr& extension);
  std::optional<KVFileURL> fullPathForSource(const KVFileURL* source, const std::optional<XStr>& userString,
                                             const XStr& extension);

  bool prepareFolder();
  bool sanity();

  bool usesEncoderInfo() const { return namingUsesEncoderInfo(dynamicFormat); }
  bool needsMetaFromFiles() const;
  XStr destinationFolderName() const;
  bool usingDestinationFolder() const { return fileNamingType == kSingleFolder || fileNamingType == kDynamic; }
  bool isSameFolder();
  bool isOrigFileName() const;

  // The destination folder and the template as one text, plain and in colours.
  XStr descriptionRaw();
  KVStyledText attributedDescription();
  XStr description();
  static KVStyledText addColorsToPattern(const XStr& pattern);

  bool isEqualTo(const KVCFileNaming* other) const;

  static void saveRecentList(const std::vector<Ptr>& namings);
  static std::vector<Ptr> loadRecentList();

  // Makes every naming a type-2 naming; false when it already was one.
  bool convertToR16Dynamic();

  // The encoder catalogue's estimate of the output bit rate in kbit/s (none when it
  // has no estimate or does not know the encoder). Until a catalogue is installed the
  // bit rate of the source stays.
  using BitrateLookup =
      std::function<std::optional<XStr>(const XStr& encoderName, const KVNamingSourceInfo* info, const XStr& args)>;
  static void SetEncoderCatalogue(BitrateLookup lookup);

  bool _ansiOnly = false;
  uint64_t fileNamingType = kBesideSource;
  XStr dynamicFormat;
  XStr _dspEffectsString;
  XStr _encoderName;
  XStr _encoderExtra;
  KVCLocationDescriptor::Ptr _destination;
  XStr _characterReplacement;
};
