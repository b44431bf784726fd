// The table of destination kinds and its readers: the factory makes each kind's
// destination with the table's capabilities and answers the table for any type without
// making one; the "Type" texts go both ways; the defaults of a new sync follow the kind.
#include "sync/SyncDestinationType.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "sync/SyncSettingNames.h"
#include "sync/clsASync.h"
#include "sync/destinations/clFileAccessCommon.h"
#include "sync/destinations/clFileAccessDariva.h"
#include "sync/destinations/clFileAccessFactory.h"
#include "tags/NTag.h"

namespace {

TEST(DestinationTypesTest, TheFactoryMakesEveryKindWithTheTablesCapabilities) {
  std::set<std::string> names;
  for (const SyncDestinationKind& kind : SyncDestinationTypes::All()) {
    const int64_t type = static_cast<int64_t>(kind.type);
    SCOPED_TRACE(kind.name);
    EXPECT_TRUE(names.insert(kind.name).second);
    EXPECT_EQ(SyncDestinationTypes::Find(kind.type), &kind);
    EXPECT_EQ(clFileAccessFactory::Capabilities(type), kind.capabilities);
    EXPECT_NE(kind.capabilities, 0);
    // The phone app's destination would publish the pairing service while it exists.
    if (kind.type == SyncDestinationType::DarivaApp) {
      EXPECT_EQ(clFileAccessDariva::kCapabilities, kind.capabilities);
      continue;
    }
    std::unique_ptr<clFileAccessCommon> made(clFileAccessFactory::Create(type));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetCapabilities(), kind.capabilities);

    NTag settings;
    SyncDestinationTypes::Set(settings, kind.type);
    EXPECT_EQ(settings.GetTag(L"Type"), XStr(std::to_wstring(type).c_str()));
    EXPECT_EQ(SyncDestinationTypes::Of(settings), kind.type);
    clFileAccessCommon::StoreSyncSupports(settings);
    EXPECT_EQ(settings.GetTag(L"SyncSupports"), XStr(std::to_wstring(kind.capabilities).c_str()));
  }
  EXPECT_EQ(names.size(), 5u);
  for (int64_t unknown : {0, 6, 7, 99, -1}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(SyncDestinationTypes::Find(static_cast<SyncDestinationType>(unknown)), nullptr);
    EXPECT_EQ(clFileAccessFactory::Capabilities(unknown), 0);
    EXPECT_EQ(std::unique_ptr<clFileAccessCommon>(clFileAccessFactory::Create(unknown)), nullptr);
  }
}

TEST(DestinationTypesTest, NewSyncsTakeTheDefaultsOfTheirKind) {
  for (const SyncDestinationKind& kind : SyncDestinationTypes::All()) {
    SCOPED_TRACE(kind.name);
    NTag settings;
    SyncDestinationTypes::Set(settings, kind.type);
    clsASync::SetDefaultSettings(settings);
    const std::wstring naming = settings.GetTag(L"Naming").p;
    EXPECT_EQ(naming == L"[subpath]/[origfilename]", kind.keepsSourcePaths) << XStr(naming.c_str()).GetUTF8();
    const std::wstring bits = settings.GetTag(L"BitDepth").p;
    EXPECT_EQ(bits, kind.defaults == SyncDestinationDefaults::Library ? L"32" : L"16");
    const std::wstring lossy = settings.GetTag(L"LossyEnc").p;
    EXPECT_EQ(lossy, kind.defaults == SyncDestinationDefaults::Phone ? L"m4a FDK (AAC)" : L"mp3 (Lame)");
    EXPECT_EQ(settings.GetTag(L"DSPSettings").IsEmpty(), kind.defaults != SyncDestinationDefaults::Player);
  }
}

// The kind's "Type" text and the setting that names its destination are what the driver
// checks a new sync against: each such setting is one the engine knows, and only the
// exact stored texts name a kind.
TEST(DestinationTypesTest, EachKindIsNamedByItsTypeTextAndALocationSettingTheEngineKnows) {
  for (const SyncDestinationKind& kind : SyncDestinationTypes::All()) {
    SCOPED_TRACE(kind.name);
    const std::string text = XStr(SyncDestinationTypes::Text(kind.type)).GetUTF8();
    EXPECT_EQ(SyncDestinationTypes::FindText(text), &kind);
    EXPECT_TRUE(SyncSettingNames::IsKnown(kind.locationSetting)) << kind.locationSetting;
    EXPECT_NE(SyncDestinationTypes::ListText().find(text + " " + kind.description), std::string::npos);
  }
  for (const char* other : {"", "0", "6", "02", "2 ", "+2", "-1", "x"})
    EXPECT_EQ(SyncDestinationTypes::FindText(other), nullptr) << '"' << other << '"';
  EXPECT_TRUE(SyncSettingNames::IsKnown("filteredhashes7"));
  EXPECT_TRUE(SyncSettingNames::IsKnown("sharelocation"));
  EXPECT_FALSE(SyncSettingNames::IsKnown("filteredhashes8"));
  EXPECT_FALSE(SyncSettingNames::IsKnown("ShareLocations"));
}

}  // namespace
