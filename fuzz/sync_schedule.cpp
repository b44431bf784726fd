// A sync's settings as "Syncs.bin" holds them (a tag blob), read by the sync thread: the
// hours window, the re-sync rule and the status texts, and a text written as a log line.
// The window must agree with its plain meaning for every minute of the day whenever the
// settings describe a sound window; the log line must come back as written, in UTF-16LE
// with CR LF, a file name's bytes as "\xNN" and a setting's own text without them.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/files/XFile.h"
#include "foundation/text/XStr2Number.h"
#include "sync/SyncLog.h"
#include "sync/clsASync.h"
#include "tags/NTag.h"

namespace {

int64_t Int(NTag& settings, const wchar_t* name) { return XStr2Number::Str_Int64(settings.GetTag(name).p); }

void CheckHours(NTag& settings) {
  const bool limited = Int(settings, L"SyncBetweenHours") != 0;
  const int64_t from = Int(settings, L"OnlyBetweenHoursFrom");
  const int64_t to = Int(settings, L"OnlyBetweenHoursTo");
  const bool sound = from >= 0 && to >= 0 && from < 2400 && to < 2400 && from % 100 < 60 && to % 100 < 60;
  for (int h = 0; h < 24; ++h)
    for (int m = 0; m < 60; ++m) {
      const bool within = clsASync::IsWithinSyncHours(settings, h, m);
      if (!limited) {
        FUZZ_CHECK(within);
        continue;
      }
      if (!sound) continue;
      // From the start minute up to the end minute, across midnight when the end is
      // earlier; an end equal to the start is a whole day.
      const int64_t at = h * 100 + m;
      if (from < to)
        FUZZ_CHECK(within == (at >= from && at < to));
      else if (from > to)
        FUZZ_CHECK(within == (at >= from || at < to));
      else
        FUZZ_CHECK(within);
    }
}

void CheckStatus(NTag& settings, uint32_t phase) {
  static clsASync* sync = new clsASync();  // no destination factory: its thread stays idle
  {
    std::lock_guard<std::recursive_mutex> guard(sync->Lock);
    sync->Settings.CopyFrom(settings);
  }
  sync->Running = false;
  bool changed = false, warning = false;
  XStr idle = sync->GetStatusText(&changed, &warning);
  FUZZ_CHECK(idle.Length() > 0);
  FUZZ_CHECK(warning == (idle == L"Last Sync Incomplete"));
  sync->Running = true;
  sync->RunPhase = phase;
  sync->Percent = phase * 7u;
  sync->Remaining = phase * 13u;
  sync->GetStatusText(&changed, &warning);
  FUZZ_CHECK(!warning);
  sync->GetStatusText(&changed, &warning);
  FUZZ_CHECK(!changed);
  sync->Running = false;
}

// The log line as written: a file name's byte that is not UTF-8 (U+DC80-U+DCFF, as file
// names are read) as "\xNN", any other lone surrogate or value beyond Unicode as U+FFFD.
std::vector<uint32_t> ExpectedUnits(const XStr& text) {
  std::vector<uint32_t> expected;
  for (const wchar_t* c = text.p; *c; ++c) {
    const uint32_t v = static_cast<uint32_t>(*c);
    if (v >= 0xDC80 && v <= 0xDCFF) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      expected.insert(expected.end(), {'\\', 'x', static_cast<uint32_t>(kHex[(v & 0xFF) >> 4]),
                                       static_cast<uint32_t>(kHex[v & 15])});
    } else if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) {
      expected.push_back(0xFFFD);
    } else if (v >= 0x10000) {
      expected.insert(expected.end(), {0xD800 + ((v - 0x10000) >> 10), 0xDC00 + ((v - 0x10000) & 0x3FF)});
    } else {
      expected.push_back(v);
    }
  }
  expected.insert(expected.end(), {'\r', '\n'});
  return expected;
}

std::vector<uint32_t> WrittenUnits(const XStr& text) {
  fuzz::MemFd memory(nullptr, 0);
  XFile log;
  log.Attach(memory.Fd());  // not owned: the memfd closes it
  SyncLog::WriteLine(&log, text);
  std::vector<uint8_t> bytes;
  FUZZ_CHECK(lseek(memory.Fd(), 0, SEEK_SET) == 0);
  uint8_t buffer[4096];
  for (ssize_t n; (n = read(memory.Fd(), buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  FUZZ_CHECK(bytes.size() % 2 == 0);
  std::vector<uint32_t> units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(bytes[i] | bytes[i + 1] << 8);
  return units;
}

void CheckLogLine(const XStr& text) {
  FUZZ_CHECK(WrittenUnits(text) == ExpectedUnits(text));
  // The same text as a setting's own (no file name's bytes in it): nothing in the line
  // stands for a byte, every lone surrogate is U+FFFD.
  const XStr setting = SyncLog::SettingText(text);
  for (const wchar_t* c = setting.p; c && *c; ++c)
    FUZZ_CHECK(static_cast<uint32_t>(*c) < 0xD800 || static_cast<uint32_t>(*c) > 0xDFFF);
  FUZZ_CHECK(WrittenUnits(setting) == ExpectedUnits(setting));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 5) return 0;
  NTag settings;
  settings.FromRawData(bytes + 5, static_cast<int64_t>(size - 5));
  CheckHours(settings);
  CheckStatus(settings, bytes[0] % 12);

  const uint32_t hours = static_cast<uint32_t>(Int(settings, L"ReSync"));
  const uint32_t at = static_cast<uint32_t>(bytes[1]) * 16777259u;
  const uint32_t now = at + static_cast<uint32_t>(bytes[2] | bytes[3] << 8 | bytes[4] << 16) * 997u;
  const bool due = clsASync::IsReSyncDue(hours, true, at, now);
  FUZZ_CHECK(due == (hours != 0 && hours * 3600000u < now - at));
  FUZZ_CHECK(!clsASync::IsReSyncDue(hours, false, at, now));

  for (int64_t i = 0; i < settings.Count(); ++i) CheckLogLine(settings.GetAt(i)->Value);
  // The name a run's first line gives, from whichever setting it comes: a path keeps its
  // bytes; a name or host holds no lone surrogate.
  const XStr shown = clsASync::ShownNameOf(settings);
  FUZZ_CHECK(shown.Length() > 0);
  return 0;
}
