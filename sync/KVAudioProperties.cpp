/*
 * Turns the raw numbers of an audio file into display texts and converts time and volume values
 * for settings fields. FormatAudioProperties drives the text half: it works out the sizes and
 * their ratio, takes the DSD or the PCM route and calls the Format functions, which read their
 * unit preferences through KVUnits::Get. The KVUnitConvert functions hold no state; both
 * directions of the volume conversion use the same full-scale constant, so they undo each other
 * within the range percentToDB accepts.
 */
#include "sync/KVAudioProperties.h"

#include <cmath>
#include <cwctype>
#include <string>

#include "engine/ModuleRecords.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XFormat.h"
#include "foundation/text/XStr2Number.h"
#include "tags/NTag.h"

namespace KVUnits {

const wchar_t kKey[] = L"Software\\Lindqvar\\Kavora\\Prm";

int64_t Get(const wchar_t* name) { return XRegistry::GetDWORD(name, L"HKCU", kKey); }

XStr FileSize(uint64_t bytes) {
  const int64_t unit = Get(L"UnitsFileSize");
  if (unit == 3) return XFormat::UInt64Grouped(bytes) + L" bytes";
  return XFormat::ByteSize(static_cast<int64_t>(bytes), unit == 2);
}

int DurationStyle() {
  const int64_t style = Get(L"UnitsTime");
  // 4 and unknown styles would give no text at all; words are the default.
  return style >= 0 && style <= 3 ? static_cast<int>(style) : 0;
}

}  // namespace KVUnits

namespace {

// An absent value reads 0, so the CD, DAT and DVD hints are shown unless the preference is set.
bool HintsOff() { return KVUnits::Get(L"kVCNoCDDvdDatHelper") != 0; }

bool ContainsNoCase(const XStr& text, const wchar_t* part) {
  std::wstring hay(text.p), needle(part);
  for (auto& c : hay) c = std::towlower(c);
  for (auto& c : needle) c = std::towlower(c);
  return hay.find(needle) != std::wstring::npos;
}

bool StartsWithNoCase(const XStr& text, const wchar_t* prefix) {
  for (size_t i = 0; prefix[i]; ++i) {
    // The terminator check stops at a text shorter than the prefix, before anything past its end
    // is read.
    if (text.p[i] == 0 || std::towlower(text.p[i]) != std::towlower(prefix[i])) return false;
  }
  return true;
}

XStr ExtensionOf(const XStr& path) {
  std::wstring text(path.p);
  const size_t slash = text.find_last_of(L'/');
  const size_t dot = text.find_last_of(L'.');
  // A dot before the last slash belongs to a folder, so "/a.b/c" has no extension. The dot stays
  // in the result because WantsBitDepth compares with ".wav".
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return XStr();
  return XStr(text.substr(dot).c_str());
}

// PCM size of the audio; the file size when the file is no smaller, or within a kilobyte
// of it (container overhead is not compression).
uint64_t UncompressedSize(const STkVAudioInfo& info) {
  const uint64_t fileSize = static_cast<uint64_t>(info.FileSize);
  const uint64_t length = info.Lengthmsec > 0 ? static_cast<uint64_t>(info.Lengthmsec) : 0;
  // The cast comes before the product: 176400 bytes per second times 240000 ms is 42336000000, too
  // large for 32 bits, and gives 42336000 bytes.
  uint64_t size = static_cast<uint64_t>(info.WFXEx.Format.nAvgBytesPerSec) * length / 1000;
  // From here size is at least fileSize, so the unsigned subtraction below cannot wrap.
  if (size < fileSize) size = fileSize;
  if (size - fileSize < 1024) size = fileSize;
  return size;
}

}  // namespace

XStr FormatSampleRate(int32_t hertz) {
  XStr text;
  if (KVUnits::Get(L"UnitsFreq") != 0) {
    text = XFormat::IntGrouped(hertz) + L" Hz";
  } else {
    text = XFormat::DoubleGrouped(hertz / 1000.0, 1, false) + L" kHz";
  }
  if (!HintsOff()) {
    if (hertz == 96000) text += L"  (DVD)";
    else if (hertz == 48000) text += L"  (DAT)";
    else if (hertz == 44100) text += L"  (CD)";
  }
  return text;
}

