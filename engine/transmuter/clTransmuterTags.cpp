// The output's tags: built from the "tag" options, the source's tags and its
// properties before encoding, and written into the finished file afterwards through
// the decoder module of the output's type.
#include <utility>

#include "engine/NStdReport.h"
#include "engine/transmuter/clTransmuter.h"
#include "foundation/text/KVUtil.h"
#include "foundation/files/XPath.h"
#include "foundation/os/XSys.h"
#include "tags/STInternalTag.h"

namespace {

// The conversion's own tool names these; a tool that only looks at or rearranges audio
// leaves the history tags of a file alone.
bool IsInspectionTarget(const XStr& encoderName) {
  return encoderName == L"[Audio Info]" || encoderName == L"[Arrange Audio]" || encoderName == L"[ID Tag Update]";
}

void ReplaceAll(NTag& tags, const wchar_t* name, const wchar_t* value) {
  tags.DeleteTag(name);
  tags.AddTag(name, value);
}

// Gapless data and loudness values describe the source's encoding, not the output's.
constexpr const wchar_t* kReplayGainTags[] = {
    L"replaygain_track_gain", L"replaygain_track_peak", L"replaygain_album_gain",
    L"replaygain_album_peak", L"iTunNORM",
};

}  // namespace

void clTransmuter::PrepareTags(const STDecoderOpen& open, bool replayGainWanted) {
  OutputTags.Tags.DeleteAll();
  XStr name;
  XStr value;
  for (int64_t i = 0; Arguments.GetAt(i, name, value); ++i) {
    if (name.Comparei(L"tag") != 0)
      continue;
    value.Replace(L"{qt}", L"\"");
    const int equals = value.FindChar(L'=');
    if (equals < 2)
      continue;
    OutputTags.AddTag(value.Left(equals - 1).p, value.Mid(equals + 1).p);
  }
  if (open.Tags && open.TagsSize > 0) {
    NTag source;
    source.FromRawData(open.Tags, open.TagsSize);
    OutputTags.MergeFrom(std::move(source), false);
  }

  if (!IsInspectionTarget(EncoderName) && !SettingIsSet(L"kVCNoUpdateEncoderTags")) {
    OutputTags.DeleteTag(L"Encoding Tool");
    if (OutputTags.FindTag(L"Source") && open.Properties && open.PropertiesSize > 0) {
      NTag properties;
      properties.FromRawData(open.Properties, open.PropertiesSize);
      const XStr quality = properties.GetTag(L"Audio Quality");
      XStr source = OutputTags.GetTag(L"Source");
      if (!quality.IsEmpty() && source.Compare(quality.p) != 0) {
        // Each conversion appends one step to the history of the file's origin.
        source += L" >> ";
        source += quality;
        const XStr extension = XPath::GetExtension(InputPath);
        if (!extension.IsEmpty() && extension.Comparei(L".iGnore") != 0) {
          source += L" [";
          source += extension.Mid(2);
          source += L"]";
        }
        ReplaceAll(OutputTags, L"Source", source.p);
      }
    }
    if (OutputTags.FindTag(L"Encoded By"))
      ReplaceAll(OutputTags, L"Encoded By", (GetEncodingToolName() + L", " + GetAppVersion()).p);
    if (EncoderName == L"[Multi Encoder]") {
      OutputTags.DeleteTag(L"Encoder");
      OutputTags.DeleteTag(L"Encoder Settings");
    } else {
      if (OutputTags.FindTag(L"Encoder"))
        ReplaceAll(OutputTags, L"Encoder", EncoderName.p);
      XStr settings(EncoderSettings);
      settings.TrimLeft();
      settings.TrimRight();
      if (OutputTags.FindTag(L"Encoder Settings") && !settings.IsEmpty()) {
        if (settings.Find(L"-cli_cmd=") != 0) {
          const XListElementValue options(settings.p, 1);
          XStr command;
          if (options.GetValue(L"cli_cmd", command) && !command.IsEmpty()) {
            command.Replace(L"{qt}", L"\"");
            settings = command;
          }
        }
        ReplaceAll(OutputTags, L"Encoder Settings", settings.p);
      }
    }
  }

  if (!SettingIsSet(L"kVCNoTagDropSpaces")) {
    for (int64_t i = 0; i < OutputTags.Count(); ++i)
      KVUtil::NormalizeSpaces(OutputTags.GetAt(i)->Value);
  }
  if (!SettingIsSet(L"kVCNoDropRPGainTags") && !replayGainWanted) {
    for (const wchar_t* tag : kReplayGainTags)
      OutputTags.DeleteTag(tag);
  }
  OutputTags.DeleteTag(L"ITUNSMPB");
  // Like the gapless data above, a speaker layout comment describes the source's stream:
  // an output of other channels carries its own, from its encoder.
  OutputTags.DeleteTag(L"WAVEFORMATEXTENSIBLE_CHANNEL_MASK");
  OutputTagBlob.Free();
  if (!OutputTags.ToRawData(OutputTagBlob))
    OutputTagBlob.Free();
  // From here on the blob is the output's tags: the collection would be a second copy
  // of every picture for the whole conversion.
  OutputTags.Tags.DeleteAll();
}

bool clTransmuter::IDTagWriter(const XStr& outputPath, const void* blob, uint32_t blobSize) {
  NStdReport::TraceIn(Report, L"IDTagWriter");
  if (!blob || blobSize == 0) {
    Debug(L"Tags NOT written, empty data passed");
    NStdReport::TraceOut(Report, L"IDTagWriter");
    return true;
  }
  if (XPath::GetExtension(TagLookupPath).Comparei(L".iGnore") == 0) {
    Debug(L"Tags NOT written, file format is .ignore");
    NStdReport::TraceOut(Report, L"IDTagWriter");
    return true;
  }
  if (!Silent)
    PrintLine(L"Writing ID Tags: ", false);
  clkVDecoder writer;
  if (!clkVDecoder::LoadForFile(TagLookupPath.p, writer, Report)) {
    Debug(L"Tags NOT written, no matching codec found");
  } else {
    if (XPath::Exists(outputPath)) {
      // The encoder's own helper process may still hold the file for a moment.
      for (int attempt = 0; attempt < 30; ++attempt) {
        XFile probe;
        if (probe.Open(outputPath.p, XFile::kRead, XFile::kOpenExisting))
          break;
        XSys::SleepMs(100);
      }
    }
    bool written = false;
    for (int attempt = 0; attempt < 10 && !written; ++attempt) {
      if (attempt > 0)
        XSys::SleepMs(750);
      Debug(L"Writing tags...");
      STModuleValue value{};
      value.Text1 = outputPath.p;
      value.Data = const_cast<void*>(blob);
      value.Choice = static_cast<int32_t>(blobSize);
      written = writer.Set(L"IDTags", &value) != 0;
      Debug(written ? L"... writing tags succeeded" : L"... writing tags failed");
    }
    if (!written) {
      Debug(L"... giving up");
      return false;
    }
  }
  if (!Silent)
    PrintLine(L"Done", true);
  NStdReport::TraceOut(Report, L"IDTagWriter");
  return true;
}
