// The one table of naming tokens and its users: the template expander (plain and as a
// path), the command-line encoders' templates, the naming editor's menus, the naming
// elements list and the coloured description. Every token must give the same value in
// every user that expands it, and every user must show the table's texts.
#include "tags/NamingTokens.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <string>

#include "encoders/ExpandNamingTokens.h"
#include "foundation/containers/XStrList.h"
#include "sync/KVCFileNamingElement.h"
#include "sync/naming/DynamicNaming.h"
#include "sync/naming/DynamicNamingCatalogue.h"
#include "tags/NTag.h"

namespace {

std::string Narrow(const std::wstring& text) { return XStr(text.c_str()).GetUTF8(); }

// A Sunday, in local time: 13 December 2026, 10:20:30.
std::time_t KnownSunday() {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 13;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST(NamingTokensTest, TheMomentsItemsAreMadeInTheirForms) {
  NTag tags;
  NamingTokens::AddNowItems(tags, KnownSunday());
  EXPECT_EQ(std::wstring(tags.GetTag(L"date").p), L"2026-12-13");
  EXPECT_EQ(std::wstring(tags.GetTag(L"time").p), L"10:20:30");
  EXPECT_EQ(std::wstring(tags.GetTag(L"day_of_week").p), L"0");
  EXPECT_EQ(std::wstring(tags.GetTag(L"now_year").p), L"2026");
  NTag monday;
  NamingTokens::AddNowItems(monday, KnownSunday() + 86400);
  EXPECT_EQ(std::wstring(monday.GetTag(L"day_of_week").p), L"1");
}

TEST(NamingTokensTest, EveryTokenExpandsToTheSameValueInEveryUser) {
  // One collection holding every item the table reads: a value of its own for each,
  // number pairs for "track" and "disc", and the items of a known moment.
  NTag tags;
  std::set<std::wstring> items;
  for (const NamingToken& token : NamingTokens::All()) items.insert(token.item);
  for (const std::wstring& item : items) {
    if (item == L"track") {
      tags.AddTag(L"track", L"7/9");
    } else if (item == L"disc") {
      tags.AddTag(L"disc", L"3/4");
    } else if (item != L"date" && item != L"time" && item != L"day_of_week" && item != L"now_year") {
      tags.AddTag(item.c_str(), (L"value of " + item).c_str());
    }
  }
  NamingTokens::AddNowItems(tags, KnownSunday());
  const std::map<std::wstring, std::wstring> numberForms = {
      {L"[track]", L"07"}, {L"[track_unpad]", L"7"}, {L"[track_total]", L"09"}, {L"[track_total_unpad]", L"9"},
      {L"[disc]", L"3"},   {L"[disc_total]", L"4"},
  };
  const std::map<std::wstring, std::wstring> moment = {
      {L"[date]", L"2026-12-13"}, {L"[time]", L"10:20:30"}, {L"[day_of_week]", L"0"}, {L"[now_year]", L"2026"}};

  const XStrList noExtra;
  size_t inEncoders = 0;
  for (const NamingToken& token : NamingTokens::All()) {
    SCOPED_TRACE(Narrow(token.token));
    std::wstring expected = L"value of " + std::wstring(token.item);
    if (numberForms.count(token.token)) expected = numberForms.at(token.token);
    if (moment.count(token.token)) expected = moment.at(token.token);
    EXPECT_EQ(NamingTokens::Format(token.form, tags.GetTag(token.item).p), expected);

    // The expander, as it is and as a path, in upper case too.
    EXPECT_EQ(std::wstring(DynamicNaming::Expand(XStr(token.token), tags, nullptr, false).p), expected);
    EXPECT_EQ(std::wstring(DynamicNaming::Expand(XStr(token.token), tags, nullptr, true).p), expected);
    EXPECT_EQ(std::wstring(DynamicNaming::ExpandPath(XStr(token.token), tags, nullptr).p),
              std::wstring(DynamicNaming::MakeSafeRelativePath(XStr(expected.c_str())).p));
    const XStr upper = XStr(token.token).Upper();
    EXPECT_EQ(std::wstring(DynamicNaming::Expand(upper, tags, nullptr, false).p), expected);

    // The encoders' templates: the same value for their tokens, the text left alone
    // for the others.
    const std::wstring inTemplate = ExpandNamingTokens(XStr(token.token), tags, noExtra).p;
    if (token.inEncoderTemplates) {
      ++inEncoders;
      EXPECT_EQ(inTemplate, expected);
      EXPECT_EQ(std::wstring(ExpandNamingTokens(upper, tags, noExtra).p), expected);
    } else {
      EXPECT_EQ(inTemplate, token.token);
    }
  }
  EXPECT_EQ(inEncoders, 13u);
}

TEST(NamingTokensTest, TheEncodersAndTheNamingMakeTheSameMomentsItems) {
  // Made one after the other, both in the same second (tried again when a second ended
  // between them): the same four items.
  for (int attempt = 0; attempt < 5; ++attempt) {
    NTag naming;
    DynamicNaming::AddNowValues(naming);
    NTag encoders;
    AddNamingDateItems(encoders);
    if (naming.GetTag(L"time") != encoders.GetTag(L"time")) continue;
    for (const wchar_t* item : {L"date", L"time", L"day_of_week", L"now_year"}) {
      SCOPED_TRACE(Narrow(item));
      EXPECT_EQ(std::wstring(encoders.GetTag(item).p), std::wstring(naming.GetTag(item).p));
      const XStr token = XStr(L"[") + item + L"]";
      EXPECT_EQ(std::wstring(ExpandNamingTokens(token, encoders, XStrList()).p),
                std::wstring(DynamicNaming::Expand(token, naming, nullptr, true).p));
    }
    std::tm local{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &local);
    const std::wstring day = encoders.GetTag(L"day_of_week").p;
    ASSERT_EQ(day.size(), 1u);
    EXPECT_TRUE(day[0] >= L'0' && day[0] <= L'6') << Narrow(day);
    return;
  }
  FAIL() << "no two calls fell into the same second";
}

TEST(NamingTokensTest, MenusElementsAndDescriptionShowTheTablesTexts) {
  std::map<std::string, std::string> menuTitles;  // inserted text -> title
  for (auto list : {&DynamicNamingCatalogue::TagElements, &DynamicNamingCatalogue::PropertyElements}) {
    for (const DynamicNamingCatalogue::Entry& entry : list(true)) menuTitles[entry.text] = entry.title;
  }
  std::map<std::wstring, std::wstring> helps;  // element -> help text
  for (const auto& element : KVCFileNamingElement::elements()) helps[element->name().p] = element->description().p;

  for (const NamingToken& token : NamingTokens::All()) {
    SCOPED_TRACE(Narrow(token.token));
    const std::string text = Narrow(token.token);
    if (token.menu == NamingToken::Menu::None) {
      EXPECT_EQ(menuTitles.count(text), 0u);
    } else {
      ASSERT_EQ(menuTitles.count(text), 1u);
      EXPECT_EQ(menuTitles[text], token.menuTitle);
    }
    if (token.help) {
      ASSERT_EQ(helps.count(token.token), 1u);
      EXPECT_EQ(helps[token.token], token.help);
    } else {
      EXPECT_EQ(helps.count(token.token), 0u);
    }
    const std::wstring described = DynamicNaming::Describe(XStr(token.token)).p;
    EXPECT_NE(described.find(token.label), std::wstring::npos) << Narrow(described);
    EXPECT_EQ(described.find(L'['), std::wstring::npos) << Narrow(described);
  }
  // Every bracketed entry of the menus and the list that is no form or action is a
  // token of the table.
  for (const auto& [text, title] : menuTitles) {
    if (text.find("[]") == std::string::npos)
      EXPECT_NE(NamingTokens::Find(XStr::FromUTF8(text.c_str()).p), nullptr) << text;
  }
  for (const auto& [name, help] : helps) {
    if (!name.empty() && name[0] == L'[' && name.find(L"[]") == std::wstring::npos)
      EXPECT_NE(NamingTokens::Find(name.c_str()), nullptr) << Narrow(name);
  }
}

}  // namespace
