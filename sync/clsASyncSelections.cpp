// Smart selections: newest albums and tracks, random albums and tracks, chosen albums.

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "foundation/text/XStr2Number.h"
#include "sync/SyncDB.h"
#include "sync/clsASync.h"
#include "tags/STInternalTag.h"
#include "sync/clsLibraryIndexer.h"
#include "sync/clsSyncManager.h"

namespace {

using AlbumPair = std::pair<int64_t, int64_t>;  // (album value hash, album-artist value hash)

// The callers take a count of zero or less as a wish for nothing and leave dest untouched.
int64_t CountSetting(NTag& settings, const wchar_t* name) {
  return XStr2Number::Str_Int64(settings.GetTag(name).p);
}

// The columns of "Album" and "Album Artist" among the engine's metadata fields, and the
// value hash the index gives a track without an album: it stores "[no <column>]" for a
// missing tag, so that text, not 0, is what "no album" hashes to.
bool AlbumColumns(int& album, int& albumArtist, int64_t& noAlbum) {
  album = albumArtist = -1;
  noAlbum = 0;
  // Without an engine both columns stay -1 and the result is false; the callers must return on
  // false before they index Meta with them.
  if (!g_Engine) return false;
  for (int c = 0; c < static_cast<int>(g_Engine->MetaFields.Count()); ++c) {
    XStr name(g_Engine->MetaFields.GetText(c));
    XStr lower = name.Lower();
    // The first column of a name wins. Only the comparison is in lower case: the placeholder keeps
    // the column's own spelling, so a column "Album" gives the hash of "[no Album]", which would
    // not match if the lowered name were hashed.
    if (lower == L"album" && album < 0) {
      album = c;
      XStr missing(L"[no ");
      missing += name;
      missing += L"]";
      noAlbum = SyncDB::HashString(missing);
    }
    if (lower == L"album artist" && albumArtist < 0) albumArtist = c;
  }
  return album >= 0 && albumArtist >= 0;
}

// Whether a track's album value names an album: tracks without an album tag are no album
// to the album selections (they would all be taken for one).
bool IsAlbum(int64_t albumHash, int64_t noAlbum) { return albumHash != 0 && albumHash != noAlbum; }

// Newest first; equal dates in no defined order.
int clSortOnDate(const STFileInDB& a, const STFileInDB& b) {
  if (a.Modified > b.Modified) return -1;
  if (a.Modified < b.Modified) return 1;
  return 0;
}

// Copies the records found for the hashes and puts the newest first; a hash the index does not
// know drops out silently. The callers hold the file list lock around this call.
std::vector<STFileInDB> SortedByDate(clsLibraryIndexer& indexer, const std::vector<int64_t>& source) {
  std::vector<STFileInDB> records;
  for (int64_t hash : source)
    if (const STFileInDB* r = indexer.FindFile(hash)) records.push_back(*r);
  // The sort is stable, so tracks with equal dates stay in the order of source. The lambda turns
  // the three-way result into the strict "comes before" that the sort demands.
  std::stable_sort(records.begin(), records.end(),
                   [](const STFileInDB& a, const STFileInDB& b) { return clSortOnDate(a, b) < 0; });
  return records;
}

// Chooses the pair unless the album has no value, it is the pair chosen last, or chosen.
void ChooseAlbum(const AlbumPair& pair, int64_t noAlbum, std::vector<AlbumPair>& chosen) {
  if (!IsAlbum(pair.first, noAlbum)) return;
  if (!chosen.empty() && chosen.back() == pair) return;
  // The whole pair is compared, so two albums of one title by different album artists count as
  // two.
  if (std::find(chosen.begin(), chosen.end(), pair) != chosen.end()) return;
  chosen.push_back(pair);
}

// Gives an index from 0 to n - 1, for n = 5 one of 0 to 4. n must be at least 1, as n - 1 would
// wrap round at 0; the callers draw only from lists that are not empty. The lock is there because
// all threads share the one device.
size_t RandomBelow(size_t n) {
  static std::mutex lock;
  static std::random_device device;
  std::lock_guard<std::mutex> guard(lock);
  return std::uniform_int_distribution<size_t>(0, n - 1)(device);
}

}  // namespace

// Works in two passes: the first walks the tracks from the newest and collects up to n albums, the
// second adds every source track of those albums, old ones too. With n = 1 and tracks dated 30
// (album A), 20 (B) and 10 (A), A is chosen and the tracks of 30 and 10 are added.
void clsASync::GetNewAlbums(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source) {
  const int64_t n = CountSetting(settings, L"SPLNewAlbumCount");
  int album, artist;
  int64_t noAlbum;
  // AlbumColumns also fails without an engine, so g_Engine can be used from here on.
  if (source.empty() || n <= 0 || !AlbumColumns(album, artist, noAlbum)) return;
  clsLibraryIndexer& indexer = g_Engine->Indexer();
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  const std::vector<STFileInDB> records = SortedByDate(indexer, source);
  std::vector<AlbumPair> chosen;
  for (const STFileInDB& r : records) {
    if (static_cast<int64_t>(chosen.size()) >= n) break;
    ChooseAlbum({r.Meta[album][0], r.Meta[artist][0]}, noAlbum, chosen);
  }
  for (const STFileInDB& r : records) {
    const AlbumPair pair{r.Meta[album][0], r.Meta[artist][0]};
    if (IsAlbum(pair.first, noAlbum) && std::find(chosen.begin(), chosen.end(), pair) != chosen.end())
      dest.push_back(r.PathHash);
  }
}

