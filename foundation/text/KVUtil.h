#pragma once

class XStr;

// Product-level helpers shared by the converter and the tag code.
class KVUtil {
 public:
  // Line breaks of one tag value. Fields that may hold several lines ("title",
  // "comment", "lyrics"...) store them escaped as "{CR}"/"{LF}" when flatten and
  // escape are set and get them back when flatten is clear; every other field
  // writes a line break as "; " (flatten) and turns "; " back into one (no flatten).
  static void TagMultiLine(const wchar_t* fieldName, XStr& value, bool flatten, bool escape);
  // Turns the Unicode space characters tags are full of into plain spaces, then
  // removes leading and trailing spaces.
  static void NormalizeSpaces(XStr& text);
  // A copy with spaces between run-together words and numbers: "MyTrack2Mix"
  // becomes "My Track 2 Mix".
  static XStr SplitWords(const wchar_t* text);

  // A path below the home folder without its "~/" (XPath::GetHomeRelative).
  static XStr MakeHomeRelative(const XStr& path);
  // A path that starts with neither '/' nor '~' is taken as relative to the home folder;
  // "~" is then expanded.
  static XStr ExpandHomePath(const XStr& path);

  // --- settings of the converter and its format modules ---
  // "Software\Lindqvar\Kavora", followed by subKey when it is not empty (callers pass it
  // with a leading backslash, such as "\Tagging").
  static XStr RegistryKey(const wchar_t* subKey);
  // "HKCU".
  static const wchar_t* RegistryHive();
  // Writes the product's defaults once: when "InstalledDefault" is missing, sets it with the
  // tag-writing defaults; an existing "InstalledDefault" leaves every user choice alone.
  static void InstallDefaultSettings();
};
