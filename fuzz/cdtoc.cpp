// The CD table of contents in its binary record and its "+"-separated hex text form.
// The first input byte picks the mode, the rest is the record or the text:
//  - a binary record (missing bytes zero) is written as text, with and without data
//    tracks; that text must parse, and text, parse and text again settles on the same
//    text. A well-formed record (tracks numbered from 1 in order, then the lead-out)
//    gives back its tracks, data flags and addresses, and its text exactly;
//  - a text is parsed; what parses is written and parsed again and must settle;
//  - minutes, seconds and frames go to a block address and back.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "tags/cdtoc/CDTOC.h"
#include "foundation/text/XStr.h"

namespace {

XStr Text(const STCDTOC& toc, bool includeData) {
  XStr text;
  CDTOC::ToText(text, toc, includeData);
  return text;
}

bool SameText(const XStr& a, const XStr& b) { return XStr::CompareStatic(a.p, b.p) == 0; }

// The record's length field matches its entries: 2 bytes of track numbers, 8 a entry.
void CheckParsed(const STCDTOC& toc) {
  const uint16_t length = CDTOC::GetLength(toc);
  FUZZ_CHECK(length >= 2 && (length - 2) % 8 == 0);
  const int entries = (length - 2) / 8;
  FUZZ_CHECK(entries <= CDTOC::kMaxEntries);
  FUZZ_CHECK(toc.LastTrack <= CDTOC::kMaxTrack);
  // Whatever parses ends in its lead-out: without it the last track has no length.
  if (entries > 0) FUZZ_CHECK(toc.Entries[entries - 1].Track == kCDTOCLeadOut);
  // A table without tracks counts none.
  if (toc.LastTrack == 0) FUZZ_CHECK(CDTOC::CountAudioTracks(toc) == 0);
}

// Text, parse, text: the text parses, and a second round gives the same text.
void CheckSettles(const XStr& text, bool includeData) {
  STCDTOC parsed;
  FUZZ_CHECK(CDTOC::FromText(text.p, parsed));
  CheckParsed(parsed);
  const XStr again = Text(parsed, includeData);
  STCDTOC reparsed;
  FUZZ_CHECK(CDTOC::FromText(again.p, reparsed));
  FUZZ_CHECK(SameText(Text(reparsed, includeData), again));
}

// Tracks 1..last in entries 0..last-1, the lead-out behind them, and data tracks only
// where a disc can have them: the first track (mixed mode) or the last (CD Extra).
bool WellFormed(const STCDTOC& toc) {
  const int last = toc.LastTrack;
  if (toc.FirstTrack != 1 || last < 1 || last > CDTOC::kMaxTrack) return false;
  for (int i = 0; i < last; ++i) {
    const STCDTOCEntry& entry = toc.Entries[i];
    if (entry.Track != i + 1) return false;
    if (CDTOC::IsDataTrack(entry) && i != 0 && i != last - 1) return false;
  }
  if (last >= 2 && CDTOC::IsDataTrack(toc.Entries[0]) && CDTOC::IsDataTrack(toc.Entries[last - 1])) return false;
  if (last == 1 && CDTOC::IsDataTrack(toc.Entries[0])) return false;
  return toc.Entries[last].Track == kCDTOCLeadOut && !CDTOC::IsDataTrack(toc.Entries[last]);
}

void FuzzBinary(const uint8_t* bytes, size_t size) {
  STCDTOC toc;
  std::memset(&toc, 0, sizeof toc);
  std::memcpy(&toc, bytes, size < sizeof toc ? size : sizeof toc);

  (void)CDTOC::CountAudioTracks(toc);
  (void)CDTOC::IsEnhancedCD(toc);
  STCDTOC copy;
  CDTOC::Copy(copy, toc);
  FUZZ_CHECK(copy.FirstTrack <= copy.LastTrack && copy.LastTrack <= CDTOC::kMaxTrack);
  FUZZ_CHECK(CDTOC::Equals(copy, copy));

  for (const bool includeData : {true, false}) {
    const XStr text = Text(toc, includeData);
    CheckSettles(text, includeData);
    if (!WellFormed(toc)) continue;
    STCDTOC parsed;
    FUZZ_CHECK(CDTOC::FromText(text.p, parsed));
    FUZZ_CHECK(SameText(Text(parsed, includeData), text));
    if (!includeData) continue;
    // With its data tracks, a well-formed table comes back entry by entry.
    FUZZ_CHECK(parsed.FirstTrack == toc.FirstTrack && parsed.LastTrack == toc.LastTrack);
    for (int i = 0; i <= toc.LastTrack; ++i) {
      FUZZ_CHECK(parsed.Entries[i].Track == toc.Entries[i].Track);
      FUZZ_CHECK(CDTOC::IsDataTrack(parsed.Entries[i]) == CDTOC::IsDataTrack(toc.Entries[i]));
      FUZZ_CHECK(CDTOC::GetAddress(parsed.Entries[i]) == CDTOC::GetAddress(toc.Entries[i]));
    }
  }
}

void FuzzText(const uint8_t* bytes, size_t size) {
  // Bytes as characters: the text form is ASCII, and anything else must be handled.
  std::wstring wide(bytes, bytes + size);
  for (wchar_t& c : wide)
    if (c == 0) c = L'+';
  STCDTOC toc;
  if (!CDTOC::FromText(wide.c_str(), toc)) {
    // A refused text leaves the empty table.
    FUZZ_CHECK(CDTOC::GetLength(toc) == 2 && toc.FirstTrack == 0 && toc.LastTrack == 0);
    return;
  }
  CheckParsed(toc);
  for (const bool includeData : {true, false}) CheckSettles(Text(toc, includeData), includeData);
}

void FuzzMSF(const uint8_t* bytes, size_t size) {
  uint8_t b[8] = {};
  std::memcpy(b, bytes, size < sizeof b ? size : sizeof b);
  const uint32_t minutes = b[0] | (b[1] << 8);
  const uint32_t seconds = b[2] % 60;
  const uint32_t frames = b[3] % CDTOC::kBlocksPerSecond;
  const int32_t lba = CDTOC::MSFToLBA(minutes, seconds, frames);
  uint32_t m = 0, s = 0, f = 0;
  CDTOC::LBAToMSF(lba, m, s, f);
  FUZZ_CHECK(m == minutes && s == seconds && f == frames);
  FUZZ_CHECK(CDTOC::MSFToMs(minutes, seconds, frames) == CDTOC::FramesToMs(static_cast<uint64_t>(lba) + 150));

  const int32_t any = static_cast<int32_t>(b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24));
  CDTOC::LBAToMSF(any, m, s, f);
  FUZZ_CHECK(s < 60 && f < CDTOC::kBlocksPerSecond);
  if (any >= -static_cast<int32_t>(CDTOC::kLeadInBlocks) && any < INT32_MAX - 150) {
    FUZZ_CHECK(CDTOC::MSFToLBA(m, s, f) == any);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallAllocationCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AllocationCap cap(size);
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      FuzzBinary(data + 1, size - 1);
      break;
    case 1:
      FuzzText(data + 1, size - 1);
      break;
    case 2:
      FuzzMSF(data + 1, size - 1);
      break;
  }
  return 0;
}
