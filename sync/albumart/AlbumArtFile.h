#pragma once

#include <cstdint>

#include "foundation/text/XStr.h"

class XMemBuffer;

// A cover picture kept as a file in a track's folder ("folder.jpg", "cover.jpg",
// "<artist>.jpg"), read for the tracks that carry no picture of their own.
//
// The folder and the names come from the user's library and its tags, so the reader
// trusts none of them: a tag value becomes one plain file name, a file whose real path
// (links resolved) leaves the track's folder is not read, and only regular files of a
// sane size whose bytes are a known picture are taken.
class AlbumArtFile {
public:
  // A cover file larger than this is no cover a music file should carry.
  static constexpr uint64_t kLargestFile = 64ull << 20;

  // Reads the first usable candidate, in order, from the folder of sourcePath into bytes.
  // False, with bytes left empty, when no candidate is usable.
  static bool Import(const XStr& sourcePath, const XStr& artist, XMemBuffer& bytes);

  // Reads folder + name when it is usable as above. A name that is not there as written
  // matches a file whose name differs only in the case of A-Z ("Folder.JPG"): the
  // library may come from a system whose file names ignore case.
  static bool ReadCandidate(const XStr& folder, const XStr& name, XMemBuffer& bytes);

  // A tag value as one file name of the folder: no separators, no leading dots, no
  // control characters.
  static XStr SafeName(const XStr& value);
};
