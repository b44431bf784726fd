// The modules describe their own formats (lossless or lossy, extensions), and the sync's
// format list, its default copy lists and the encoding page's two encoder pickers read
// those descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sync_ui/OBConfigureSyncEncodingView.h"
#include "engine/ModuleRegistry.h"
#include "engine/clkVDecoder.h"
#include "foundation/containers/XStrList.h"
#include "tags/NTag.h"
#include "sync/clsASync.h"

namespace {

std::string U(const wchar_t* text) { return text ? XStr(text).GetUTF8() : std::string("(null)"); }

std::vector<std::string> Split(const wchar_t* extensions) {
  std::vector<std::string> list;
  const XStrList parts(extensions, L";");
  for (int64_t i = 0; i < parts.Count(); ++i) list.push_back(U(parts.GetText(i)));
  return list;
}

std::vector<std::pair<std::string, std::string>> FormatList() {
  XStrList names, extensions;
  clsASync::GetFormatList(names, extensions);
  std::vector<std::pair<std::string, std::string>> rows;
  for (int64_t i = 0; i < names.Count(); ++i)
    rows.emplace_back(U(names.GetText(i)), U(extensions.GetText(static_cast<int64_t>(names.GetValue(i)))));
  return rows;
}

std::string DefaultCopyList(const wchar_t* type) {
  NTag settings;
  settings.SetTag(L"Type", type);
  clsASync::SetDefaultSettings(settings);
  return settings.GetTag(L"Copy1To1").GetUTF8();
}

// The built-in table is installed for the whole program (BuiltinModulesEnvironment).
TEST(ModuleFormatsTest, EveryModuleDescribesItsFormatsAndTheLosslessAnswersAreTheKnownOnes) {
  ASSERT_GT(ModuleRegistry::DecoderCount(), 0);
  for (int i = 0; i < ModuleRegistry::DecoderCount(); ++i) {
    const STDecoderModule& record = *ModuleRegistry::DecoderAt(i);
    SCOPED_TRACE(U(record.Name));
    ASSERT_NE(record.Formats, nullptr);
    ASSERT_NE(record.Formats[0].Name, nullptr);
    for (const STFormatDescription* format = record.Formats; format->Name; ++format) {
      SCOPED_TRACE(U(format->Name));
      EXPECT_NE(format->Properties, 0u);
      const std::vector<std::string> extensions = Split(format->Extensions);
      ASSERT_FALSE(extensions.empty());
      // Each extension the module describes is one a file of it is opened by.
      for (const std::string& extension : extensions) {
        clkVDecoder decoder;
        ASSERT_TRUE(clkVDecoder::LoadForFile(XStr::FromUTF8(("/m/a" + extension).c_str()).p, decoder,
                                             STNStdReport::Silent(), false))
            << extension;
        EXPECT_EQ(decoder.GetName().GetUTF8(), U(record.Name)) << extension;
      }
    }
  }
  ASSERT_GT(ModuleRegistry::EncoderCount(), 0);
  for (int i = 0; i < ModuleRegistry::EncoderCount(); ++i) {
    const wchar_t* name = ModuleRegistry::EncoderNameAt(i);
    SCOPED_TRACE(U(name));
    const STFormatDescription* format = ModuleRegistry::EncoderFormat(name);
    ASSERT_NE(format, nullptr);
    ASSERT_NE(format->Name, nullptr);
    EXPECT_NE(format->Properties, 0u);
    const std::vector<std::string> extensions = Split(format->Extensions);
    ASSERT_FALSE(extensions.empty());
    // The first is the one its instances give their output files (a command-line module
    // knows its own only from the definitions file installed beside the program).
    const std::string written = ModuleRegistry::GetEncoderExtension(name).GetUTF8();
    if (!written.empty()) EXPECT_EQ(extensions.front(), written);
  }

  // The encoders the encoding page offers as lossless, the names ignoring case.
  const struct {
    const wchar_t* name;
    bool lossless;
  } encoders[] = {
      {L"mp3 (Lame)", false},     {L"AIFF", true},           {L"Apple Lossless", true}, {L"FLAC", true},
      {L"Monkey's Audio", true},  {L"Ogg Vorbis", false},    {L"Opus", false},          {L"Wave", true},
      {L"WavPack", true},         {L"m4a FDK (AAC)", false}, {L"Apple AAC", false},     {L"flac", true},
      {L"monkey's audio", true},  {L"WAVPACK", true},        {L"DSD", false},           {L"Monkeys Audio", false},
      {L"", false},
  };
  for (const auto& c : encoders)
    EXPECT_EQ(OBConfigureSyncEncodingView::IsLosslessEncoder(c.name), c.lossless) << U(c.name);

  // The formats a sync offers, with their extensions as the copy list holds them.
  EXPECT_EQ(FormatList(), (std::vector<std::pair<std::string, std::string>>{
                              {"mp3", ".mp3"},
                              {"Wave", ".wav"},
                              {"AIFF", ".aif;.aiff"},
                              {"FLAC", ".flac"},
                              {"m4a [Apple Lossless]", ".m4aLOSSLESS"},
                              {"m4a [AAC Lossy]", ".m4aLOSSY"},
                              {"Ogg Vorbis", ".ogg;.oga"},
                              {"Opus", ".opus"},
                              {"Musepack", ".mp+;.mpp;.mpc"},
                              {"Monkey's Audio", ".ape"},
                              {"WavPack", ".wv"},
                              {"DSD", ".dsf;.dff"},
                          }));
  // Which of them the sync counts as lossless (names exact), with the names earlier
  // versions stored; formats a sync does not offer are not its business.
  const struct {
    const wchar_t* name;
    bool lossless;
  } formats[] = {
      {L"mp3", false},
      {L"Wave", true},
      {L"AIFF", true},
      {L"FLAC", true},
      {L"m4a [Apple Lossless]", true},
      {L"m4a [AAC Lossy]", false},
      {L"Ogg Vorbis", false},
      {L"Opus", false},
      {L"Musepack", false},
      {L"Monkey's Audio", true},
      {L"WavPack", true},
      {L"DSD", true},
      {L"Windows Media Audio [Lossless]", true},
      {L"Monkeys Audio", true},
      {L"Wavpack", true},
      {L"wavpack", false},
      {L"flac", false},
      {L"Wave64", false},
      {L"CAF", false},
      {L"Apple Lossless", false},
      {L"", false},
  };
  for (const auto& c : formats) EXPECT_EQ(clsASync::IsLosslessFormatName(c.name), c.lossless) << U(c.name);
  EXPECT_FALSE(clsASync::IsLosslessFormatName(nullptr));
}

// Stand-in modules: only their names and descriptions are read.
constexpr STFormatDescription kFakeFormats[] = {
    {L"FLAC", STFormatDescription::Lossy, L".flc"},
    {L"Opus", STFormatDescription::Lossless, L".opus;.ops"},
    {L"mp3", STFormatDescription::Lossy, L".mp3"},
    {L"Musepack", STFormatDescription::Lossless | STFormatDescription::Lossy, L".MP3"},
    {L"Not Offered", STFormatDescription::Lossless, L".no"},
    {nullptr, 0, nullptr},
};
constexpr STFormatDescription kNewLossless = {L"New", STFormatDescription::Lossless, L".new"};
constexpr STFormatDescription kLossyFlac = {L"FLAC", STFormatDescription::Lossy, L".flc"};

STDecoderModule FakeDecoder() {
  STDecoderModule record{};
  record.Name = L"Fake";
  record.Formats = kFakeFormats;
  return record;
}

STEncoderModule FakeEncoder(const STFormatDescription* format) {
  STEncoderModule record{};
  record.Format = format;
  return record;
}

TEST(ModuleFormatsTest, TheDescriptionsDecideTheFormatListTheCopyListsAndTheEncoderPickers) {
  static const STDecoderModule decoder = FakeDecoder();
  static const STEncoderModule newEncoder = FakeEncoder(&kNewLossless);
  static const STEncoderModule flacEncoder = FakeEncoder(&kLossyFlac);
  static const STEncoderModule silentEncoder = FakeEncoder(nullptr);
  static const STDecoderModule* const decoders[] = {&decoder, nullptr};
  static const STEncoderEntry encoders[] = {
      {L"New Lossless", &newEncoder}, {L"FLAC", &flacEncoder}, {L"Silent", &silentEncoder}, {nullptr, nullptr}};
  const STModuleTables previous = ModuleRegistry::Install(STModuleTables{decoders, encoders, nullptr});

  EXPECT_TRUE(OBConfigureSyncEncodingView::IsLosslessEncoder(L"New Lossless"));
  EXPECT_TRUE(OBConfigureSyncEncodingView::IsLosslessEncoder(L"new lossless"));
  EXPECT_FALSE(OBConfigureSyncEncodingView::IsLosslessEncoder(L"FLAC"));
  EXPECT_FALSE(OBConfigureSyncEncodingView::IsLosslessEncoder(L"Silent"));
  EXPECT_FALSE(OBConfigureSyncEncodingView::IsLosslessEncoder(L"WavPack"));

  // In the sync's order; a shared extension (case ignored) says which sources it stands
  // for; a format no module describes is not offered.
  EXPECT_EQ(FormatList(), (std::vector<std::pair<std::string, std::string>>{
                              {"mp3", ".mp3LOSSY"},
                              {"FLAC", ".flc"},
                              {"Opus", ".opus;.ops"},
                              {"Musepack", ".MP3LOSSLESS"},
                          }));
  EXPECT_TRUE(clsASync::IsLosslessFormatName(L"Opus"));
  EXPECT_TRUE(clsASync::IsLosslessFormatName(L"Musepack"));
  EXPECT_FALSE(clsASync::IsLosslessFormatName(L"FLAC"));
  EXPECT_FALSE(clsASync::IsLosslessFormatName(L"WavPack"));
  EXPECT_FALSE(clsASync::IsLosslessFormatName(L"Not Offered"));
  // A phone copies the lossy formats, a library folder every one.
  EXPECT_EQ(DefaultCopyList(L"3"), ".mp3LOSSY;.flc");
  EXPECT_EQ(DefaultCopyList(L"5"), ".mp3LOSSY;.flc;.opus;.ops;.MP3LOSSLESS");

  ModuleRegistry::Install(previous);
  EXPECT_EQ(DefaultCopyList(L"3"), ".mp3;.m4aLOSSY;.ogg;.oga;.opus;.mp+;.mpp;.mpc");
}

}  // namespace
