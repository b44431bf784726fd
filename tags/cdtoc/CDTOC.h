#pragma once

#include <cstdint>

class XStr;

#pragma pack(push, 1)

// One entry of an audio CD's table of contents, as a drive's READ TOC answers it.
struct STCDTOCEntry {
  uint8_t Reserved1;
  // Control flags in the low four bits (kCDTOCDataTrack marks a data track), the
  // address type in the high four (written 0).
  uint8_t Control;
  // 1..99, or kCDTOCLeadOut for the entry after the last track.
  uint8_t Track;
  uint8_t Reserved2;
  // Logical block number, big-endian, 75 blocks a second, counted without the
  // two-second lead-in.
  uint8_t Address[4];
};

// The binary table of contents: the data of the hidden tag item "_cdtoc", where only
// the used part (4 + 8 x entries bytes) is stored. Multi-byte fields are big-endian.
struct STCDTOC {
  // Bytes in use after this field: 2 + 8 x number of entries.
  uint8_t Length[2];
  uint8_t FirstTrack;
  uint8_t LastTrack;
  STCDTOCEntry Entries[100];
};

#pragma pack(pop)

static_assert(sizeof(STCDTOCEntry) == 8);
static_assert(sizeof(STCDTOC) == 804);

constexpr uint8_t kCDTOCDataTrack = 0x04;
constexpr uint8_t kCDTOCLeadOut = 0xAA;

// Operations over the binary table of contents of an audio CD and its text form, the
// "+"-separated upper-case hex addresses of the "CDTOC" Vorbis comment and of the RIFF
// ITOC item ("3+96+4EB6+A0BE+EAF6": track count, each track's start, the lead-out).
class CDTOC {
 public:
  // The two-second lead-in that text addresses and MSF positions include.
  static constexpr uint32_t kLeadInBlocks = 150;
  static constexpr uint32_t kBlocksPerSecond = 75;
  static constexpr int kMaxEntries = 100;
  static constexpr int kMaxTrack = 99;

  // Copies the whole record; the last track number is limited to 99, the first to 99
  // and to the last.
  static void Copy(STCDTOC& destination, const STCDTOC& source);

  // Audio tracks from the first to the one before the last, and a data track last (a
  // CD Extra disc).
  static bool IsEnhancedCD(const STCDTOC& toc);

  // The text form. includeData lists a data first track as a trailing "X" item and the
  // data track of an enhanced disc; without it the text holds the audio tracks only.
  // A table without tracks (last track 0) gives the empty text, or "0+" and the lead-out
  // when its first entry is one.
  static void ToText(XStr& text, const STCDTOC& toc, bool includeData);

  // Parses the text form into toc. An empty text gives an empty table (length 2, tracks
  // 0 and 0). False, with that empty table, when the text holds more addresses than a
  // table has entries, or a data first track ("X" item) without a lead-out.
  static bool FromText(const wchar_t* text, STCDTOC& toc);

  // --- entry and address helpers ---
  static uint16_t GetLength(const STCDTOC& toc);
  static void SetLength(STCDTOC& toc, uint16_t length);
  static uint32_t GetAddress(const STCDTOCEntry& entry);
  static void SetAddress(STCDTOCEntry& entry, uint32_t address);
  static bool IsDataTrack(const STCDTOCEntry& entry) { return (entry.Control & kCDTOCDataTrack) != 0; }
  // Entries 0..99; an index above 99 reads entry 99, a negative one entry 0.
  static const STCDTOCEntry& EntryAt(const STCDTOC& toc, int index);

  // Audio tracks from the first to the last track number.
  static int CountAudioTracks(const STCDTOC& toc);
  static bool HasAudioTrack(const STCDTOC& toc) { return CountAudioTracks(toc) > 0; }
  // Same first and last track and the same entries up to the lead-out.
  static bool Equals(const STCDTOC& a, const STCDTOC& b);

  // Minutes, seconds and frames (75 a second) of a disc position, which include the
  // lead-in, to a logical block number and back.
  static int32_t MSFToLBA(uint32_t minutes, uint32_t seconds, uint32_t frames);
  static void LBAToMSF(int32_t lba, uint32_t& minutes, uint32_t& seconds, uint32_t& frames);
  static uint64_t FramesToMs(uint64_t frames) { return frames * 1000 / kBlocksPerSecond; }
  static uint64_t MSFToMs(uint32_t minutes, uint32_t seconds, uint32_t frames);

 private:
  // Index of the entry holding the last track (the scan end), or kMaxEntries - 1 when no
  // entry holds it.
  static int LastTrackEntry(const STCDTOC& toc, uint8_t lastTrack);
};