// Style 0 gives the number with the name, as in "2  'stereo'  (CD)", style 2 the name alone, as in
// "Stereo  (CD)", and other styles the bare number. A count without a name, such as 3, reads "3"
// in style 0 and "3 channels" in style 2.
XStr FormatChannels(uint32_t channels) {
  const int64_t style = KVUnits::Get(L"UnitsChannels");
  const XStr number = XStr2Number::UInt_Str(channels);
  if (style != 0 && style != 2) return number;
  const bool hints = !HintsOff();
  const wchar_t* name = nullptr;
  const wchar_t* hint = L"";
  switch (channels) {
    case 1: name = L"mono"; break;
    case 2: name = L"stereo"; hint = L"  (CD)"; break;
    case 4: name = L"quadraphonic"; break;
    case 5: name = L"surround"; break;
    case 6: name = L"5.1 surround"; hint = L"  (DVD)"; break;
    case 8: name = L"7.1 theater"; break;
    default: break;
  }
  if (!hints) hint = L"";
  if (style == 0) {
    if (!name) return number;
    return number + L"  '" + name + L"'" + hint;
  }
  if (!name) return number + L" channels";
  std::wstring capital(name);
  // A name that starts with a digit, such as "5.1 surround", passes through unchanged.
  capital[0] = static_cast<wchar_t>(std::towupper(capital[0]));
  return XStr(capital.c_str()) + hint;
}

XStr FormatBitRate(int32_t bitsPerSecond, int32_t channels, int32_t sampleRate) {
  const int64_t style = KVUnits::Get(L"UnitsBitRate");
  if (style == 2) return XFormat::IntGrouped(bitsPerSecond) + L" bps";
  XStr text = XFormat::IntGrouped(bitsPerSecond / 1000) + L" kbps";
  if (style == 0 && channels != 0 && sampleRate != 0) {
    // The windows allow for rates that are slightly off: CD audio has 1411200 / 2 = 705600 bits
    // per channel and 48 kHz 16-bit stereo 1536000 / 2 = 768000. The DVD hint needs only a high
    // rate per channel, whatever the channel count or sample rate.
    const int32_t perChannel = bitsPerSecond / channels;
    if (perChannel >= 705000 && perChannel <= 707000 && channels == 2 && sampleRate == 44100) {
      text += L"  (CD)";
    } else if (perChannel >= 767000 && perChannel <= 769000 && channels == 2 && sampleRate == 48000) {
      text += L"  (DAT)";
    } else if (perChannel >= 1000000) {
      text += L"  (DVD)";
    }
  }
  return text;
}

bool WantsBitDepth(const XStr& extension, const XStr& audioQuality) {
  if (ContainsNoCase(audioQuality, L"lossless") || ContainsNoCase(audioQuality, L"perfect")) return true;
  return XStr::CompareStatic(extension.p, L".wav", 0, true) == 0;
}

