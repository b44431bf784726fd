#pragma once

#include <vector>

#include "foundation/text/XStr.h"

class XStrList;

// The tag fields a tag editor shows by default: "DefaultTagEdit.txt" of the program
// data folder, created with the built-in list when missing, in the order of its lines.
void LoadDefaultTagEditFields(XStrList& list);

// The field lists of the tag editors.
class KVFixedFields {
public:
  static constexpr const wchar_t* FileName = L"DefaultTagEdit.txt";

  // "Artist", "Title", "Album", "Track", "Year", "Genre", "Disc", "Album Artist",
  // "Composer".
  static void GetStandardFields(XStrList& list);

  // The default field list (LoadDefaultTagEditFields).
  static std::vector<XStr> fields();
  // No field is shown for information only or kept from editing.
  static std::vector<XStr> infoFields() { return {}; }
  static std::vector<XStr> readOnlyFields() { return {}; }
  // Field names are shown as they are stored.
  static XStr makeUserFriendly(const wchar_t* name) { return XStr(name ? name : L""); }
  static XStr importUserFriendly(const wchar_t* name) { return XStr(name ? name : L""); }
};
