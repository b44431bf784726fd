#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/kit/DragData.h"
#include "app/kit/Image.h"
#include "image/STPictureInfo.h"

// Whether a pasteboard (the clipboard, or the data of a drag) carries usable album art,
// and fetching it as a file path, as bytes, as an image or as a web link. The data is
// keyed by MIME type: a dropped or copied file comes as "text/uri-list", a copied picture
// as its bytes under "image/png", "image/jpeg", ... (where the Mac has one TIFF type, a
// Linux desktop offers the picture's own types).
class AlbumArtPasteboard {
 public:
  static constexpr char kURLType[] = "text/uri-list";
  static constexpr char kTextType[] = "text/plain";
  // A picture file larger than this is no album art; reading it would only tie up the
  // window (album art is kilobytes to a few megabytes).
  static constexpr uint64_t kMaxPictureBytes = 64ull * 1024 * 1024;
  // Pixels along either side of a picture taken as album art.
  static constexpr uint32_t kMaxPictureSide = 16384;

  // The types a drop target registers: the URL type, then the picture types.
  static std::vector<std::string> albumArtPBoardTypes();
  // With a URL: whether the first one names a picture file; else whether picture bytes
  // are there.
  static bool albumArtAvailable(const ob::kit::DragData& data);
  // The local path of the first URL when it names a picture file; none otherwise.
  static std::optional<std::string> albumArtGetURL(const ob::kit::DragData& data);
  // The bytes of the URL's file when it is a JPEG or PNG picture; without a URL, pasted
  // JPEG or PNG bytes. Empty otherwise.
  static std::vector<uint8_t> albumArtGetData(const ob::kit::DragData& data);
  // The same for JPEG alone.
  static std::vector<uint8_t> albumArtGetJPEGData(const ob::kit::DragData& data);
  // Reads the clipboard, whatever data it is given (a drag's data included): an image
  // from the URL's picture file, else from picture bytes there; none otherwise.
  static ob::kit::Image albumArtGetImage(const ob::kit::DragData& ignored);
  // The plain text when it begins (in any letter case) with "http://", "https://" or
  // "www."; none otherwise.
  static std::optional<std::string> albumArtGetWebLink(const ob::kit::DragData& data);

  // A picture taken from the data, with what its header says; the bytes of a file or of
  // a paste, checked to be a whole picture.
  struct Picture {
    std::vector<uint8_t> bytes;
    STPictureInfo info;
  };
  // The album art of the data as bytes of any picture type the probe knows, refused
  // with a message in the program's words when it is none or is damaged or cut short.
  static std::optional<Picture> albumArtGetPicture(const ob::kit::DragData& data, std::string* error);

  // --- the pieces, also for the fuzz target ---
  // The local paths of a "text/uri-list" text: file: URLs only, percent-escapes decoded,
  // comment lines ("#...") skipped. A URL of another host or scheme is left out.
  static std::vector<std::string> filePathsFromURIList(const std::string& text);
  // Whether bytes are a picture the probe knows, of a sensible size, whole (a PNG's
  // chunks within the bytes up to IEND, a JPEG with its end marker) and decodable.
  static bool isWholePicture(const std::vector<uint8_t>& bytes, std::string* error);
  // False for a PNG or JPEG that is cut short or lies about its chunks, and for a picture
  // of more than kMaxPictureSide pixels a side; true for anything else (the decoder
  // judges that).
  static bool isSafeToDecode(const std::vector<uint8_t>& bytes);
  // The MIME type of a picture file by its content (then by its name).
  static bool isPictureFile(const std::string& path, const char* wantedMime = nullptr);
  // A file's bytes, up to kMaxPictureBytes; none when it cannot be read or is larger.
  static std::optional<std::vector<uint8_t>> readFile(const std::string& path);
};
