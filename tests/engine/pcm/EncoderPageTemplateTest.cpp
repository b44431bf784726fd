#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/pcm/clEncoderPageTemplate.h"
#include "foundation/text/XStr.h"
#include "foundation/containers/XStrList.h"

namespace {

std::wstring Build(std::initializer_list<const wchar_t*> items) {
    XStrList list(items);
    return clEncoderPageTemplate::BuildDefaultCommandLine(list).p;
}

// A checkbox: keyword, caption, two layout items, default, tooltip, checked and unchecked
// command-line texts.
#define CHECKBOX(keyword, def, on, off) keyword, L"Caption", L"10", def, L"tip", on, off

TEST(EncoderPageTemplate, CheckboxesFollowTheirDefault) {
    EXPECT_EQ(Build({CHECKBOX(L"[checkbox]", L"1", L"--on", L"--off"), L"tail"}), L"--on");
    EXPECT_EQ(Build({CHECKBOX(L"[checkbox]", L"0", L"--on", L"--off"), L"tail"}), L"--off");
    // Keywords ignore letter case.
    EXPECT_EQ(Build({CHECKBOX(L"[CheckBox]", L"1", L"--on", L"--off")}), L"--on");
    // Standing among the last six items, the keyword is ordinary text.
    EXPECT_EQ(Build({L"[checkbox]", L"Caption", L"10", L"1", L"tip", L"--on"}), L"");
}

TEST(EncoderPageTemplate, CombosSlidersAndRadios) {
    // Combo: keyword, caption, three layout items, default, then (display, cli) pairs.
    auto combo = [](const wchar_t* keyword, const wchar_t* def) {
        return Build({keyword, L"Mode", L"1", L"2", def, L"A", L"a", L"B", L"b", L"C", L"c", L"", L"[clistring]", L"!"});
    };
    EXPECT_EQ(combo(L"[combo]", L"2"), L"b!");
    EXPECT_EQ(combo(L"[slider]", L"3"), L"c!");
    EXPECT_EQ(combo(L"[COMBO]", L"1"), L"a!");
    EXPECT_EQ(combo(L"[combo]", L"0"), L"!");
    EXPECT_EQ(combo(L"[combo]", L"4"), L"!");
    EXPECT_EQ(combo(L"[combo]", L"-1"), L"!");

    // Radio: keyword, default, then groups of display, two items, cli; the options may
    // also end at the end of the list.
    EXPECT_EQ(Build({L"[radio]", L"2", L"One", L"x", L"y", L"-1", L"Two", L"x", L"y", L"-2"}), L"-2");
    EXPECT_EQ(Build({L"[radio]", L"1", L"One", L"x", L"y", L"-1", L"", L"x", L"y", L"-2", L"[clistring]", L"z"}),
              L"-1z");
}

TEST(EncoderPageTemplate, RadioWithSliders) {
    std::initializer_list<const wchar_t*> items = {
        L"[radio&slider]", L"Rate", L"1", L"2", L"2",
        L"VBR", L"a", L"b", L"-V", L"1", L"0", L"0", L"1", L"1", L"[/sliderend]",
        L"CBR", L"a", L"b", L"-b", L"3", L"96", L"96", L"128", L"128", L"192", L"192", L"[/SLIDEREND]",
        L"",
        L"[clistring]", L"x",
    };
    EXPECT_EQ(Build(items), L"-b 192x");
}

TEST(EncoderPageTemplate, DisableRegionSuppressesEveryControlInside) {
    std::initializer_list<const wchar_t*> items = {
        CHECKBOX(L"[disablecheckbox]", L"1", L"--lossless", L"--lossy"),
        L"[combo]", L"Mode", L"1", L"2", L"1", L"A", L"-a", L"",
        L"[radio&slider]", L"Rate", L"1", L"2", L"1",
        L"VBR", L"a", L"b", L"-V", L"1", L"0", L"-q0", L"[/sliderend]", L"",
        L"[clistring]", L"suppressed",
        L"[/disablecheckbox]", L"p1", L"p2", L"p3", L"p4", L"p5", L"p6",
        CHECKBOX(L"[checkbox]", L"1", L"--after", L"--not"),
    };
    EXPECT_EQ(Build(items), L"--lossless --after");

    // Unchecked, the region stays enabled and the box adds its unchecked text.
    std::initializer_list<const wchar_t*> open = {
        CHECKBOX(L"[disablecheckbox]", L"0", L"--lossless", L"--lossy"),
        L"[combo]", L"Mode", L"1", L"2", L"1", L"A", L"-a", L"",
    };
    EXPECT_EQ(Build(open), L"--lossy -a");
}

TEST(EncoderPageTemplate, PresentationItemsAndEmptyTexts) {
    std::initializer_list<const wchar_t*> items = {
        L"[image]", L"[checkbox]", L"1", L"2", L"3",  // parameters are free text
        L"[label]", L"Quality", L"1", L"2", L"3",
        L"[helpbutton]", L"url", L"1", L"2",
        L"[msgifnoencoder]", L"Install the encoder",
        L"[clistring]", L"-q",
        L"[combo]", L"Mode", L"1", L"2", L"1", L"Default", L"", L"",
        L"[clistring]", L"5",
    };
    // The empty option text still adds its blank.
    EXPECT_EQ(Build(items), L"-q 5");
    EXPECT_EQ(Build({}), L"");
    EXPECT_EQ(Build({L"[clistring]"}), L"");
}

}  // namespace
