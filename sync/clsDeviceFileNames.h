#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "foundation/text/XStr.h"
#include "sync/STMetaInDB.h"
#include "sync/clsStringFile.h"

// Every name a destination ever stored, by its 64-bit hash: "DeviceFileName.bin" holds the
// texts, "DeviceFileNameHash.bin" one 20-byte record per text in the order first seen.
// The files are opened on first use.
class clsDeviceFileNames {
public:
  clsDeviceFileNames() = default;
  ~clsDeviceFileNames();
  clsDeviceFileNames(const clsDeviceFileNames&) = delete;
  clsDeviceFileNames& operator=(const clsDeviceFileNames&) = delete;

  // The hash of the text, recorded when new; null only loads the store and gives 0.
  int64_t Hash(const wchar_t* text);
  // The recorded text, or an empty text.
  XStr FromHash(int64_t hash);
  // The recorded text in name (empty when the store has none for the hash). False when the
  // answer is not known: the store could not be read whole, so the text may be in the part
  // that was not read. With hashChecked, also whether the name is known to give the hash
  // (SyncDB::HashString): true for a record of the files checked when they were loaded,
  // false for any other, whose text was never hashed again.
  bool LookUp(int64_t hash, XStr& name, bool* hashChecked = nullptr);
  // For each hash, whether the store's text of it was checked to give it when the files
  // were loaded (LookUp's hashChecked) and is not empty and begins with no "/": such a
  // name, compared as it is, keys by the hash itself. The texts are not made.
  void NamesKeyedByHash(const int64_t* hashes, size_t count, bool* keyed);
  void Close();
  int64_t RecordCount();
  // Records of the store's files that were found damaged when they were loaded (a record
  // whose text is not there, or does not give the record's hash): they were left out,
  // the files were copied aside and the hash file rewritten without them. 0 when sound.
  int64_t DamagedRecords();
  // What a run says about that: which files, how many names, where the copies are; empty
  // when the store loaded sound. Loads the store first.
  XStr DamageNotice();

  // The form in which a destination compares names: the name itself, or, where the
  // destination's file system folds case (FAT, exFAT, NTFS, SMB shares), every character
  // in its upper-case form, as those file systems' own up-case tables compare them. The
  // mapping is Unicode's simple one and does not depend on the process's locale.
  static XStr ComparisonForm(const wchar_t* name, bool foldCase);
  // The hash two names share exactly when the destination takes them for one file.
  static int64_t ComparisonHash(const wchar_t* name, bool foldCase);

private:
  void LoadIfNeeded();
  // Leaves out the records whose text is not there or does not hash to them; with any
  // left out, copies both files aside and rewrites the hash file with the sound records.
  // Answers the records kept. (Lock held; the texts were read whole.)
  std::vector<STMetaInDB> DropDamagedRecords(std::vector<STMetaInDB> records, const std::vector<uint8_t>& fileBytes);
  // The record of the hash, or null (valid until the next name is added).
  const STMetaInDB* Find(int64_t hash) const;
  // Moves the recently added records into sorted_.
  void MergeRecent();

  std::recursive_mutex lock_;
  int hashFd_ = -1;
  // Where the next record of the hash file goes: the end of its whole records.
  int64_t hashEnd_ = -1;
  bool textOpened_ = false;
  bool textWhole_ = false;        // the texts' file was read whole
  bool addedToPartial_ = false;   // a text was added to a store not read whole
  int64_t damaged_ = 0;           // records left out as damaged (see DamagedRecords)
  bool fileChecked_ = false;      // the hash file's records were checked against their texts
  std::unordered_set<int64_t> unchecked_;  // hashes of records added since, not checked
  XStr damageNotice_;
  clsStringFile text_;
  // The records by hash: most in sorted_, the ones added last in recent_ (sorted too, and
  // short), which goes into sorted_ once it is full. Inserting each new name into the one
  // long array moved half of it every time: a first sync of many files spent more on that
  // than on claiming the names.
  std::vector<STMetaInDB> sorted_;
  std::vector<STMetaInDB> recent_;
  static constexpr size_t kRecentMax = 256;
};
