#include "tags/cdtoc/CDTOC.h"

#include <cstring>

#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"
#include "foundation/containers/XStrList.h"

namespace {

// Text items hold addresses that include the lead-in.
XStr AddressItem(uint32_t address) { return XStr2Number::NumToHexStr(static_cast<uint32_t>(address + CDTOC::kLeadInBlocks)); }

}  // namespace

uint16_t CDTOC::GetLength(const STCDTOC& toc) {
  return static_cast<uint16_t>((toc.Length[0] << 8) | toc.Length[1]);
}

void CDTOC::SetLength(STCDTOC& toc, uint16_t length) {
  toc.Length[0] = static_cast<uint8_t>(length >> 8);
  toc.Length[1] = static_cast<uint8_t>(length);
}

uint32_t CDTOC::GetAddress(const STCDTOCEntry& entry) {
  return (static_cast<uint32_t>(entry.Address[0]) << 24) | (static_cast<uint32_t>(entry.Address[1]) << 16) |
         (static_cast<uint32_t>(entry.Address[2]) << 8) | entry.Address[3];
}

void CDTOC::SetAddress(STCDTOCEntry& entry, uint32_t address) {
  entry.Address[0] = static_cast<uint8_t>(address >> 24);
  entry.Address[1] = static_cast<uint8_t>(address >> 16);
  entry.Address[2] = static_cast<uint8_t>(address >> 8);
  entry.Address[3] = static_cast<uint8_t>(address);
}

const STCDTOCEntry& CDTOC::EntryAt(const STCDTOC& toc, int index) {
  if (index < 0) index = 0;
  if (index >= kMaxEntries) index = kMaxEntries - 1;
  return toc.Entries[index];
}

void CDTOC::Copy(STCDTOC& destination, const STCDTOC& source) {
  if (&destination != &source) std::memcpy(&destination, &source, sizeof(STCDTOC));
  if (destination.LastTrack > kMaxTrack) destination.LastTrack = kMaxTrack;
  if (destination.FirstTrack > kMaxTrack) destination.FirstTrack = kMaxTrack;
  if (destination.FirstTrack > destination.LastTrack) destination.FirstTrack = destination.LastTrack;
}

int CDTOC::LastTrackEntry(const STCDTOC& toc, uint8_t lastTrack) {
  for (int i = 0; i < kMaxEntries; ++i) {
    if (toc.Entries[i].Track == lastTrack) return i;
  }
  return kMaxEntries - 1;
}

int CDTOC::CountAudioTracks(const STCDTOC& toc) {
  const uint8_t first = toc.FirstTrack;
  const uint8_t last = toc.LastTrack;
  const int end = LastTrackEntry(toc, last);
  int count = 0;
  for (int i = 0; i <= end; ++i) {
    const STCDTOCEntry& entry = toc.Entries[i];
    // Tracks are numbered from 1: the zeroed entries of an empty table (first and last
    // track 0) are no audio track.
    if (entry.Track >= 1 && entry.Track >= first && entry.Track <= last && !IsDataTrack(entry)) ++count;
  }
  return count;
}

bool CDTOC::IsEnhancedCD(const STCDTOC& toc) {
  const uint8_t first = toc.FirstTrack;
  const uint8_t last = toc.LastTrack;
  if (first >= last) return false;
  for (int i = 0; i < kMaxEntries; ++i) {
    const STCDTOCEntry& entry = toc.Entries[i];
    if (entry.Track == last) return IsDataTrack(entry);
    if (entry.Track >= first && entry.Track < last && IsDataTrack(entry)) return false;
  }
  return false;
}

bool CDTOC::Equals(const STCDTOC& a, const STCDTOC& b) {
  if (a.FirstTrack != b.FirstTrack || a.LastTrack != b.LastTrack) return false;
  // Up to and including the lead-out that follows the last track.
  int end = LastTrackEntry(a, a.LastTrack) + 1;
  if (end >= kMaxEntries) end = kMaxEntries - 1;
  return std::memcmp(a.Entries, b.Entries, sizeof(STCDTOCEntry) * static_cast<size_t>(end + 1)) == 0;
}

