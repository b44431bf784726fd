// Views and controls, driven through their public actions as a window test would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/kit/Controls.h"
#include "app/kit/Window.h"
#include "app/kit/testing/Driver.h"

namespace kit = ob::kit;
using ob::kit::testing::Driver;

namespace {

// Checks views first, then the controls built on them, each test making its own objects so nothing
// carries over between them. Most control tests bind a Property and push a change through from one
// side or both: an assignment must show in the control, and a click or typed text must reach the
// property. Tests that need keys, focus or editing put their controls in a Window and bring it to
// the front before driving it. The others call the control directly, with no window at all.
TEST(KitViews, AddedViewsBelongToTheirParentEmbeddedOnesToTheirOwner) {
  auto container = std::make_unique<kit::View>(kit::Layout::Vertical);
  auto* label = container->add<kit::Label>("inside");
  label->setIdentifier("label");
  auto panel = std::make_unique<kit::View>(kit::Layout::Vertical);
  auto* field = panel->add<kit::TextField>("typed");
  // Embedding passes a reference, so the unique_ptr here keeps ownership. The container lists the
  // panel beside the label it owns, but destroying the container must only unlink the panel.
  panel->embedInView(*container);
  EXPECT_EQ(container->subviews(), (std::vector<kit::View*>{label, panel.get()}));
  EXPECT_EQ(panel->superview(), container.get());
  // The container goes; the embedded view lives on with its owner, whole.
  container.reset();
  EXPECT_EQ(panel->superview(), nullptr);
  EXPECT_EQ(field->text(), "typed");
  // Taken out and embedded elsewhere.
  kit::View other;
  panel->embedInView(other);
  panel->removeFromSuperview();
  EXPECT_TRUE(other.subviews().empty());
}

TEST(KitViews, RemoveViewHandsAnAddedViewBack) {
  kit::View box(kit::Layout::Horizontal);
  auto* button = box.add<kit::Button>("Go");
  // Ownership moves out to the caller, which keeps the raw button pointer valid for the checks
  // below.
  std::unique_ptr<kit::View> back = box.removeView(button);
  ASSERT_EQ(back.get(), button);
  EXPECT_TRUE(box.subviews().empty());
  // The button is still alive in back but is no longer a child, so a second removal yields null
  // instead of a second owner.
  EXPECT_EQ(box.removeView(button), nullptr);
}

TEST(KitViews, FindingSubviewsNearestFirst) {
  kit::View root;
  auto* outer = root.add<kit::View>();
  auto* deep = outer->add<kit::Button>("deep");
  deep->setIdentifier("ok");
  auto* near = root.add<kit::Button>("near");
  // Both buttons carry the same identifier, so only their position in the tree can decide which
  // one a search returns.
  near->setIdentifier("ok");
  // A depth-first walk would meet deep first, because outer was added before near.
  EXPECT_EQ(root.findSubview<kit::Button>(), near);
  EXPECT_EQ(root.findSubview<kit::TextField>(), nullptr);
  EXPECT_EQ(outer->findSubview<kit::Button>("ok"), deep);
  EXPECT_EQ(outer->findSubview<kit::Button>("other"), nullptr);
  // Children before grandchildren: the button directly in root wins.
  EXPECT_EQ(root.recurFindSubview<kit::Button>("ok"), near);
  // Every child counts as a View here, so the first one added wins.
  EXPECT_EQ(root.recurFindSubview<kit::View>(), outer);
  EXPECT_EQ(deep->recurFindSubview<kit::View>(), nullptr);  // the view itself is not examined
}

TEST(KitViews, AViewNeverShownReportsTheSizeItAsksForUntilSized) {
  kit::View box(kit::Layout::Vertical);
  box.add<kit::Label>("A label that needs some room");
  const kit::Size asked = box.size();
  // The exact size depends on how the label's text is measured, so only a positive size is
  // required. Once resized, the box must report exactly what it was given.
  EXPECT_GT(asked.width, 0);
  EXPECT_GT(asked.height, 0);
  box.resize({300, 120});
  EXPECT_EQ(box.size(), (kit::Size{300, 120}));
}

TEST(KitViews, HiddenAndEnabledFollowTheirProperties) {
  kit::Property<bool> hidden{false};
  kit::Property<bool> enabled{true};
  kit::View box;
  auto* button = box.add<kit::Button>("B");
  button->bindHidden(hidden);
  button->bindEnabled(enabled);
  // Both bindings exist before the values flip, so this tests that later changes are followed, not
  // just the value read at binding.
  hidden = true;
  enabled = false;
  EXPECT_TRUE(button->isHidden());
  EXPECT_FALSE(button->isEnabled());
}

TEST(KitControls, ButtonsCheckBoxesAndKeyEquivalents) {
  kit::Window window;
  auto* check = window.contentView().add<kit::Button>("Remember", kit::Button::Kind::CheckBox);
  kit::Property<bool> remembered{false};
  check->bindChecked(remembered);
  int pressed = 0;
  auto* ok = window.contentView().add<kit::Button>("OK");
  ok->setKeyEquivalent("Return");
  ok->setAction([&] { ++pressed; });
  window.makeKeyAndOrderFront();
  // The click turns the box from off to on and writes that to the property. The assignment after
  // it tests the opposite direction.
  check->performClick();
  EXPECT_TRUE(remembered.get());
  remembered = false;
  EXPECT_FALSE(check->checked());
  EXPECT_TRUE(Driver::pressButton(window, "OK"));
  Driver::pressKey(window, "Return");
  // One press comes from the button and one from its key equivalent.
  EXPECT_EQ(pressed, 2);
  ok->setEnabled(false);
  // A disabled button refuses the driver's press and ignores performClick, so the count stays at
  // 2.
  EXPECT_FALSE(Driver::pressButton(window, "OK"));
  ok->performClick();
  EXPECT_EQ(pressed, 2);
  window.close();
}

TEST(KitControls, TextFieldsCommitAndFormattersGuardThem) {
  kit::Window window;
  auto* field = window.contentView().add<kit::TextField>();
  auto* other = window.contentView().add<kit::TextField>();
  kit::Property<double> level{3};
  field->setFormatter(std::make_shared<kit::NumberFormatter>(0, 0.0, 10.0));
  field->bindValue(level);
  window.makeKeyAndOrderFront();
  EXPECT_EQ(field->text(), "3");
  field->focus();
  // Typing adds to the text already there, as "first!" shows below. Without clearing, the 7 would
  // join the 3 into a number above 10, which the formatter refuses.
  field->setText("");  // what the user sees is replaced by typing
  Driver::typeText(*field, "7");
  // Not committed while typing...
  EXPECT_DOUBLE_EQ(level.get(), 3);
  // ...but when editing ends.
  window.endEditing();
  EXPECT_DOUBLE_EQ(level.get(), 7);
  // The formatter refuses 42 (above 10): the value stays the last good one, and the field
  // keeps the typed text for the user to mend (it is never replaced behind the user's back).
  other->focus();
  field->focus();
  field->setText("");
  Driver::typeText(*field, "42");
  // A refused commit reports false, leaves its reason in lastError and does not touch the
  // property.
  EXPECT_FALSE(field->commitEditing());
  EXPECT_EQ(field->lastError(), "Please enter a number from 0 to 10.");
  EXPECT_EQ(field->text(), "42");
  EXPECT_DOUBLE_EQ(level.get(), 7);
  // A property change shows in the field.
  level = 4;
  // An assignment to the property does replace the refused "42" still standing in the field.
  EXPECT_EQ(field->text(), "4");

  kit::Property<std::string> name{"first"};
  // With true as second argument the property follows each typed character: "!" arrives without
  // editing being ended, unlike the number field above.
  other->bindText(name, true);
  other->focus();
  Driver::typeText(*other, "!");
  EXPECT_EQ(name.get(), "first!");
  window.close();
}

TEST(KitControls, PopUpsCarryRepresentedObjects) {
  kit::PopUpButton popup;
  popup.addItem("mp3 (Lame)", 3);
  popup.addSeparator();
  popup.addItem("FLAC", 7);
  // The separator takes an index of its own, which puts FLAC at 2 rather than 1.
  EXPECT_EQ(popup.count(), 3);
  EXPECT_EQ(popup.indexOfItemWithRepresentedObject(7), 2);
  // The type must match as well as the value: the string "7" does not find the int 7.
  EXPECT_EQ(popup.indexOfItemWithRepresentedObject(std::string("7")), -1);
  kit::Property<int> chosen{0};
  popup.bindSelectedIndex(chosen);
  EXPECT_EQ(popup.titleOfSelectedItem(), "mp3 (Lame)");
  chosen = 2;
  EXPECT_EQ(std::any_cast<int>(popup.representedObjectOfSelectedItem()), 7);
  EXPECT_TRUE(popup.selectItemWithTitle("mp3 (Lame)"));
  EXPECT_FALSE(popup.selectItemWithTitle("Opus"));
  // The user picks: the property follows.
  popup.onSelect(2);
  EXPECT_EQ(chosen.get(), 2);
}

TEST(KitControls, SegmentsRadiosAndSliders) {
  kit::SegmentedControl segments({"Off", "Low", "High"});
  kit::Property<int> segment{1};
  segments.bindSelectedSegment(segment);
  EXPECT_EQ(segments.selectedSegment(), 1);
  segments.performClick(2);
  EXPECT_EQ(segment.get(), 2);
  segments.setSegmentEnabled(0, false);
  segments.performClick(0);
  // A click on a disabled segment is ignored, so the property keeps 2 instead of going to 0.
  EXPECT_EQ(segment.get(), 2);

  kit::SegmentedControl plusMinus({"+", "-"}, kit::SegmentedControl::Mode::Momentary);
  int clicked = -1;
  plusMinus.onSelect = [&](int which) { clicked = which; };
  plusMinus.performClick(1);
  EXPECT_EQ(clicked, 1);
  // A momentary control reports the click through onSelect but keeps no selection, which reads as
  // -1.
  EXPECT_EQ(plusMinus.selectedSegment(), -1);

  kit::RadioGroup radios({"Copy", "Convert"});
  // Here -1 stands for no radio chosen, and binding must not force a choice.
  kit::Property<int> mode{-1};
  radios.bindSelectedIndex(mode);
  EXPECT_EQ(radios.selectedIndex(), -1);
  radios.performClick(1);
  EXPECT_EQ(mode.get(), 1);
  mode = 0;
  EXPECT_EQ(radios.selectedIndex(), 0);

  kit::Slider slider(0, 100, 20);
  slider.setTickMarks(5, true);  // 0, 25, 50, 75, 100
  kit::Property<double> value{0};
  slider.bindValue(value);
  // 60 lies 10 from the mark at 50 and 15 from the one at 75, so it settles on 50.
  value = 60;
  EXPECT_DOUBLE_EQ(slider.value(), 50);  // held to the nearest mark
  // The marks must go first, or 33.3 would be pulled to 25.
  slider.setTickMarks(0, false);
  slider.setValue(33.3);
  EXPECT_NEAR(slider.value(), 33.3, 0.01);
}

TEST(KitControls, ListsSelectAndProgressAnimates) {
  kit::ListView list(true);
  list.setItems({"a", "b", "c"});
  int changes = 0;
  list.onSelectionChanged = [&] { ++changes; };
  list.selectRows({2, 0});
  // Rows come back in ascending order, whatever order they were selected in.
  EXPECT_EQ(list.selectedRows(), (std::vector<int>{0, 2}));
  // How many times one selection change is reported is left open; it must be at least once.
  EXPECT_GT(changes, 0);
  list.deselectAll();
  EXPECT_TRUE(list.selectedRows().empty());

  kit::ProgressIndicator busy(true);
  EXPECT_FALSE(busy.isAnimating());
  busy.startAnimation();
  EXPECT_TRUE(busy.isAnimating());
  busy.stopAnimation();
  EXPECT_FALSE(busy.isAnimating());
}

TEST(KitControls, LabelsShowPlainAndRichTextAndFollowTheirProperty) {
  kit::Property<std::string> message{"One moment please..."};
  kit::Label label;
  label.bindText(message);
  EXPECT_EQ(label.text(), "One moment please...");
  message = "Done";
  EXPECT_EQ(label.text(), "Done");
  kit::RichText rich("Visit ");
  rich.append(kit::RichText::hyperlink("the site", "https://example.org/"));
  label.setRichText(rich);
  // The plain text keeps the link's words and leaves out its address, which appears only in the
  // HTML.
  EXPECT_EQ(label.text(), "Visit the site");
  EXPECT_NE(rich.toHtml().find("<a href=\"https://example.org/\">"), std::string::npos);
  EXPECT_NE(rich.toHtml().find("text-decoration:underline"), std::string::npos);
  EXPECT_TRUE(kit::RichText::withImageNamed("").empty());
  EXPECT_TRUE(kit::RichText::withImage(kit::Image()).empty());
}

TEST(KitControls, ATintViewKeepsItsTint) {
  kit::TintView tint;
  // Null means no tint is set, which is why the tint is passed and returned by pointer.
  EXPECT_EQ(tint.tint(), nullptr);
  const kit::Color red = kit::Color::rgb(255, 0, 0, 128);
  tint.setTint(&red);
  ASSERT_NE(tint.tint(), nullptr);
  EXPECT_EQ(*tint.tint(), red);
  // The view needs a size before the snapshot, so that pixel (10, 10) falls inside the picture.
  tint.resize({20, 20});
  const kit::Image drawn = tint.snapshot();
  // At alpha 128 the red mixes with whatever lies beneath, so the test compares channels instead
  // of expecting an exact colour.
  EXPECT_EQ(drawn.pixel(10, 10).red > drawn.pixel(10, 10).green, true);
}

}  // namespace
