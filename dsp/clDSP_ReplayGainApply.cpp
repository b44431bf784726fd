#include "dsp/clDSP_ReplayGainApply.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

#include "dsp/clDSPArguments.h"
#include "dsp/clDSPStreamFormat.h"
#include "dsp/clDSP_ReplayGain.h"
#include "engine/ModuleShims.h"
#include "engine/pcm/clPCMSamples.h"
#include "engine/pcm/clWaveFormat.h"
#include "foundation/files/XPath.h"
#include "foundation/text/XNativePath.h"
#include "foundation/text/XStr2Number.h"
#include "platform/LazyLibrary.h"
#include "tags/NTag.h"

namespace {

// SQLite is opened the first time a gain is looked up or stored: most conversions never
// touch the database, and loading the library would slow every start.
#define RG_SQLITE_FUNCTIONS(X) \
  X(sqlite3_open_v2) \
  X(sqlite3_close) \
  X(sqlite3_busy_timeout) \
  X(sqlite3_exec) \
  X(sqlite3_prepare_v2) \
  X(sqlite3_bind_text) \
  X(sqlite3_bind_double) \
  X(sqlite3_step) \
  X(sqlite3_column_count) \
  X(sqlite3_column_name) \
  X(sqlite3_column_text) \
  X(sqlite3_finalize)

struct SqliteApi {
#define RG_SQLITE_MEMBER(name) decltype(&::name) name = nullptr;
  RG_SQLITE_FUNCTIONS(RG_SQLITE_MEMBER)
#undef RG_SQLITE_MEMBER
};

SqliteApi sqlite;

bool LoadSqlite() {
  static platform::LazyLibrary library("libsqlite3.so.0", "SQLite",
                                       {
#define RG_SQLITE_ENTRY(name) {#name, reinterpret_cast<void**>(&sqlite.name)},
                                           RG_SQLITE_FUNCTIONS(RG_SQLITE_ENTRY)
#undef RG_SQLITE_ENTRY
                                       });
  std::string error;
  return library.Load(&error);
}

constexpr const wchar_t* kGainItems[] = {L"replaygain_track_gain", L"replaygain_track_peak", L"replaygain_album_gain",
                                         L"replaygain_album_peak"};

// A non-empty value other than 0.
bool ActiveDecibels(const clDSPArguments& args, const wchar_t* key, double& db) {
  XStr text;
  if (!args.GetText(key, text))
    return false;
  db = XStr2Number::Str_Double(text);
  return db != 0.0;
}

double DecibelFactor(double db) {
  const double f = clDSPArguments::DecibelsToLevel(db);
  return std::isnan(f) ? 0.0 : f;
}

// The database, opened read-write and created when absent; null when it cannot be.
sqlite3* OpenDatabase(const XStr& path) {
  if (!LoadSqlite())
    return nullptr;
  // SQLite hands the name to the file system as it is given: its bytes, not its UTF-8 text.
  const std::string native = XNativePath::Encode(path.p);
  sqlite3* db = nullptr;
  if (sqlite.sqlite3_open_v2(native.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite.sqlite3_close(db);
    return nullptr;
  }
  // Several conversions may record at once: wait for a writer rather than fail.
  sqlite.sqlite3_busy_timeout(db, 5000);
  return db;
}

bool Execute(sqlite3* db, const char* statement) {
  return sqlite.sqlite3_exec(db, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int clDSP_ReplayGainApply::Get(const wchar_t* key, STModuleValue* /*value*/) {
  return key && (std::wcscmp(key, L"IsLive") == 0 || std::wcscmp(key, L"SendOverReplayGainTags") == 0) ? 1 : 0;
}

XStr clDSP_ReplayGainApply::GainDatabasePath() {
  XStr path = XPath::GetAppDataFolder();
  XPath::Append(path, L"Kavora");
  XPath::Append(path, L"Cadenzo");
  XPath::Append(path, L"ReplayGainDB.bin");
  return path;
}

bool clDSP_ReplayGainApply::LookUpGain(const XStr& fileName, double& gain, double& peak) {
  sqlite3* db = OpenDatabase(GainDatabasePath());
  if (!db)
    return false;
  bool found = false;
  sqlite3_stmt* query = nullptr;
  XStr name = fileName;
  if (sqlite.sqlite3_prepare_v2(db, "SELECT * FROM rgTable WHERE (cAudioFileName=?1);", -1, &query, nullptr) == SQLITE_OK &&
      sqlite.sqlite3_bind_text(query, 1, name.GetUTF8(), -1, SQLITE_TRANSIENT) == SQLITE_OK) {
    while (sqlite.sqlite3_step(query) == SQLITE_ROW) {
      const char* gainText = nullptr;
      const char* peakText = nullptr;
      for (int c = 0; c < sqlite.sqlite3_column_count(query); ++c) {
        const char* column = sqlite.sqlite3_column_name(query, c);
        const char* value = reinterpret_cast<const char*>(sqlite.sqlite3_column_text(query, c));
        if (column && std::strcmp(column, "rTrackGain") == 0)
          gainText = value;
        else if (column && std::strcmp(column, "rPeak") == 0)
          peakText = value;
      }
      // Rows come in the order SQLite returns them; the last one wins.
      if (gainText && peakText) {
        gain = XStr2Number::Str_Double(XStr::FromUTF8(gainText));
        peak = XStr2Number::Str_Double(XStr::FromUTF8(peakText));
        found = true;
      }
    }
  }
  sqlite.sqlite3_finalize(query);
  sqlite.sqlite3_close(db);
  return found;
}

bool clDSP_ReplayGainApply::StoreGain(const XStr& sourcePath, double gain, double peak) {
  sqlite3* db = OpenDatabase(GainDatabasePath());
  if (!db)
    return false;
  XStr name = XPath::GetFileName(sourcePath);
  // The values as the tags show them: 2 decimals for the gain, 6 for the peak.
  const double storedGain = XStr2Number::Str_Double(XStr2Number::Double_Str(gain, 2, false));
  const double storedPeak = XStr2Number::Str_Double(XStr2Number::Double_Str(peak, 6, false));
  bool ok = Execute(db, "BEGIN TRANSACTION;") &&
            Execute(db,
                    "CREATE TABLE IF NOT EXISTS rgTable( iId INTEGER PRIMARY KEY AUTOINCREMENT, cAudioFileName "
                    "NVARCHAR(100), rTrackGain REAL, rPeak REAL);");
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite.sqlite3_prepare_v2(db, "INSERT INTO rgTable VALUES(null,?1,?2,?3);", -1, &insert, nullptr) == SQLITE_OK &&
       sqlite.sqlite3_bind_text(insert, 1, name.GetUTF8(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite.sqlite3_bind_double(insert, 2, storedGain) == SQLITE_OK &&
       sqlite.sqlite3_bind_double(insert, 3, storedPeak) == SQLITE_OK && sqlite.sqlite3_step(insert) == SQLITE_DONE;
  sqlite.sqlite3_finalize(insert);
  ok = ok ? Execute(db, "COMMIT;") : (Execute(db, "ROLLBACK;"), false);
  sqlite.sqlite3_close(db);
  return ok;
}

int clDSP_ReplayGainApply::BeginConversion(STEncoderBegin* begin, const wchar_t* settings) {
  const wchar_t* const fn = L"BeginConversion";
  const clDSPArguments args(settings);
  const int32_t mode = args.GetInt(L"mode", 0);
  const bool noCalc = args.HasFlag(L"noclac");
  WriteTag = args.HasFlag(L"writetag");
  LinearFactor = 1.0;
  Apply = Measure = Recorded = false;
  Peak = 0.0;
  double gain = 0.0;
  double peak = 0.0;

  NTag tags;
  if (begin && begin->Tags && begin->TagsSize > 0)
    tags.FromRawData(begin->Tags, begin->TagsSize);
  bool known = false;
  if (mode == 0 && tags.FindTag(L"replaygain_track_gain")) {
    gain = XStr2Number::Str_Double(tags.GetTag(L"replaygain_track_gain"));
    peak = XStr2Number::Str_Double(tags.GetTag(L"replaygain_track_peak"));
    known = true;
  } else if (tags.FindTag(L"replaygain_album_gain")) {
    gain = XStr2Number::Str_Double(tags.GetTag(L"replaygain_album_gain"));
    peak = XStr2Number::Str_Double(tags.GetTag(L"replaygain_album_peak"));
    known = true;
  }
  const XStr source = begin && begin->InFile ? begin->InFile : L"";
  if (!known && source.Length() >= 4 && XPath::Exists(GainDatabasePath()))
    known = LookUpGain(XPath::GetFileName(source), gain, peak);

  const clWaveFormat format =
      begin && begin->AudioInfo ? clDSPStreamFormat::FormatOf(*begin->AudioInfo) : clWaveFormat();
  Channels = format.GetChannels();
  // A gain tag or row reading "inf" (a fault of whatever measured it) gives no factor to
  // apply: the track is treated as one without a known gain.
  if (known && !std::isfinite(gain))
    known = false;
  double db = 0.0;
  if (known) {
    LinearFactor = DecibelFactor(gain);
    if (ActiveDecibels(args, L"activedb", db))
      LinearFactor *= DecibelFactor(db);
    // An endless gain against an endless cut is no number: nothing passes.
    if (std::isnan(LinearFactor))
      LinearFactor = 0.0;
    Apply = true;
  } else {
    if (ActiveDecibels(args, L"nonactivedb", db)) {
      LinearFactor = DecibelFactor(db);
      Apply = true;
    }
    Measure = mode == 0 && !noCalc && Channels >= 1 && Channels <= 2;
  }

  for (const wchar_t* item : kGainItems)
    tags.DeleteTag(item);
  OutputTags.used = 0;
  if (begin) {
    if (tags.Count() > 0 && tags.ToRawData(OutputTags) && OutputTags.used > 0) {
      begin->Tags = OutputTags.data;
      begin->TagsSize = static_cast<uint32_t>(OutputTags.used);
    } else {
      begin->Tags = nullptr;
      begin->TagsSize = 0;
    }
  }

  if (Measure) {
    const uint32_t rate = format.GetSampleRate();
    if (!Analysis.Init(static_cast<int32_t>(rate))) {
      Error((XStr(L"Sample Rate of ") + XStr2Number::UInt_Str(rate) + L" Hz not supported in this ReplayGain implementation").p,
            fn);
      Measure = false;
    }
    Analysis.ClearHistogram();
  }
  return 1;
}

int clDSP_ReplayGainApply::PassAudioBlock(STAudioBlock* block) {
  if (!block || !block->Data || block->DataLen == 0 || (!Measure && !Apply))
    return 1;
  const clWaveFormat format = clDSPStreamFormat::FormatOf(block->Info);
  const uint32_t b = format.GetBytesPerSample();
  if (b == 0)
    return 1;
  const uint64_t samples = block->DataLen / b;
  clPCMSamples view(block->Data, format, nullptr);
  const int channels = Channels > 0 ? Channels : 1;
  if (Measure) {
    for (uint64_t i = 0; i < samples; ++i) {
      const double x = ReplayGainAnalysis::ReadSample(view, i);
      Peak = std::max(Peak, std::fabs(x));
      Analysis.AddSample(x, channels);
      if (Analysis.WindowFull() || (block->LastBlock && i + 1 == samples))
        Analysis.ProcessWindow();
    }
  }
  if (Apply)
    for (uint64_t i = 0; i < samples; ++i)
      view.PutSample(static_cast<size_t>(i), ReplayGainAnalysis::ReadSample(view, i) * LinearFactor);
  return 1;
}

int clDSP_ReplayGainApply::AfterConversion(STEncoderBegin* begin) {
  if (!begin || begin->Failed != 0 || !Measure || Recorded)
    return 1;
  Recorded = true;
  const float gain = ReplayGainAnalysis::HistogramGain(Analysis.Histogram());
  const XStr source = begin->InFile ? begin->InFile : L"";
  if (source.Length() < 4)
    return 1;
  StoreGain(source, gain, Peak);
  if (WriteTag) {
    NTag items;
    items.AddTag(L"replaygain_track_gain", ReplayGainAnalysis::GainText(gain).p);
    items.AddTag(L"replaygain_track_peak", ReplayGainAnalysis::PeakText(Peak).p);
    XMemBuffer blob;
    if (items.ToRawData(blob))
      clDSP_ReplayGain::WriteTagsInto(source, blob, false, Report);
  }
  return 1;
}

extern const STDSPModule kDSPModule_ReplayGainApply = MakeDSPModule<clDSP_ReplayGainApply>(L"ReplayGain (Apply)");
