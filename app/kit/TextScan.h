#pragma once

#include <optional>
#include <string>
#include <vector>

// Reading values out of texts that programs print ("Bitrate: 320 kbps"), for the views
// that show what outside tools report. "The first occurrence" is the first match of the
// searched text from the start. Texts are UTF-8; the searches work on bytes.
namespace ob::kit::text {

// After the first occurrence of after: the run of the characters "-" and 0 to 9, as an
// integer; 0 when after does not occur or the run is empty (or does not read as one).
long long scanIntAfter(const std::string& text, const std::string& after);
// The same with "-", "." and 0 to 9, as a double.
double scanFloatAfter(const std::string& text, const std::string& after);
// Everything after the first occurrence; none when it does not occur.
std::optional<std::string> scanStringAfter(const std::string& text, const std::string& after);
// What follows the first occurrence of after up to the first occurrence of before after
// it (all of the rest when before does not follow); none when after does not occur.
std::optional<std::string> scanStringAfter(const std::string& text, const std::string& after,
                                           const std::string& before);
// The text split at every line feed, each piece without its trailing carriage returns;
// empty pieces stay (a final line feed gives a final empty line).
std::vector<std::string> splitByLines(const std::string& text);

}  // namespace ob::kit::text
