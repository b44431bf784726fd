// The fields that the Vorbis comment readers rename ("date" read as the year, "tracknumber"
// as the track) through whole conversions of the built program: a FLAC or Ogg Vorbis output
// of a source with Vorbis comments names them as the source does, and no output of any
// format carries the readers' note of those names as a field.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LibraryEncoderTestSupport.h"
#include "fixtures/ScratchFolder.h"

namespace {

using libenc::Shell;

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The comments of a FLAC or Ogg Vorbis file as the file spells them, sorted.
std::vector<std::string> Comments(const std::string& path, bool flac) {
  const std::string text = Shell((flac ? "metaflac --export-tags-to=- " : "vorbiscomment -l ") + Quote(path));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Output {
  const char* Encoder;
  const char* Extension;
};

}  // namespace

TEST(ConverterFieldNamesTest, VorbisCommentCopiesKeepTheSourceFieldNamesAndNoOutputCarriesTheNote) {
  ScratchFolder scratch;
  ASSERT_TRUE(scratch.Valid());
  const std::string folder = scratch.Path();
  ASSERT_EQ(Shell("cd " + Quote(folder) + " && sox -n -r 44100 -c 2 -b 16 src.wav synth 0.3 sine 440 2>&1; echo $?"),
            "0\n");
  const std::pair<const char*, const char*> spellings[] = {
      {"date", "tracknumber"}, {"Date", "TRACKNUMBER"}, {"DATE", "TrackNumber"}};
  const Output outputs[] = {
      {"FLAC", "flac"}, {"Ogg Vorbis", "ogg"}, {"mp3 (Lame)", "mp3"}, {"Apple Lossless", "m4a"}};
  int n = 0;
  for (const auto& [date, track] : spellings) {
    const std::string fields = std::string(date) + "=2001 " + track + "=3 TITLE=One";
    for (const bool flacSource : {true, false}) {
      SCOPED_TRACE(fields + (flacSource ? " in FLAC" : " in Ogg Vorbis"));
      const std::string source = "in" + std::to_string(n++) + (flacSource ? ".flac" : ".ogg");
      const std::string make =
          flacSource ? "flac -s -f -o " + source + " src.wav && metaflac --set-tag=" + date +
                           "=2001 --set-tag=" + track + "=3 --set-tag=TITLE=One " + source
                     : "oggenc -Q -c " + std::string(date) + "=2001 -c " + track + "=3 -c TITLE=One -o " + source +
                           " src.wav";
      ASSERT_EQ(Shell("cd " + Quote(folder) + " && " + make + " 2>&1; echo $?"), "0\n");
      const std::vector<std::string> expected = {std::string(date) + "=2001", "TITLE=One", std::string(track) + "=3"};
      for (const Output& output : outputs) {
        const std::string extension = output.Extension;
        // Each source goes to its own format's copy and to the formats of other tags.
        if ((extension == "flac" && !flacSource) || (extension == "ogg" && flacSource))
          continue;
        SCOPED_TRACE(output.Encoder);
        const std::string out = source + "." + extension;
        ASSERT_EQ(libenc::Transmute(folder, "-infile=" + source + " -outfile=" + out + " " +
                                                Quote(std::string("-convert_to=") + output.Encoder)),
                  0);
        const std::string path = scratch.File(out);
        EXPECT_EQ(Shell("grep -c -a commentnames " + Quote(path)), "0\n");
        if (extension == "flac" || extension == "ogg") {
          std::vector<std::string> stored = Comments(path, extension == "flac");
          for (const std::string& line : expected)
            EXPECT_EQ(std::count(stored.begin(), stored.end(), line), 1) << line;
        } else {
          // The other formats still take the year and the track from those fields.
          const std::string probed =
              Shell("ffprobe -v error -show_entries format_tags=date,track -of default=nw=1 " + Quote(path));
          EXPECT_NE(probed.find("TAG:date=2001\n"), std::string::npos) << probed;
          EXPECT_NE(probed.find("TAG:track=3"), std::string::npos) << probed;
        }
      }
    }
  }
}
