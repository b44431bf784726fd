#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"
#include "tags/NTag.h"

// The user-interface layer's read-only view of a tag collection: one embedded NTag,
// handed out with the toolkit's kinds of values (texts, byte arrays, arrays and sets of
// texts). Objects are shared (std::shared_ptr) the way the toolkit shares its objects:
// a media-file record, a tag editor and a combined view may all hold the same one.
// KVMutableTag adds the operations that change the collection.
//
// A set of class operations turns several values of a field (carriage-return
// separated) into display text and back, and combines the tags of several files into
// one with "<different>" where they disagree.
class KVTag {
public:
  using Ptr = std::shared_ptr<KVTag>;
  using Bytes = std::vector<uint8_t>;

  // An empty collection.
  KVTag();
  // A copy of the collection (initWithNTag); null gives an empty one.
  explicit KVTag(const NTag* tag);
  // A copy of the other object's collection (initWithTag); null gives an empty one.
  explicit KVTag(const KVTag* other);
  // The collection read from a UTF-16 raw blob (initWithRawData).
  KVTag(const void* bytes, size_t length);
  explicit KVTag(const Bytes& rawData);
  virtual ~KVTag();
  KVTag(const KVTag&) = delete;
  KVTag& operator=(const KVTag&) = delete;

  // A new object of this object's own class with a copy of the collection.
  virtual Ptr copy() const;

  // The embedded collection, for code of the core that works on it directly.
  NTag* tag() { return &mTag; }
  const NTag* tag() const { return &mTag; }

  // The UTF-16 raw blob; empty when the collection cannot be serialised.
  Bytes toRawData() const;
  // One line per item (NTag::ToText).
  XStr debug() const;

  int64_t tagCount() const { return mTag.Count(); }
  // The index operations take an index below tagCount; any other gives the empty text
  // (no bytes, false).
  XStr tagNameAt(int64_t index) const;
  XStr tagValueAt(int64_t index) const;
  Bytes tagDataAt(int64_t index) const;
  // A hidden item: its name begins with "_".
  bool isTagBinary(int64_t index) const;

  // The value of the first item of that name (A-Z case ignored), else the default.
  XStr getTagString(const wchar_t* name, const wchar_t* defaultValue) const;
  // Nothing when no item has the name.
  std::optional<XStr> getTagString(const wchar_t* name) const;
  // The value of the first match split at every carriage return; nothing when absent.
  std::optional<std::vector<XStr>> getTagStrings(const wchar_t* name) const;
  // The item names, lower-cased (Unicode rules).
  std::set<std::wstring> elemNameSet() const;

  // A new KVTag: this collection with the other merged in without overwriting (names
  // this one lacks are added, its own values stay).
  Ptr tagCombinedWith(const KVTag* other) const;
  // A new KVTag without any hidden item.
  Ptr subsetTextOnly() const;
  // A new KVTag holding copies of the pictures ("_albumart_..." items), in order.
  Ptr subsetAlbumArtOnly() const;

  // --- class operations ---
  static Ptr wrapNTag(const NTag* tag);
  static Ptr tagWithTag(const KVTag* other);
  // The lower-cased name begins with "_albumart_".
  static bool elemIsAlbumArt(const wchar_t* name);
  static XStr strDifferent() { return XStr(L"<different>"); }
  // See combineTags(tags, marker) with "<different>".
  static Ptr combineTags(const std::vector<Ptr>& tags);
  // Nothing (null) for no tags, the very object for one; otherwise a new KVTag with
  // every name of any of them, keeping a value (and data) only where every tag has the
  // name with exactly that value and data, else holding the marker without data. A
  // null entry counts as a tag without items.
  static Ptr combineTags(const std::vector<Ptr>& tags, const wchar_t* marker);
  // False for fields shown as one value: a name containing "lyrics" or "comment", or
  // equal to "title" or "album" (compared lower-cased).
  static bool isFieldMultiVal(const wchar_t* name);
  // CR LF, then lone CR, then lone LF become "; ".
  static XStr multiValToDisplay(const wchar_t* text);
  // "; " and then any remaining ";" become CR.
  static XStr multiValFromDisplay(const wchar_t* text);
  // "unknown artist", "unknown title", "unknown album" for those names (lower-cased);
  // nothing for any other.
  static std::optional<XStr> unknownValFor(const wchar_t* name);

protected:
  // Lookups move the collection's ActiveObj: the read-only interface still changes it.
  mutable NTag mTag;
};
