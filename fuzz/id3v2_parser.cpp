// The ID3v2 reader and writer on bytes. The input is read as a tag; a tag that reads is
// turned into fields and back (version 2.2 becomes 2.3), rendered, and the rendered
// bytes must read again into the same frames, with the same fields.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "tags/id3v2/ID3v2Fields.h"
#include "tags/id3v2/ID3v2Parser.h"

namespace {

bool SameFrames(const id3parser::tag& a, const id3parser::tag& b) {
  auto ia = a.frames.begin();
  auto ib = b.frames.begin();
  for (; ia != a.frames.end(); ++ia) {
    if ((ia->identifier >> 24) == 0 || ia->data.empty()) continue;  // never written / skipped on reading
    if (ib == b.frames.end() || ib->identifier != ia->identifier || ib->data != ia->data) return false;
    ++ib;
  }
  return ib == b.frames.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  id3parser::tag t;
  id3parser::acceptAll callback;
  try {
    t.parseMemory(data, size, callback);
  } catch (const std::exception&) {
    return 0;
  }
  FUZZ_CHECK(t.version >= 2 && t.version <= 4);

  id3parser::fieldMap fields;
  id3parser::readFields(t, fields);
  if (t.version == 2) {
    t.version = 3;
    t.convertFramesToV23();
  }
  // Render what was read: it must read back as the same frames.
  id3parser::streamOutBuffer out;
  try {
    t.renderTag(out, size, 64, size & 1 ? 2 : 1);
  } catch (const id3parser::writeError&) {
    return 0;  // a frame body too large for the format: refused, never written short
  }
  id3parser::tag back;
  try {
    back.parseMemory(out.Data.data(), out.Data.size(), callback);
  } catch (const std::exception&) {
    FUZZ_CHECK(!"rendered tag does not read back");
  }
  FUZZ_CHECK(back.version == t.version);
  FUZZ_CHECK(SameFrames(t, back));

  // The fields written anew into the tag read back the same.
  id3parser::fieldMap copy = fields;
  id3parser::writeOptions options;
  options.encoding = size & 2 ? 1 : 0;
  options.lenientYear = true;
  try {
    id3parser::writeFields(t, copy, options);
  } catch (const std::exception&) {
    return 0;
  }
  id3parser::streamOutBuffer second;
  t.renderTag(second, 0, 0, 1);
  id3parser::tag again;
  try {
    again.parseMemory(second.Data.data(), second.Data.size(), callback);
  } catch (const std::exception&) {
    FUZZ_CHECK(!"rebuilt tag does not read back");
  }
  FUZZ_CHECK(SameFrames(t, again));
  return 0;
}
