#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tags/id3v2/ID3v2Parser.h"

// The ID3v2 frame vocabulary: frames to named field values ("Title", "Album Artist",
// "Comment <description>", user texts under their descriptions) and back. Version 2.3
// (and 2.2) keeps several values of a text frame in one "/"-separated string, genres
// ";"-separated; version 2.4 stores separate strings.
namespace id3parser {

// Field names compare ignoring ASCII case; the first spelling inserted is kept.
struct fieldNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class fieldMap : public std::map<std::string, std::vector<std::string>, fieldNameLess> {
 public:
  using std::map<std::string, std::vector<std::string>, fieldNameLess>::map;
  // Appends a value that is not empty, creating the name when it is missing.
  void add(const std::string& name, const std::string& value);
};

struct writeOptions {
  // Text encoding of new text frames: 0, 1 or 3.
  uint8_t encoding = 0;
  // A version 2.3 year goes into TYER as it is, date forms or not.
  bool lenientYear = false;
  // "Rating" is not written as a POPM frame.
  bool skipRating = false;
};

// Every frame of the tag in list order; a frame with a malformed body is passed over.
void readFields(const tag& t, fieldMap& fields);
// The pairs one frame gives. strict raises parseError for anything that would not
// survive being written again unchanged.
void frameToFields(const frame& f, int version, bool strict, const std::map<uint32_t, std::string>& overrides,
                   fieldMap& fields);
// Rebuilds the tag's frames from fields (consuming what it writes), keeping every old
// frame whose content would not change, in front of the new ones.
void writeFields(tag& t, fieldMap& fields, const writeOptions& options);
void writeFieldsUtf8(tag& t, fieldMap& fields);

// Name of genre index 0..125; null outside.
const char* genreName(int index);

}  // namespace id3parser
