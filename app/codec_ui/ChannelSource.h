#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/XStr.h"

// One source of an output channel of the "Channel Mapper" effect: a source channel
// (counted from 1), its polarity and its gain in decibels. The class also owns the text
// form of a channel's source list: "source,dB" pairs joined by ",", an inverted source
// with a minus sign on its number ("1,0.00,-3,-3.00").
class ChannelSource {
public:
  uint32_t source = 1;
  bool inverted = false;
  double amplification = 0;

  // "Channel 2 [INV] (-6.00 dB, 50%)".
  std::string label() const;

  using List = std::vector<ChannelSource>;
  static List defaultSourcesFor(uint32_t channel);
  // An odd number of fields is no list: it reads as no sources, as the effect itself
  // leaves such a channel silent.
  static List sourcesFromConfig(const wchar_t* text);
  static XStr configFromSources(const List& sources);
  // "[cleared]", or "from " and the labels joined by " + ".
  static std::string stringFromSources(const List& sources);
};
