#include "sync/SyncLog.h"


#include <string>

#include "foundation/files/XFile.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStrConv.h"

namespace {

// The text's UTF-16LE bytes, and CR LF after them for a line, appended to out.
void AppendUtf16Bytes(const XStr& text, bool lineEnd, std::string& out) {
  const auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  if (text.p) {
    for (const wchar_t* p = text.p; *p; ++p) {
      const uint32_t c = static_cast<uint32_t>(*p);
      if (c >= 0x10000 && c <= 0x10FFFF) {
        const uint32_t v = c - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      } else if (c >= static_cast<uint32_t>(XNativePath::kEscapeFirst) &&
                 c <= static_cast<uint32_t>(XNativePath::kEscapeLast)) {
        // A byte of a file name that is not UTF-8 is written as "\xE9": two such names
        // stay apart in the log, where U+FFFD for both would read as one.
        static constexpr char kHex[] = "0123456789ABCDEF";
        const uint32_t byte = c - 0xDC00;
        for (const char ascii : {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]}) unit(static_cast<uint32_t>(ascii));
      } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        unit(0xFFFD);
      } else {
        unit(c);
      }
    }
  }
  if (lineEnd) {
    unit('\r');
    unit('\n');
  }
}

void Append(XFile* log, const XStr& text, bool lineEnd) {
  if (!log || log->Fd < 0) return;
  // Lines always go to the end, whoever else wrote to the file in between: a log opened
  // here appends by itself, any other file is moved to its end first.
  if (!log->Appends) log->Seek(0, 1);  // origin 1: from the end
  // One write of the line's bytes, made in a buffer this thread keeps for its lines.
  thread_local std::string bytes;
  bytes.clear();
  bytes.reserve(static_cast<size_t>(text.Length()) * 2 + 4);
  AppendUtf16Bytes(text, lineEnd, bytes);
  if (!bytes.empty()) log->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

bool SyncLog::OpenForAppend(XFile& log, const wchar_t* path) {
  log.Close();
  if (!path || !*path) return false;
  if (!log.Open(path, XFile::kRead | XFile::kWrite, XFile::kOpenAlways, false, true)) return false;
  bool failed = false;
  const int64_t size = log.GetSize(&failed);
  if (failed) {
    log.Close();
    return false;
  }
  if (size == 0) log.WriteUTF16BOM();
  if (!log.AppendOnly()) log.Seek(0, 1);
  return true;
}

void SyncLog::WriteLine(XFile* log, const XStr& text) { Append(log, text, true); }

XStr SyncLog::SettingText(const XStr& text) {
  if (!text.p) return text;
  std::wstring out(text.p);
  for (wchar_t& c : out)
    if (static_cast<uint32_t>(c) >= 0xD800 && static_cast<uint32_t>(c) <= 0xDFFF) c = static_cast<wchar_t>(0xFFFD);
  return XStr(out.c_str());
}

void SyncLog::WriteText(XFile* log, const XStr& text) { Append(log, text, false); }

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Line ends to LF as the characters come: CR LF and a lone CR are one LF each.
class LineWriter {
 public:
  explicit LineWriter(std::string& out) : out_(out) {}
  void Put(uint32_t c) {
    if (c == '\n' && afterCR_) {
      afterCR_ = false;
      return;
    }
    afterCR_ = c == '\r';
    XStrConv::AppendUTF8(out_, afterCR_ ? '\n' : c);
  }

 private:
  std::string& out_;
  bool afterCR_ = false;
};

void DecodeUtf16(const std::string& bytes, size_t start, bool bigEndian, LineWriter& out) {
  const auto unit = [&](size_t at) {
    const auto a = static_cast<uint8_t>(bytes[at]);
    const auto b = static_cast<uint8_t>(bytes[at + 1]);
    return bigEndian ? static_cast<uint32_t>(a << 8 | b) : static_cast<uint32_t>(b << 8 | a);
  };
  size_t i = start;
  while (i + 1 < bytes.size()) {
    const uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      const uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        out.Put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    out.Put(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u);
  }
  if (i < bytes.size()) out.Put(kReplacement);
}

void DecodeUtf8(const std::string& bytes, size_t start, LineWriter& out) {
  size_t i = start;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    int length = 0;
    uint32_t c = 0;
    if (lead < 0x80) {
      out.Put(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    }
    bool valid = length > 0 && i + length <= bytes.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = c << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    if (valid && ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                  (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    if (!valid) {
      out.Put(kReplacement);
      ++i;
      continue;
    }
    out.Put(c);
    i += static_cast<size_t>(length);
  }
}

}  // namespace

std::string SyncLog::DecodeText(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  LineWriter writer(out);
  const auto byte = [&](size_t at) { return at < bytes.size() ? static_cast<uint8_t>(bytes[at]) : 0x100u; };
  if (byte(0) == 0xFF && byte(1) == 0xFE) {
    DecodeUtf16(bytes, 2, false, writer);
  } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
    DecodeUtf16(bytes, 2, true, writer);
  } else if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    DecodeUtf8(bytes, 3, writer);
  } else if (bytes.size() >= 4 && byte(0) != 0 && byte(0) < 0x80 && byte(1) == 0 && byte(2) != 0 && byte(2) < 0x80 &&
             byte(3) == 0) {
    DecodeUtf16(bytes, 0, false, writer);
  } else {
    DecodeUtf8(bytes, 0, writer);
  }
  return out;
}

void SyncLog::WriteBoth(XFile* summary, XFile* detailed, const XStr& text) {
  WriteLine(summary, text);
  WriteLine(detailed, text);
}
