// The in-place tag edit that the wav_tag_edit fuzz target drives, decoded from its four
// control bytes and value text: the fuzz target and the tests that replay its findings run
// the very same edit.
#pragma once

#include <cstdint>

#include "engine/STNStdReport.h"
#include "formats/riff/clWaveFileDecoder.h"
#include "foundation/containers/XMemBuffer.h"
#include "foundation/containers/XStrList.h"
#include "foundation/text/XStr.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace wavtagedit {

// The tag names an edit may carry, in the order the control bits choose them: LIST names,
// bext names and one of each other kind.
constexpr const wchar_t* kNames[] = {L"title",   L"artist",        L"album",         L"track",
                                     L"comment", L"genre",         L"Description",   L"Originator",
                                     L"OrigDate", L"CodingHistory", L"TimeReference", L"WAVELIST-IXYZ"};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

struct Outcome {
  bool blobMade = true;  // the tags to write made a blob (always, unless something is badly off)
  bool done = false;     // what the write or delete answered
};

// The low two bits choose the edit (0 and 1 write tags, 2 deletes the chosen names, 3
// removes every tag); bits 19 and up choose the names. The track and the time reference
// want numbers; the other names take the value text as it is.
inline Outcome Run(const wchar_t* path, uint32_t control, const XStr& value, const STNStdReport& report) {
  Outcome outcome;
  const int operation = control & 3;
  const uint32_t chosen = control >> 19;
  if (operation <= 1) {
    NTag tags;
    for (int i = 0; i < kNameCount; ++i) {
      if (!(chosen & (1u << i))) continue;
      XStr text = value;
      if (i == 3 || i == 10) text = XStr2Number::Int_Str(static_cast<int>(value.Length()) * 7 + 1);
      tags.AddTag(kNames[i], text.p);
    }
    XMemBuffer blob;
    outcome.blobMade = tags.ToRawData(blob);
    if (outcome.blobMade)
      outcome.done = clWaveFileDecoder::WriteIDTags(path, blob.data, blob.used, report, STID3v2Overrides{});
  } else {
    XStrList names;
    if (operation == 2) {
      for (int i = 0; i < kNameCount; ++i)
        if (chosen & (1u << i)) names.Add(XStr(kNames[i]));
    }
    outcome.done = clWaveFileDecoder::DeleteTags(path, names, operation == 3 || names.Count() == 0, report,
                                                 STID3v2Overrides{});
  }
  return outcome;
}

}  // namespace wavtagedit
