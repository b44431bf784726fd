#include "mp4/clM4AGapless.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "mp4/clM4AFile.h"
#include "mp4/mp4file.h"
#include "mp4/mp4track.h"

namespace {

uint64_t Rescale(uint64_t value, uint32_t to, uint32_t from) {
  return static_cast<uint64_t>(
      std::floor(static_cast<double>(to) * static_cast<double>(value) / static_cast<double>(from) + 0.5));
}

}  // namespace

bool clM4AGapless::FromEdit(uint32_t mediaTime, uint32_t editDuration, uint32_t movieScale, uint32_t mediaScale,
                            uint64_t mediaDuration, uint64_t& delay, uint64_t& length) {
  if (editDuration == 0 || movieScale == 0 || mediaScale == 0)
    return false;
  uint64_t count = Rescale(editDuration, mediaScale, movieScale);
  if (mediaDuration != ~uint64_t{0} && mediaDuration > mediaTime) {
    const uint64_t exact = mediaDuration - mediaTime;
    const uint64_t tick = (static_cast<uint64_t>(mediaScale) + movieScale - 1) / movieScale;
    if ((exact > count ? exact - count : count - exact) <= tick)
      count = exact;
  }
  if (count == 0)
    return false;
  delay = mediaTime;
  length = count;
  return true;
}

bool clM4AGapless::FromTables(const lib4qv::mp4file& file, STFigures& figures) {
  try {
    const auto found = file.find_track(lib4qv::kCodecMP4A);
    if (!found.first)
      return false;
    const lib4qv::mp4track& track = file.track_at(found.second);
    uint64_t delay = 0;
    uint64_t length = 0;
    const uint64_t duration = track.stts_duration();
    if (!FromEdit(track.edit_media_time, track.edit_duration, file.timescale, track.media_timescale, duration, delay,
                  length))
      return false;
    // Every AAC frame spans the same ticks (1024 for AAC-LC); the last sample's entry
    // may be shortened to where the audio ends.
    const uint64_t frame = track.time_to_sample.size() >= 2 ? track.time_to_sample[1] : 0;
    const uint64_t total = frame * track.sample_count;
    figures.Delay = delay;
    figures.Length = length;
    figures.Padding = total > delay + length ? total - delay - length : 0;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

XStr clM4AGapless::ItemText(const STFigures& figures) {
  char text[160];
  std::snprintf(text, sizeof text,
                " 00000000 %08X %08X %016llX 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
                static_cast<unsigned>(figures.Delay & 0xFFFFFFFFu), static_cast<unsigned>(figures.Padding & 0xFFFFFFFFu),
                static_cast<unsigned long long>(figures.Length));
  return XStr::FromUTF8(text);
}

bool clM4AGapless::HasItem(const lib4qv::mp4file& file) {
  const auto item = file.meta.items.find("ITUNSMPB");
  return file.meta.present && item != file.meta.items.end() && !item->second.values.empty();
}

bool clM4AGapless::FromFile(const wchar_t* path, STFigures& figures, bool& hasItem) {
  hasItem = false;
  clM4AFile file;
  if (!file.Open(path, STNStdReport::Silent(), false) || !file.Model)
    return false;
  hasItem = HasItem(*file.Model);
  return FromTables(*file.Model, figures);
}
