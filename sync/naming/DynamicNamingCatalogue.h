#pragma once

#include <string>
#include <vector>

// What the naming editor offers to insert into a template: the tag elements, the audio
// and run properties, the programmable actions, and ready-made example templates. Each
// entry is a menu title and the text inserted for it (UTF-8). Entries that refer to the
// source file's own location ("[origpath]", "[origfilename]" and the actions over them)
// are left out when the template names files that do not keep their source's place.
class DynamicNamingCatalogue {
 public:
  struct Entry {
    std::string title;
    std::string text;
    bool operator==(const Entry&) const = default;
  };

  // Sorted by title in code-point order, then "User defined tag" and "User defined tags".
  static std::vector<Entry> TagElements(bool allowSameFolder);
  // Sorted by title in code-point order.
  static std::vector<Entry> PropertyElements(bool allowSameFolder);
  static std::vector<Entry> ProgrammableElements(bool allowSameFolder);
  // Whole templates with "/" as the folder separator, in a fixed order; none without
  // allowSameFolder (each of them keeps the source's file name).
  static std::vector<Entry> Examples(bool allowSameFolder);
};