// Counts single tracks, so those without an album take part as well. With fewer than n records all
// of them are added.
void clsASync::GetNewTracks(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source) {
  const int64_t n = CountSetting(settings, L"SPLNewTrackCount");
  if (source.empty() || n <= 0 || !g_Engine) return;
  clsLibraryIndexer& indexer = g_Engine->Indexer();
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  const std::vector<STFileInDB> records = SortedByDate(indexer, source);
  for (size_t i = 0; i < records.size() && static_cast<int64_t>(i) < n; ++i) dest.push_back(records[i].PathHash);
}

// Draws from a copy of source without putting anything back, so no position is drawn twice and an
// n beyond the size of source yields all of it in random order. The index is not asked.
void clsASync::GetRandomTracks(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source) {
  const int64_t n = CountSetting(settings, L"SPLRndTrackCount");
  if (source.empty() || n <= 0) return;
  std::vector<int64_t> candidates = source;
  int64_t taken = 0;
  while (taken != n && !candidates.empty()) {
    const size_t at = RandomBelow(candidates.size());
    dest.push_back(candidates[at]);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(at));
    ++taken;
  }
}

// Draws tracks and takes the album of each, so an album's chance grows with its tracks: of two
// albums with 9 and 1 tracks, the first draw hits the larger one 9 times in 10.
void clsASync::GetRandomAlbums(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source) {
  const int64_t n = CountSetting(settings, L"SPLRndAlbumCount");
  int album, artist;
  int64_t noAlbum;
  if (source.empty() || n <= 0 || !AlbumColumns(album, artist, noAlbum)) return;
  std::vector<int64_t> candidates = source;
  clsLibraryIndexer& indexer = g_Engine->Indexer();
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  std::vector<AlbumPair> chosen;
  // Each round removes a candidate even if it adds no album, so the loop ends when source holds
  // fewer than n albums.
  while (static_cast<int64_t>(chosen.size()) < n && !candidates.empty()) {
    const size_t at = RandomBelow(candidates.size());
    const int64_t hash = candidates[at];
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(at));
    if (const STFileInDB* r = indexer.FindFile(hash))
      ChooseAlbum({r->Meta[album][0], r->Meta[artist][0]}, noAlbum, chosen);
  }
  // Goes through source again, not the shrunken candidates, to get the albums complete and in the
  // order of source.
  for (int64_t hash : source) {
    const STFileInDB* r = indexer.FindFile(hash);
    if (!r) continue;
    const AlbumPair pair{r->Meta[album][0], r->Meta[artist][0]};
    if (IsAlbum(pair.first, noAlbum) && std::find(chosen.begin(), chosen.end(), pair) != chosen.end())
      dest.push_back(hash);
  }
}

// Selects the tracks whose album key is in the stored list. Without the setting the list is empty
// and nothing is added.
void clsASync::GetChosenAlbums(std::vector<int64_t>& dest, NTag& settings, const std::vector<int64_t>& source) {
  int album, artist;
  int64_t noAlbum;
  if (source.empty() || !AlbumColumns(album, artist, noAlbum)) return;
  std::set<int64_t> keys;
  if (STInternalTag* item = settings.FindTag(L"AlbumHashChoosen")) {
    const uint8_t* data = item->Data.data;
    const uint64_t size = data ? item->Data.used : 0;
    // Each key takes 8 bytes, and a shorter rest at the end is ignored: 20 bytes give two keys.
    for (uint64_t at = 0; at + 8 <= size; at += 8) {
      uint64_t v = 0;
      // The lowest byte is stored first, so the bytes 2, 1 and six zeros give 1 * 256 + 2 = 258
      // whatever the byte order of the machine.
      for (int i = 7; i >= 0; --i) v = (v << 8) | data[at + static_cast<uint64_t>(i)];
      keys.insert(static_cast<int64_t>(v));
    }
  }
  clsLibraryIndexer& indexer = g_Engine->Indexer();
  std::lock_guard<std::recursive_mutex> guard(indexer.FileListLock());
  for (int64_t hash : source) {
    const STFileInDB* r = indexer.FindFile(hash);
    if (!r) continue;
    // The key is the sum of both hashes. It is added unsigned because it may wrap past 64 bits,
    // which is undefined for signed numbers.
    const int64_t key = static_cast<int64_t>(static_cast<uint64_t>(r->Meta[artist][0]) +
                                             static_cast<uint64_t>(r->Meta[album][0]));
    if (keys.count(key)) dest.push_back(hash);
  }
}
