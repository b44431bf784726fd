#include "encoders/clEncoder_Opus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "encoders/EncoderConventions.h"
#include "encoders/EncoderQuietRecord.h"
#include "engine/NStdReport.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/os/XListElementValue.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"
#include "tags/STInternalTag.h"
#include "tags/vorbis/OGGVC.h"
#include "tags/vorbis/VorbisCommentList.h"

namespace {

constexpr uint16_t kFormatPCM = 1;
constexpr uint16_t kFormatFloat = 3;

// Switches of the converter itself that reach the encoder's settings text when the
// converter is started with its arguments directly; as options they would make opusenc
// refuse to run.
constexpr const wchar_t* kConverterSwitches[] = {L"transmuter", L"help", L"pauserfd", L"quitterfd", L"sourceisfloat"};

bool IsConverterSwitch(const XStr& name) {
  for (const wchar_t* converterSwitch : kConverterSwitches)
    if (name.Comparei(converterSwitch) == 0)
      return true;
  return false;
}

}  // namespace

clEncoder_Opus::clEncoder_Opus(const STNStdReport& report) : clEncoderExternal(report) {}

int clEncoder_Opus::Get(const wchar_t* key, STModuleValue* value) {
  if (!value)
    return 0;
  if (EncoderConventions::KeyIs(key, EncoderConventions::kExtension)) {
    ExtensionText = L".opus";
    return EncoderConventions::AnswerExtension(value, ExtensionText.p);
  }
  if (EncoderConventions::KeyIs(key, EncoderConventions::kEstimatedFileSize))
    return EncoderConventions::AnswerEstimate(value,
                                              EstimateSize(EncoderConventions::SettingsText(value), value->InValue));
  return 0;
}

int clEncoder_Opus::Set(const wchar_t* key, STModuleValue* value) {
  (void)key;
  (void)value;
  return 0;
}

int64_t clEncoder_Opus::EstimateSize(const wchar_t* settings, int64_t lengthMs) {
  const XListElementValue list(settings ? settings : L"", 1);
  double bytesPerSecond = 16000;
  if (list.Exists(L"bitrate", true))
    bytesPerSecond = XStr2Number::Str_Double(EncoderConventions::Element(list, L"bitrate")) * 1000 * 0.125;
  const double estimate = std::floor(static_cast<double>(lengthMs) / 1000 * bytesPerSecond + 0.5);
  if (!(estimate > 0) || estimate > 9.0e18)
    return 0;
  return static_cast<int64_t>(estimate);
}

void clEncoder_Opus::FitFormat(clWaveFormat& target) {
  // opusenc lays out 3 to 8 channels as Vorbis does, one layout per count, and takes any
  // other (7.1 with the pair beside the centre) for that one: such a source reaches it
  // mixed into a layout it names.
  const clWaveFormat source(target);
  EncoderConventions::FitToLayouts(Report, L"Opus", source, target, EncoderConventions::VorbisNamesLayout,
                                   L"BeginConversion");
  const uint16_t tag = target.GetFormatTag();
  const uint16_t bits = target.GetBitsPerSample();
  if ((tag == kFormatPCM && bits > 24) || (tag == kFormatFloat && bits != 32)) {
    target.SetFormat(kFormatFloat);
    target.SetBitsPerSample(32);
  }
}

void clEncoder_Opus::BuildCommandLine(const STEncoderBegin& begin, XStrList& args, XStr& program) {
  Program = ProgramPath(L"opusenc");
  program = Program;
  args.Add(L"opusenc");
  const XListElementValue settings(begin.EncoderSettings ? begin.EncoderSettings : L"", 1);
  XStr name;
  XStr value;
  bool serialGiven = false;
  for (int64_t i = 0; settings.GetAt(i, name, value); ++i) {
    if (IsConverterSwitch(name))
      continue;
    if (name.Comparei(L"serial") == 0)
      serialGiven = true;
    args.Add(XStr(L"--") + name);
    if (!value.IsEmpty())
      args.Add(value);
  }
  // opusenc draws a new stream serial for every file unless given one: the same source
  // with the same settings is to give the same bytes.
  if (!serialGiven) {
    args.Add(L"--serial");
    args.Add(XStr(static_cast<long long>(EncoderConventions::StreamSerial(begin) & 0x7FFFFFFFu)));
  }
  // The tags travel as comments: each "NAME=value" is one argument, whatever the value
  // holds, so a tag can never add an option or name another output. They go out under
  // the names the tag write after the encode uses (TRACKNUMBER and TRACKTOTAL for
  // "3/12", DATE for the year...), so that the write replaces them instead of adding a
  // second copy beside the raw names. Pictures and the CD table of contents are left to
  // that write: a picture as a command-line argument could outgrow the system's limit.
  if (begin.Tags && begin.TagsSize > 0) {
    NTag tags;
    tags.FromRawData(begin.Tags, begin.TagsSize);
    tags.DeleteHiddenTags(0);
    VorbisCommentList comments;
    VorbisCommentList::Init(comments);
    if (OGGVC::WriteComments(comments, tags)) {
      for (int32_t i = 0; i < comments.comments; ++i) {
        const std::string entry(comments.user_comments[i], static_cast<size_t>(comments.comment_lengths[i]));
        const size_t equals = entry.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == entry.size())
          continue;
        // A field name is written as single bytes, the value as UTF-8. A name with a byte
        // outside printable ASCII cannot travel as the same bytes through an argument, so
        // it is left to the tag write as well.
        if (!std::all_of(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(equals),
                         [](char c) { return c >= 0x20 && c <= 0x7D; }))
          continue;
        args.Add(L"--comment");
        args.Add(XStr::FromUTF8N(entry.data(), entry.size()));
      }
    }
    VorbisCommentList::Clear(comments);
  }
  args.Add(L"-");
  args.Add(EncoderConventions::IsMemoryOutput(begin.OutFile, true) ? XStr(L"-") : XStr(begin.OutFile));
}

// The format the module writes.
// Opus codes every stream at 48000 Hz; the rate it was made from is only noted in its
// header, and players decode at 48000 Hz.
constexpr STFormatDescription kFormat_Opus = {L"Opus", STFormatDescription::Lossy, L".opus", 48000};

extern const STEncoderModule kEncoderModule_Opus = MakeQuietEncoderModule<clEncoder_Opus>(&kFormat_Opus);
