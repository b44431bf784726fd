/*
 * Turns the source list of one output channel into config text and back, and words the same list
 * for display. Polarity travels as the sign of the source number, and a gain is written with two
 * decimals, so a finer gain comes back rounded.
 */
#include "app/codec_ui/ChannelSource.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/text/XStr2Number.h"
#include "sync/KVAudioProperties.h"

std::string ChannelSource::label() const {
  char text[128];
  std::snprintf(text, sizeof text, "Channel %u%s (%.02f dB, %u%%)", source, inverted ? " [INV]" : "", amplification,
                static_cast<unsigned>(KVUnitConvert::dBToPercentInt(amplification)));
  return text;
}

ChannelSource::List ChannelSource::defaultSourcesFor(uint32_t channel) {
  ChannelSource only;
  only.source = channel;
  return {only};
}

// A null or empty text also gives no sources.
ChannelSource::List ChannelSource::sourcesFromConfig(const wchar_t* text) {
  List sources;
  if (!text || !*text) return sources;
  std::vector<std::wstring> fields;
  std::wstring rest(text);
  for (size_t at; (at = rest.find(L',')) != std::wstring::npos;) {
    fields.push_back(rest.substr(0, at));
    rest.erase(0, at + 1);
  }
  // The loop takes fields that end in a comma, so the last one is added here: "1,0.00,-3,-3.00"
  // yields four fields, hence two sources.
  fields.push_back(rest);
  if (fields.size() % 2 != 0) return sources;
  for (size_t i = 0; i < fields.size(); i += 2) {
    const int64_t channel = XStr2Number::Str_Int64(fields[i].c_str());
    ChannelSource entry;
    // The sign is split off here: -3 becomes source 3 with inverted set, which configFromSources
    // joins again as "-3".
    entry.inverted = channel < 0;
    entry.source = static_cast<uint32_t>(channel < 0 ? -channel : channel);
    entry.amplification = XStr2Number::Str_Double(fields[i + 1].c_str());
    sources.push_back(entry);
  }
  return sources;
}

XStr ChannelSource::configFromSources(const List& sources) {
  XStr text;
  for (const ChannelSource& entry : sources) {
    if (!text.IsEmpty()) text.Append(L",");
    char pair[96];
    std::snprintf(pair, sizeof pair, "%s%u,%.02f", entry.inverted ? "-" : "", entry.source, entry.amplification);
    text.Append(XStr::FromUTF8(pair).p);
  }
  return text;
}

std::string ChannelSource::stringFromSources(const List& sources) {
  if (sources.empty()) return "[cleared]";
  std::string text = "from " + sources.front().label();
  for (size_t i = 1; i < sources.size(); ++i) text += " + " + sources[i].label();
  return text;
}
