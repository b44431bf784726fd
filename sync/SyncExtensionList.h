#pragma once

#include <string>

#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"

// The lists of file extensions a sync's settings hold: "Copy1To1" (the formats copied
// unchanged), "extexcluded" (the sources never synced) and "AdditionalExt" (the companion
// files stored beside a track). Every reader of them splits them here, so that one value
// means the same to each: the window writes "extexcluded" with line breaks and the others
// with ";", and a user writes ".mp3; .flac" as readily as ".mp3;.flac". A blank left in an
// entry once made it match nothing, and "Copy1To1=.mp3; .flac" converted every FLAC.
class SyncExtensionList {
 public:
  // The entries of a value: separated by ";" or line breaks (CR, LF), blanks (spaces of
  // every width, tabs) around each trimmed, empty ones dropped (an empty entry would match every file
  // without an extension), and an entry without its leading dot ("flac") taken as the
  // extension (".flac"). A "Copy1To1" entry keeps its suffix ("m4aLOSSY" is ".m4aLOSSY").
  static XStrList Entries(const wchar_t* value);

  // Whether the setting (by name, ASCII case ignored) is one of these lists.
  static bool IsListSetting(const std::string& name);

  // Why an entry of the named list can match no file, in words ("*.mp3" is a pattern,
  // ".tar.gz" holds a second dot, "/" or a blank never ends a file's name); empty when
  // it is an extension. A "Copy1To1" entry is judged without its "LOSSLESS" or "LOSSY"
  // suffix.
  static std::string EntryFault(const std::string& setting, const XStr& entry);

  // The whole value checked as EntryFault checks each entry: the first fault, naming the
  // setting and the entry, with the form the list takes; empty when every entry is an
  // extension.
  static std::string ValueFault(const std::string& setting, const wchar_t* value);
};
