#pragma once

#include "engine/ModuleRecords.h"
#include "foundation/text/XStr.h"

class XStrList;
class clkVDSP;
class clkVEncoder;

// An encoder record with the display name the registry keeps beside it.
struct STEncoderEntry {
  const wchar_t* Name;
  const STEncoderModule* Module;
};

// The three tables of built-in modules, each in registry order and ended by a null
// entry (a null record, or an entry with a null Name). The order decides which module
// a file extension finds.
struct STModuleTables {
  const STDecoderModule* const* Decoders;
  const STEncoderEntry* Encoders;
  const STDSPModule* const* DSPs;
};

// The built-in decoders, encoders and DSP effects, found by extension, stream type or
// display name. The tables are not compiled in here: the program installs its table of
// built-in modules at start-up, so that module libraries above the engine can use the
// registry without a link cycle.
class ModuleRegistry {
public:
  // Points the registry at tables with static lifetime, before any lookup and before
  // any thread starts; returns the tables installed before. Null table pointers count
  // as empty tables.
  static STModuleTables Install(const STModuleTables& tables);

  static int DecoderCount();
  // Null when the index is out of range.
  static const STDecoderModule* DecoderAt(int index);
  static int EncoderCount();
  static const STEncoderModule* EncoderAt(int index);
  // Null when the index is out of range.
  static const wchar_t* EncoderNameAt(int index);
  static int DSPCount();
  static const STDSPModule* DSPAt(int index);

  // By display name, exact and case-sensitive ("flac" does not find "FLAC"); null when
  // none.
  static const STDecoderModule* FindDecoder(const wchar_t* name);
  static const STEncoderModule* FindEncoder(const wchar_t* name);
  static const STDSPModule* FindDSP(const wchar_t* name);
  static bool HasEncoder(const wchar_t* name);

  // Loads the named module into the handle (destroying its live instance) and creates
  // an instance; true when one exists afterwards.
  static bool LoadEncoder(const wchar_t* name, clkVEncoder& encoder, const STNStdReport& report);
  static bool LoadDSP(const wchar_t* name, clkVDSP& effect, const STNStdReport& report);

  // What the modules say of their formats (STFormatDescription). FindFormat: the format
  // a decoder describes under that name, exact and case-sensitive; null when none does.
  // EncoderFormat: the format the named encoder writes; null for an unknown encoder or
  // one that describes none.
  static const STFormatDescription* FindFormat(const wchar_t* name);
  static const STFormatDescription* EncoderFormat(const wchar_t* name);
  // True for a described format whose audio can be lossless.
  static bool IsLossless(const STFormatDescription* format);
  // True when a format the decoders describe, other than the given one, lists the
  // extension too (case ignored): ".m4a" is Apple Lossless or AAC.
  static bool IsExtensionShared(const STFormatDescription& format, const wchar_t* extension);

  // The output extension the named encoder reports (with its dot), asked of a short-lived
  // silent instance; the empty text for an unknown encoder or one that answers nothing.
  static XStr GetEncoderExtension(const wchar_t* name);

  // The list cleared and filled with every display name, sorted by code point with
  // case significant.
  static void ListDecoders(XStrList& list);
  static void ListEncoders(XStrList& list);
  static void ListDSPs(XStrList& list);

  // The folder of the converter program whose module data (the command-line encoders'
  // definitions, the tool folder) the modules of this process read: by default this
  // executable's own folder; a process that runs another program as its converter (the
  // sync engine started by a tool of its own) names that program's folder, so that what
  // the process asks of a module (an encoder's output extension) is what the converter
  // will do. An empty folder goes back to the executable's.
  static void SetProgramFolder(const XStr& folder);
  static XStr ProgramFolder();

  // Where an outside command-line tool is: "lib/orbisync/bin/<tool>" in the folder above
  // the program folder (ProgramFolder) when an executable file is there, else the first executable
  // of that name on $PATH, else the first path (so that a failure names where the tool
  // was expected).
  static XStr GetBinFolder(const wchar_t* toolName);

  // The file types the decoders offer for opening: each decoder's "Decodes" list, without
  // the entries marked ".IGNORE". Any output may be null. extensions and descriptions
  // are parallel lists in registry order. filterLines holds, when withAllFiles, first
  // "All Audio Files\r*.a;*.b;...", then per description (sorted ignoring ASCII case)
  // "Description  (*.a; *.b)\r*.a;*.b": the shown text, a CR, the pattern list.
  static void BuildOpenFileFilter(bool withAllFiles, XStrList* extensions, XStrList* descriptions,
                                  XStrList* filterLines);

  // A module lists a handful of extensions; a "Decodes" walk this long means a module
  // that never says "no more", and lookups end there.
  static constexpr int MaxListedExtensions = 4096;

  // The tags that have a sort form, and their sort tags.
  static constexpr int SortTagCount = 7;
  // Null when the index is out of range.
  static const wchar_t* TagNameAt(int index);
  static const wchar_t* SortTagNameAt(int index);
};

// True for the tags of which a file keeps only one value ("title", "album", "year",
// any "...lyrics..." tag, ...), ASCII case ignored. The tag writers of every format use
// it to drop further values of such tags.
bool TagFieldIsSingleValue(const wchar_t* tagName);
