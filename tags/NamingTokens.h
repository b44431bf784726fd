#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

class NTag;

// One token of the naming templates ("[artist]", "[track]", "[date]"): the item of the
// tag collection it stands for, how its text is made from that item, and the texts that
// present it to a user.
struct NamingToken {
  // How the text is made from the item's value: as it is, or as a part of a number
  // pair such as a track's "5/15".
  enum class Form : uint8_t {
    Plain,
    Track,               // the number, padded to two digits
    TrackUnpadded,       // the number, one leading "0" dropped
    TrackTotal,          // the total, padded to two digits
    TrackTotalUnpadded,  // the total, one leading "0" dropped
    Disc,                // the number as it is
    DiscTotal,           // the total as it is
  };
  // The naming editor's menu that offers the token.
  enum class Menu : uint8_t { None, Tags, Properties };

  const wchar_t* token;     // in lower case, brackets included
  const wchar_t* item;      // the item it reads
  Form form;
  bool needsSource;         // its value comes from the source's tags or audio properties
  bool inEncoderTemplates;  // a token of the command-line encoders' templates as well
  Menu menu;
  const char* menuTitle;    // UTF-8; null when no menu offers it
  bool sourcePlace;         // names the source file's own place
  const wchar_t* label;     // its label in the coloured description of a template
  const wchar_t* help;      // its help text in the naming elements list; null when not listed
};

// The one table of naming tokens. The template expander, the command-line encoders'
// templates, the naming editor's menus, the naming elements list and the coloured
// description all read it, so that a token means the same everywhere.
class NamingTokens {
 public:
  // Every token, in the order the expander replaces them.
  static std::span<const NamingToken> All();
  // The token of that text (ASCII case ignored), or null.
  static const NamingToken* Find(const wchar_t* token);

  // The token's text made from its item's value.
  static std::wstring Format(NamingToken::Form form, const std::wstring& value);

  // Appends the items of a local moment: "date" (YYYY-MM-DD), "time" (HH:MM:SS),
  // "day_of_week" (a decimal 0 to 6, 0 for Sunday) and "now_year".
  static void AddNowItems(NTag& tags, std::time_t moment);
  // The same for the current moment.
  static void AddNowItems(NTag& tags);
};
