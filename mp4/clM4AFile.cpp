#include "mp4/clM4AFile.h"

#include <algorithm>
#include <string>

#include "engine/AudioFileKind.h"
#include "engine/NStdReport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XStr2Number.h"
#include "mp4/item_reader.h"
#include "mp4/clMP4FFcallback.h"
#include "mp4/exception.h"
#include "mp4/mp4file.h"

clM4AFile::clM4AFile() : Report(STNStdReport::Silent()) {}

clM4AFile::~clM4AFile() { Close(); }

void clM4AFile::Close() {
  Model.reset();
  Stream.reset();
  cursorValid_ = false;
  cutShortReported_ = false;
  MediaFile.Close();
}

void clM4AFile::ReportCutShort(int64_t missingMs, int64_t statedMs) {
  if (cutShortReported_)
    return;
  cutShortReported_ = true;
  // A few missing samples are less than a millisecond: they are reported all the same.
  NStdReport::StreamCutShort(Report, std::max<int64_t>(1, missingMs), statedMs, L"DecodeBlock");
}

bool clM4AFile::Open(const wchar_t* path, const STNStdReport& report, bool headerOnly) {
  Report = report;
  Close();
  XStr line(L"Opening file '");
  line += path != nullptr ? path : L"";
  line += L"' for read access: ";
  NStdReport::Debug(line.p, Report, nullptr, false);
  if (path == nullptr || !MediaFile.Open(path)) {
    NStdReport::Error(XPath::OpenErrorText(path).p, Report, L"Open");
    return false;
  }
  NStdReport::Debug(L"Opened", Report, nullptr, true);
  if (headerOnly)
    return true;

  NStdReport::Debug(L"Opening tag reader / writer: ", Report, nullptr, false);
  try {
    Model = std::make_unique<lib4qv::mp4file>();
    Stream = std::make_unique<clMP4FFcallback>(*this);
    Model->open(*Stream, MediaFile.Seekable, lib4qv::kOptionAll);
  } catch (const std::exception& failure) {
    // lib4qv::exception, or the allocator's bad_alloc for a file whose tables would not
    // fit in memory.
    const bool cutShort = dynamic_cast<const lib4qv::exception_truncation*>(&failure) != nullptr ||
                          (Model && Model->ended_inside_box);
    const bool noMedia = Model && Model->media_seen && Model->media_bytes == 0;
    // Media data whole and nothing after it: the index, written last, is missing.
    const bool noIndex = Model && Model->media_seen && Model->media_bytes > 0 && Model->moov_size == 0;
    Close();
    NStdReport::Error(L"Error opening tag reader.", Report, L"Open");
    // The line above says nothing of why: a file of another kind under an MP4 name, one
    // that ends before its index (the "moov" box, which most programs write after the
    // audio), or one whose media data is empty.
    const wchar_t* kind = AudioFileKind::OfFile(path);
    const bool mp4 = kind != nullptr && std::wstring(kind).rfind(L"MP4", 0) == 0;
    if (kind != nullptr && !mp4)
      NStdReport::Error((XStr(L"Error the file holds ") + kind + L" data, not MP4 (M4A) data.").p, Report, L"Open");
    else if (!mp4)
      ;  // bytes of no known kind: nothing more can be said of them
    else if (noMedia)
      NStdReport::Error(L"Error the file holds no audio: its media data (the \"mdat\" box) is empty.", Report,
                        L"Open");
    else if (cutShort || noIndex)
      NStdReport::Error(L"Error the file is cut short: it ends before its index (the \"moov\" box) is whole, "
                        L"so none of its audio can be found.",
                        Report, L"Open");
    return false;
  }
  NStdReport::Debug(L"Opened", Report, nullptr, true);
  // Damaged tags were skipped, the rest of the file was read: a warning, not an error.
  for (const std::string& warning : Model->meta.warnings) {
    // A picture above the model's limit is still read whole with the tags: it is no
    // damage, and only outputs that cannot hold it leave it out.
    if (warning == lib4qv::kOversizedCoverWarning)
      continue;
    XStr line(L"Warning: the file's tags are damaged, some were skipped (");
    line += XStr::FromUTF8(warning.c_str());
    line += L").";
    NStdReport::Information(line.p, Report, L"Open");
  }
  for (const uint64_t size : Model->meta.oversized_covers) {
    XStr line(L"Warning: cover art atom too big (");
    line += XStr2Number::Int64_Str(static_cast<int64_t>(size));
    line += L" bytes): the picture is kept with the tags, and outputs that cannot hold it leave it out.";
    NStdReport::Information(line.p, Report, L"Open");
  }
  return true;
}

namespace {
constexpr uint32_t kMaxUnsizedSample = 64u << 20;
}  // namespace

bool clM4AFile::ReadFrame(uint64_t track, uint64_t sample, XMemBuffer& out, bool* beyondEnd) {
  if (beyondEnd != nullptr)
    *beyondEnd = false;
  if (!Model || !Stream)
    return false;
  try {
    // The next frame (or the same one again) comes from the cursor in constant time.
    if (cursorValid_ && cursor_.track == track && (sample == cursor_.sample || sample == cursor_.sample + 1)) {
      cursorValid_ = false;
      Model->cursor_seek(cursor_, sample);
    } else {
      cursorValid_ = false;
      Model->cursor_init(cursor_, track, sample);
    }
    cursorValid_ = true;
    const lib4qv::sample_info info = Model->cursor_info(cursor_);
    // A sample the file cannot hold (a hostile or cut-off table) is refused before its
    // buffer is made: its stated size says nothing about the bytes that are there. A
    // stream of unknown length is held to a size no real audio frame comes near.
    bool failed = false;
    const int64_t fileSize = MediaFile.GetSize(&failed);
    const bool known = !failed && fileSize >= 0;
    const bool fits = known ? info.offset <= static_cast<uint64_t>(fileSize) &&
                                  info.size <= static_cast<uint64_t>(fileSize) - info.offset
                            : info.size <= kMaxUnsizedSample;
    if (!fits) {
      if (beyondEnd != nullptr)
        *beyondEnd = known;
      throw lib4qv::exception("frame data incomplete");
    }
    if (out.size < info.size && !out.Alloc(info.size))
      return false;
    Stream->seek(info.offset);
    if (Stream->read(out.data, info.size) != info.size)
      throw lib4qv::exception("frame data incomplete");
    out.used = std::min<uint64_t>(out.size, info.size);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
