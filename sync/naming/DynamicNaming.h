#pragma once

#include "foundation/text/XStr.h"

class NTag;
class XStrList;
struct XSystemTime;

// The naming-template language: a template is plain text with tokens ("[artist]") that
// stand for items of a tag collection, tag forms ("[tag]name[]", "[multitag]name[]",
// "[tags]name,delimiter[]") and actions ("[IF]...[]", "[GROUP]...[]") that compute text
// from their arguments. Expansion turns a template into text, as a rule a relative
// output path; it never fails and keeps no state, so it may run on several threads as
// long as nobody changes the collection meanwhile.
class DynamicNaming {
 public:
  // The expanded text. extraNames (may be null) are further tokens, brackets included
  // and in lower case ("[outfile]"), each standing for the item of the same name. With
  // slashesToDash, "/" and "\" inside tag values become "-" so that a value cannot add
  // a folder level (the source-path items and the extra tokens keep theirs).
  static XStr Expand(const XStr& templateText, const NTag& tags, const XStrList* extraNames,
                     bool slashesToDash);

  // Expansion for a relative path that is going to be joined below a destination
  // folder: tag values never add a folder level, and every component of the result is
  // cleaned into a valid file name (no "..", no control characters, no empty parts),
  // so the path always stays inside the destination. Leading "/" are dropped.
  static XStr ExpandPath(const XStr& templateText, const NTag& tags, const XStrList* extraNames);

  // Cleans every "/"-separated component of a relative path with the file layer's
  // safe-name rules; what ExpandPath applies after expanding.
  static XStr MakeSafeRelativePath(const XStr& path);
  // Whether MakeSafeRelativePath gives the path back as it is, told without cleaning it:
  // every component is present (no leading, trailing or doubled "/") and already a safe
  // name, which "." and ".." are not. The empty path is.
  static bool IsSafeRelativePath(const wchar_t* path);

  // True when the template needs the source's tags or audio properties.
  static bool NeedsMetaFromFiles(const XStr& templateText);

  // Appends "date", "time", "day_of_week" and "now_year" for the current local time.
  static void AddNowValues(NTag& tags);
  // Appends "source_date" as "year,month,day,hour,minute,second,milliseconds".
  static void AddSourceDate(NTag& tags, const XSystemTime& when);
  // AddNowValues, then the creation time of sourcePath as "source_date" unless the
  // path is empty or "-" or its creation time cannot be read.
  static void AddDateValues(NTag& tags, const XStr& sourcePath);
  static void AddDateValuesForTime(NTag& tags, const XSystemTime& when);

  // The template as text with colour markers: tokens as blue labels, action names and
  // "[]" in green, the rest in the ordinary colour (see KVStringTools).
  static XStr Describe(const XStr& templateText);

  // Longest text an expansion produces: a longer intermediate result is cut to it, so
  // that padding and replacing actions cannot blow a small template up without bound.
  static constexpr size_t kMaxChars = 65536;
};