AudioPropertyTexts FormatAudioProperties(const XStr& path, NTag& properties, const STkVAudioInfo& info) {
  AudioPropertyTexts texts;
  const XStr dsdType = properties.GetTag(L"DSD Type");
  const bool dsd = dsdType.p[0] != 0;
  const auto& format = info.WFXEx.Format;
  const uint64_t fileSize = info.FileSize > 0 ? static_cast<uint64_t>(info.FileSize) : 0;
  const uint64_t pcmSize = UncompressedSize(info);

  texts.FileSize = KVUnits::FileSize(fileSize);
  if (pcmSize != 0 && fileSize != 0) {
    // UncompressedSize never returns less than the file size, so the ratio is at most 100. A file
    // of 10584000 bytes against 42336000 gives 25, shown as 75% compressed. The division rounds
    // down, so the percentage shown rounds up.
    const uint64_t ratio = fileSize * 100 / pcmSize;
    texts.FileSize += L"  (";
    texts.FileSize += XStr2Number::UInt64_Str(ratio < 100 ? 100 - ratio : 0);
    texts.FileSize += L"% Compressed)";
    texts.Compression = XStr2Number::Int64_Str(100 - static_cast<int64_t>(ratio)) + L"%";
  }
  texts.UncompressedSize = KVUnits::FileSize(pcmSize);
  texts.Length = XFormat::Duration(info.Lengthmsec, KVUnits::DurationStyle());
  texts.SampleRate = dsd ? dsdType : FormatSampleRate(static_cast<int32_t>(format.nSamplesPerSec));
  texts.Channels = FormatChannels(format.nChannels);
  if (WantsBitDepth(ExtensionOf(path), properties.GetTag(L"audio quality"))) {
    if (dsd) {
      texts.SampleSize = L"1 bit";
    } else {
      const clWaveFormat wave(&info.WFXEx, sizeof(info.WFXEx));
      texts.SampleSize = XStr2Number::UInt_Str(format.wBitsPerSample) +
                         (wave.GetFormatTag() == 3 ? L" bit floating point" : L" bit");
    }
  }
  if (!dsd) {
    texts.BitRate = FormatBitRate(info.bps, format.nChannels, static_cast<int32_t>(format.nSamplesPerSec));
  } else {
    // The one-bit rate of a channel is the DSD number times 44100: 64 * 44100 = 2822400. A type
    // with none of the prefixes below keeps this rate.
    int32_t rate = 2822400;
    if (StartsWithNoCase(dsdType, L"DSD128")) rate = 5644800;
    else if (StartsWithNoCase(dsdType, L"DSD256")) rate = 11289600;
    else if (StartsWithNoCase(dsdType, L"DSD512")) rate = 22579200;
    // The zeros suppress the hint, whose windows are meant for PCM rates.
    texts.BitRate = FormatBitRate(static_cast<int32_t>(static_cast<int64_t>(rate) * format.nChannels), 0, 0);
  }
  return texts;
}

namespace {
// 20 * log10(65535): the decibel range of 16-bit full scale.
constexpr double kFullScaleDB = 96.32946607530499;
constexpr double kSilenceDB = -96.3;
}  // namespace

// 3723004 ms splits into 1 h, 2 min, 3 s and 4 ms; with hours null the minutes part gets 62. The
// seconds part stays below 60 even when minutes is null.
void KVUnitConvert::splitTime(int milliseconds, int* hours, int* minutes, int* seconds, int* ms) {
  const int t = milliseconds;
  if (ms) *ms = t - (t / 1000) * 1000;
  if (seconds) *seconds = (t / 1000) % 60;
  if (hours) {
    if (minutes) *minutes = (t / 60000) % 60;
    *hours = t / 3600000;
  } else if (minutes) {
    *minutes = t / 60000;
  }
}

int KVUnitConvert::mergeTime(const int* hours, const int* minutes, const int* seconds, const int* ms) {
  // The sum is made in 64 bits so that no product overflows, but the result must fit an int, which
  // holds about 596 hours of milliseconds.
  const int64_t total = static_cast<int64_t>(ms ? *ms : 0) + static_cast<int64_t>(seconds ? *seconds : 0) * 1000 +
                        static_cast<int64_t>(minutes ? *minutes : 0) * 60000 +
                        static_cast<int64_t>(hours ? *hours : 0) * 3600000;
  return static_cast<int>(total);
}

double KVUnitConvert::dBToMultiply(double decibels) {
  // At 0 dB the power is 65535, which the divisions bring back to 1.0; -6 dB gives about 0.501.
  const double factor = std::pow(10.0, (decibels + kFullScaleDB) / 20.0) * 100.0 / 65535.0 / 100.0;
  return factor > 0.0 ? factor : 0.0;
}

double KVUnitConvert::dBToPercent(double decibels) { return dBToMultiply(decibels) * 100.0; }

int KVUnitConvert::dBToPercentInt(double decibels) {
  // Adding 0.5 before floor rounds to the nearest whole: -6 dB is 50.12 percent and gives 50.
  return static_cast<int>(std::floor(dBToPercent(decibels) + 0.5));
}

double KVUnitConvert::percentToDB(double percent) {
  // Written as a negated range test so that NaN, which fails every comparison, also reads as
  // silence. Inside the range, 50 percent gives about -6.02 dB.
  if (!(percent > 0.0 && percent <= 100.0)) return kSilenceDB;
  return 20.0 * std::log10(percent * 65535.0 / 100.0) - kFullScaleDB;
}

double KVUnitConvert::multiplyToDB(double factor) { return percentToDB(factor * 100.0); }
