#pragma once
// Helpers of the tag-processing tests: collections built from name/value lists, the
// effect run through its module record with its report lines captured, and pictures made
// in memory.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/ModuleRecords.h"
#include "fixtures/ScratchFolder.h"
#include "foundation/containers/XMemBuffer.h"
#include "image/CxImage.h"
#include "tags/NTag.h"
#include "tags/processing/clDSP_IDTagProcessing.h"

namespace tagfxtest {

using Items = std::vector<std::pair<std::wstring, std::wstring>>;

inline void Fill(NTag& tags, const Items& items) {
  for (const auto& [name, value] : items)
    tags.AddTag(name.c_str(), value.c_str());
}

// Every item as name and value, in order (data items as name and "<n bytes>").
inline Items Dump(const NTag& tags) {
  Items out;
  for (int64_t i = 0; i < tags.Count(); ++i) {
    const STInternalTag* item = tags.GetAt(i);
    out.emplace_back(item->Name.p, item->Data.size > 0 ? L"<" + std::to_wstring(item->Data.size) + L" bytes>"
                                                       : std::wstring(item->Value.p));
  }
  return out;
}

inline std::vector<uint8_t> DataOf(const STInternalTag* item) {
  if (!item || !item->Data.data)
    return {};
  return std::vector<uint8_t>(item->Data.data, item->Data.data + item->Data.size);
}

// Report lines of one effect instance, each descriptor into its own file.
class Reports {
public:
  Reports() {
    error_ = open(scratch_.File("error").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    info_ = open(scratch_.File("info").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    debug_ = open(scratch_.File("debug").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  }
  ~Reports() {
    close(error_);
    close(info_);
    close(debug_);
  }
  Reports(const Reports&) = delete;
  Reports& operator=(const Reports&) = delete;
  STNStdReport Report() const { return STNStdReport(error_, info_, debug_); }
  std::string Errors() const { return Read("error"); }
  std::string Infos() const { return Read("info"); }
  std::string Debugs() const { return Read("debug"); }

private:
  std::string Read(const char* name) const {
    std::ifstream in(scratch_.File(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ScratchFolder scratch_;
  int error_ = -1;
  int info_ = -1;
  int debug_ = -1;
};

// One effect body with its report lines.
struct Effect {
  Reports reports;
  clDSP_IDTagProcessing body{reports.Report()};

  Items Run(const Items& items, const wchar_t* settings, const std::wstring& in = L"",
            const std::wstring& out = L"") {
    NTag tags;
    Fill(tags, items);
    body.ProcessTags(tags, settings, XStr(in.c_str()), XStr(out.c_str()));
    return Dump(tags);
  }
};

// A width x height picture of a colour ramp, encoded as type (CXIMAGE_FORMAT_PNG, _JPG).
inline std::vector<uint8_t> MakePicture(uint32_t width, uint32_t height, uint32_t type, uint8_t seed = 0) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (width ? width : 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height ? height : 1));
      p[2] = static_cast<uint8_t>(seed + (x ^ y));
    }
  CxImage image;
  image.CreateFromArray(pixels.data(), width, height, 24, width * 3, true);
  uint8_t* encoded = nullptr;
  int32_t size = 0;
  std::vector<uint8_t> bytes;
  if (image.Encode(encoded, size, type) && size > 0)
    bytes.assign(encoded, encoded + size);
  CxImage::FreeMemory(encoded);
  return bytes;
}

// Width and height of a picture's bytes; 0 x 0 when they do not decode.
inline std::pair<uint32_t, uint32_t> SizeOf(const std::vector<uint8_t>& bytes) {
  CxImage image(bytes.data(), bytes.size(), CXIMAGE_FORMAT_UNKNOWN);
  return {image.IsValid() ? image.GetWidth() : 0, image.IsValid() ? image.GetHeight() : 0};
}

inline bool IsJpeg(const std::vector<uint8_t>& b) { return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8; }
inline bool IsPng(const std::vector<uint8_t>& b) { return b.size() > 8 && b[0] == 0x89 && b[1] == 'P'; }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace tagfxtest
