#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"

// A colour of styled text: one of the system's named colours, or an explicit one.
struct KVTextColor {
  enum class Role { Text, SystemBlue, SystemGreen, Custom };
  Role role = Role::Text;
  // The components of a Custom colour, 0.0 to 1.0; always opaque.
  double red = 0.0;
  double green = 0.0;
  double blue = 0.0;
  double alpha = 1.0;

  bool operator==(const KVTextColor& other) const {
    return role == other.role && red == other.red && green == other.green && blue == other.blue &&
           alpha == other.alpha;
  }
};

// One run of text in one colour.
struct KVStyledRun {
  XStr text;
  KVTextColor color;
};

// Text in runs of colour, in the system font at the system font size; the user interface
// turns it into its own styled string.
class KVStyledText {
 public:
  std::vector<KVStyledRun> runs;

  // The text without its colours.
  XStr PlainText() const;
};

// Display helpers for text shown in the settings views.
class KVStringTools {
 public:
  // A marker is "_RGB_-RGB-" and three three-digit components with "-" between them
  // (21 characters); it sets the colour of the text up to the next marker. Text before
  // the first marker has the ordinary colour. 000-000-120 is the system blue,
  // 000-120-000 the system green, 000-000-000 the ordinary colour, anything else the
  // components divided by 255. Anything that does not have the marker's exact shape
  // is text. Empty runs are left out.
  static KVStyledText importColorsW(const XStr& text);

  // The texts below are UTF-8, in the user's units (see KVAudioProperties.h).
  static std::string formatDuration(uint64_t milliseconds);
  // Hours, minutes, seconds and milliseconds ("00:01:01.500").
  static std::string formatDurationPrecise(uint64_t milliseconds);
  // In words ("1 minute 1.5 seconds").
  static std::string formatDurationLong(uint64_t milliseconds);
  static std::string formatFileSize(uint64_t bytes);
  // 0 is "[as source]" (a picker's choice of keeping the source's value).
  static std::string formatSampleRate(int hertz);
  static std::string formatChannels(int channels);
  // Nine labels, 0 ("[as source]") to 8 channels; the second form eight, 1 to 8.
  static std::vector<std::string> channelModeLabels();
  static std::vector<std::string> channelModeLabelsNo0();
  // Never with a CD/DAT/DVD hint.
  static std::string formatBitRate(int bitsPerSecond);
  // Quoted for a command line unless it is plain (letters, digits, + - . / _).
  static std::string escapeCommandLineArg(const std::string& text);

  static constexpr int kMarkerLength = 21;
};
