#pragma once
// clDSP_IDTagProcessing: the "ID Tag Processing" effect. It never changes audio: it
// rewrites the tags a conversion writes into its output (word replacement, multiple
// artists, year, track and disc clean-up, mappings, deletions, letter case, rules,
// additions), imports, shrinks and exports album art, hands the tags to the user's tag
// script, and can store a CRC-32 and an MD5 of the audio as tag items.
//
// The sync engine also calls BeginConversion alone, with empty file names, to rewrite a
// job's tags; the art import and export then do nothing.

#include <cstdint>

#include "dsp/clDSPEffect.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/text/XMD5.h"
#include "foundation/text/XStr.h"

class NTag;
class XStrList;
class XListElementValue;

class clDSP_IDTagProcessing : public clDSPEffect {
public:
  // Limits of the size step when the settings give none.
  static constexpr uint32_t kDefaultMaxArtPixels = 10000000;
  static constexpr uint64_t kDefaultMaxArtKB = 10000000;

  explicit clDSP_IDTagProcessing(const STNStdReport& report) : clDSPEffect(report, true) {}

  int BeginConversion(STEncoderBegin* begin, const wchar_t* settings);
  int EndConversion(STEncoderBegin* begin);
  int PassAudioBlock(STAudioBlock* block);

  // Every step of the settings text over the tags, in their fixed order. The file names
  // may be empty: the art import needs the source, the export the output.
  void ProcessTags(NTag& tags, const wchar_t* settings, const XStr& inFile, const XStr& outFile);

  // --- the tag rules ---
  // Everything but the 18 separators (space - ' / \ ( ) ~ < > { } _ & . @ # and CR).
  static bool IsWordCharacter(wchar_t c);
  static void ReplaceWords(NTag& tags, const XStr& pairs);
  static void MultipleArtistsToTitle(NTag& tags);
  static void MultipleArtistsFromTitle(NTag& tags);
  static void JoinMultipleValues(NTag& tags);
  static void SplitMultipleValues(NTag& tags);
  static void YearOnly(NTag& tags);
  static void NumberOnly(NTag& tags, const wchar_t* field, const wchar_t* putName);
  static void ApplyMappings(NTag& tags, const XListElementValue& settings);
  static void ApplySingleDeletions(NTag& tags, const XListElementValue& settings);
  static void ApplyKeepOnlyDeletions(NTag& tags, const XListElementValue& settings);
  static XStr ChangeCase(const XStr& value, int mode);
  static void ApplyCase(NTag& tags, int mode);
  static void RunRuleScript(NTag& tags, const XStr& script);
  static void ApplyAdditions(NTag& tags, const XListElementValue& settings);

  // --- album art ---
  // The import reads only a picture file inside the source's folder; false when nothing
  // was imported (the reason goes to the information lines).
  bool ImportAlbumArt(NTag& tags, const XStr& pattern, const XStr& inFile);
  static void ConvertArtToJpeg(NTag& tags);
  // Pictures above either limit are made smaller. One that cannot be decoded stays as it
  // is; a line saying so for each goes to warnings when given.
  static void LimitAlbumArt(NTag& tags, uint32_t maxPixels, uint64_t maxBytes, XStrList* warnings = nullptr);
  // The first picture as a file beside (or below) the output; false when none was written.
  bool ExportAlbumArt(NTag& tags, const XStr& pattern, const XStr& outFile);
  // Decodes the buffer as sourceType and encodes it as targetType (quality 99); false
  // and the buffer unchanged when that fails.
  static bool RecompressAlbumArt(XMemBuffer& buffer, uint32_t sourceType, uint32_t targetType);

private:
  // Replaces the record's tags with buffer's blob, or clears them when the tags are empty.
  static void HandBack(STEncoderBegin* begin, const NTag& tags, XMemBuffer& buffer, bool clearWhenEmpty);

  XStr CRCItemName;
  XStr MD5ItemName;
  uint32_t CRCRegister = 0xFFFFFFFFu;
  XMD5 MD5State;
  XMemBuffer BeginTags;
  XMemBuffer EndTags;
};

extern const STDSPModule kDSPModule_IDTagProcessing;
