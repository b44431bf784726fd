/*
 * Adds the gapless figures to a finished file by way of the ordinary tag write. Write first turns
 * away paths that need nothing, then reads the figures, puts their text into a one-item tag,
 * serialises that and hands the bytes to the M4A module's "IDTags" setter.
 */
#include "encoders/M4AGaplessItem.h"

#include <cstring>

#include "decoders/clDecoder_M4A.h"
#include "engine/NStdReport.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr.h"
#include "mp4/clM4AGapless.h"
#include "tags/NTag.h"

namespace {

// An MP4 file begins with its "ftyp" box.
bool IsMP4(const wchar_t* path) {
  XFile file;
  uint8_t head[8];
  return file.OpenRead(path) && file.Read(head, sizeof head) == static_cast<int32_t>(sizeof head) &&
         std::memcmp(head + 4, "ftyp", 4) == 0;
}

}  // namespace

bool M4AGaplessItem::Write(const wchar_t* path, const STNStdReport& report) {
  if (path == nullptr || *path == 0 || !IsMP4(path))
    return true;
  clM4AGapless::STFigures figures;
  bool hasItem = false;
  // Unreadable figures also count as success: the audio itself is complete, so the conversion goes
  // on without the item.
  if (!clM4AGapless::FromFile(path, figures, hasItem) || hasItem)
    return true;
  NTag item;
  item.AddTag(L"iTunSMPB", clM4AGapless::ItemText(figures).p);
  XMemBuffer blob;
  if (!item.ToRawData(blob)) {
    NStdReport::Error(L"Error allocating memory.", report, L"EndConversion");
    return false;
  }
  // The M4A module's tag write keeps every item the file has and adds this one.
  clDecoder_M4A writer(STNStdReport(0, 0, report.hFileDebug));
  STModuleValue value{};
  value.Text1 = path;
  value.Data = blob.data;
  // The length of the serialised tag travels in Choice, beside the pointer in Data.
  value.Choice = static_cast<int32_t>(blob.used);
  if (writer.Set(L"IDTags", &value) == 0) {
    NStdReport::Error((XStr(L"Error writing the gapless information into '") + path + L"'").p, report,
                      L"EndConversion");
    return false;
  }
  return true;
}