void CDTOC::ToText(XStr& text, const STCDTOC& source, bool includeData) {
  STCDTOC toc;
  Copy(toc, source);
  text = L"";
  if (toc.LastTrack == 0) {
    // A table with no track but its lead-out (read from a text such as "0+EAF6") still
    // knows where the disc ends: keep that through the round trip.
    if (GetLength(toc) >= 10 && toc.Entries[0].Track == kCDTOCLeadOut)
      text = XStr(L"0+") + AddressItem(GetAddress(toc.Entries[0]));
    return;
  }

  const uint8_t first = toc.FirstTrack;
  const uint8_t last = toc.LastTrack;
  const bool enhanced = IsEnhancedCD(toc);

  text = XStr2Number::NumToHexStr(static_cast<uint64_t>(CountAudioTracks(toc)));
  XStr dataFirstSuffix;
  bool listed = false;
  for (int i = 0; i < kMaxEntries - 1; ++i) {
    const STCDTOCEntry& entry = toc.Entries[i];
    const uint32_t address = GetAddress(entry);
    const bool dataFirst = entry.Track == first && IsDataTrack(entry);
    // Without data tracks, a data track ahead of every listed item is left out as well:
    // listed first, it would read back as the data first track, which the next round
    // leaves out, so the text would lose an item on every round.
    if (dataFirst || (!includeData && !listed && IsDataTrack(entry))) {
      // The data first track of a mixed-mode disc goes last, marked "X", so that the
      // audio items keep the layout every CDTOC reader expects.
      if (dataFirst && includeData) {
        dataFirstSuffix = L"+X";
        dataFirstSuffix += AddressItem(address);
      }
      if (entry.Track == last) {
        // A disc without an audio item still ends somewhere: the entry behind its last
        // track stands for the lead-out, as it does behind an audio track.
        text += L"+";
        text += AddressItem(GetAddress(EntryAt(toc, i + 1)));
        break;
      }
      continue;
    }
    listed = true;
    text += L"+";
    text += AddressItem(address);
    if (entry.Track == last) {
      // Without data tracks, the data track of an enhanced disc is where its audio
      // session ends: its start stands in as the lead-out. Dropping both would leave a
      // text whose last audio track reads back as the lead-out.
      if (!(enhanced && !includeData)) {
        text += L"+";
        text += AddressItem(GetAddress(EntryAt(toc, i + 1)));
      }
      break;
    }
  }
  text += dataFirstSuffix;
}

bool CDTOC::FromText(const wchar_t* text, STCDTOC& toc) {
  std::memset(&toc, 0, sizeof(STCDTOC));
  SetLength(toc, 2);

  XStrList items;
  items.Split(text, L"+");
  if (items.Count() == 0) return true;

  const uint32_t audioCount = XStr2Number::HexStr_DWORD(items.GetText(0));
  items.Delete(0);

  int next = 0;
  uint16_t length = 2;
  bool dataFirst = false;
  uint32_t dataFirstAddress = 0;
  if (items.Count() > 0) {
    const wchar_t* lastItem = items.GetText(items.Count() - 1);
    if (lastItem[0] == L'X') {
      dataFirst = true;
      dataFirstAddress = XStr2Number::HexStr_DWORD(lastItem + 1) - kLeadInBlocks;
      items.Delete(items.Count() - 1);
      next = 1;
    }
  }
  // A data first track with no item behind it has no lead-out to end the disc.
  if (dataFirst && items.Count() == 0) return false;

  // A text that does not fit the table would lose its lead-out, and with it the length
  // of the last track: refuse it whole rather than keep a table that lies.
  if (next + items.Count() > kMaxEntries) return false;

  if (dataFirst) {
    STCDTOCEntry& entry = toc.Entries[0];
    entry.Track = 1;
    entry.Control = kCDTOCDataTrack;
    SetAddress(entry, dataFirstAddress);
    length = 10;
  }

  const int64_t count = items.Count();
  int tracks = next;
  for (int64_t i = 0; i < count; ++i) {
    const bool final = i == count - 1;
    STCDTOCEntry& entry = toc.Entries[next];
    const uint32_t value = XStr2Number::HexStr_DWORD(items.GetText(i));
    // Items past the audio count are the data tracks of an enhanced disc; the same
    // lead-in offset as for audio keeps FromText the inverse of ToText.
    entry.Control = (static_cast<uint64_t>(i) < audioCount || final) ? 0 : kCDTOCDataTrack;
    SetAddress(entry, value - kLeadInBlocks);
    if (final) {
      entry.Track = kCDTOCLeadOut;
    } else {
      entry.Track = static_cast<uint8_t>(next + 1);
      ++tracks;
    }
    length = static_cast<uint16_t>(length + 8);
    ++next;
  }

  if (next > 0) toc.FirstTrack = 1;
  toc.LastTrack = static_cast<uint8_t>(tracks);
  SetLength(toc, length);
  return true;
}

int32_t CDTOC::MSFToLBA(uint32_t minutes, uint32_t seconds, uint32_t frames) {
  const int64_t total = (static_cast<int64_t>(minutes) * 60 + seconds) * kBlocksPerSecond + frames;
  return static_cast<int32_t>(total - kLeadInBlocks);
}

void CDTOC::LBAToMSF(int32_t lba, uint32_t& minutes, uint32_t& seconds, uint32_t& frames) {
  int64_t total = static_cast<int64_t>(lba) + kLeadInBlocks;
  if (total < 0) total = 0;
  minutes = static_cast<uint32_t>(total / (60 * kBlocksPerSecond));
  seconds = static_cast<uint32_t>((total / kBlocksPerSecond) % 60);
  frames = static_cast<uint32_t>(total % kBlocksPerSecond);
}

uint64_t CDTOC::MSFToMs(uint32_t minutes, uint32_t seconds, uint32_t frames) {
  return FramesToMs((static_cast<uint64_t>(minutes) * 60 + seconds) * kBlocksPerSecond + frames);
}
