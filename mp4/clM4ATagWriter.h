#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/STNStdReport.h"

class NTag;
class XMemBuffer;
class clM4AAtomList;

// Builds the user data of an M4A file from an NTag (the item list in a "meta" box, then the
// other user-data children as they were) and writes it into the file through the MP4
// library's movie-box writers.
class clM4ATagWriter {
public:
  // Name spaces ("mean") of freeform items by item name, other than iTunes' own.
  using FreeformMeanMap = std::map<std::wstring, std::string>;
  // A picture larger than this is not written: the file's readers take such an item for
  // damage.
  static constexpr uint64_t kLargestPicture = 16777216;

  // The item list's content (without the "ilst" header) appended to out; the kept items
  // of the old list (keep may be null) come last, unchanged. A tag named in means is
  // written as a freeform item of that name space. False when out cannot grow.
  static bool BuildIlst(const clM4AAtomList* keep, const NTag& tags, XMemBuffer& out, int multiMode,
                        const FreeformMeanMap* means = nullptr);
  // The whole "udta" box, header included, into out (replaced).
  static bool BuildUdta(const NTag& tags, XMemBuffer& out, const XMemBuffer& others, const clM4AAtomList* keep,
                        int multiMode, const FreeformMeanMap* means = nullptr);
  // Every child of a udta payload but "meta" and "free", each with a fresh 32-bit header.
  static bool CopyOtherUdtaAtoms(const void* udta, uint64_t length, XMemBuffer& out);
  // Room for n more bytes at out.used: grows to n + size + size / 2 + 32768 when needed.
  static bool EnsureSpace(XMemBuffer& out, uint64_t n);

  // The tag set to write when tags are set on a file that holds fileTags: the new values
  // replace the file's, and its other items stay. An M4A file keeps no picture types: its
  // first picture is the front cover, and a new front cover (or one without a type)
  // replaces it; any other new picture is added, unless the file holds the same bytes
  // already.
  static void MergeTags(NTag& fileTags, const NTag& tags);

  // Stores tags as the file's complete tag set; dropUnknown also drops the items this
  // system does not map (used when all tags are removed). True on success; every failure
  // is reported as an error line and answered false.
  static bool WriteTags(const NTag& tags, const wchar_t* path, bool dropUnknown, const STNStdReport& report);
};
