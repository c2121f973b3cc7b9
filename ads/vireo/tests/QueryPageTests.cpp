// The questionnaire page on its own: layout by question type, the wheels'
// widths, the answer record, and the page's own button tracking (a touch
// must begin and end on one button).

#include <gtest/gtest.h>

#include "ads/vireo/QueryPage.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

namespace ui = platform::ui;
using platform::Value;
using vireo::QueryPage;

// Seconds since 1970, a moment in January 2027. The clock is held here so that a date the page
// derives from the present can be compared exactly.
constexpr double kNow = 1'800'000'000.0;

// Keeps the calls in order, so the size of `got` tells how often the page reported. An empty
// optional is a skip; a filled one holds the answer's record.
struct Answers : vireo::QueryPageDelegate {
    std::vector<std::optional<Value>> got;
    void queryDone(const std::optional<Value>& answer) override { got.push_back(answer); }
};

class QueryPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useManualTime(kNow);
        ui::View::setAnimationsEnabled(false);
        window = std::make_shared<ui::Window>(ui::Screen::mainScreen().bounds());
        window->makeKeyAndVisible();
        // The list belongs to the shared application and outlives a test, so addresses opened by
        // an earlier one would upset the counts here.
        ui::Application::sharedApplication().clearOpenedURLs();
    }
    // Animations and the clock are settings of the whole process, so both go back to normal for
    // the tests that follow.
    void TearDown() override {
        window->setHidden(true);
        ui::View::setAnimationsEnabled(true);
        platform::Clock::useRealTime();
    }
    // Gives null when the page refuses the query, though `page` then still holds the refused page.
    // Each call makes a new page, so pointers taken from the former one's elements must be fetched
    // again.
    std::shared_ptr<QueryPage> show(Value query) {
        page = QueryPage::create();
        page->setDelegate(answers);
        if (!page->createQuery(query)) return nullptr;
        window->addSubview(page);
        return page;
    }
    // Null when the question is answered with something other than a text field, such as wheels or
    // a date picker.
    ui::TextField* field() { return dynamic_cast<ui::TextField*>(page->formElement().get()); }
    // A finger put down on `from` and lifted on `to` (both in the page).
    void touch(ui::Point from, ui::Point to) {
        // Touches carry window coordinates, so the page's point is converted first. The handlers
        // are then called directly, without the window's hit testing, which leaves the page to
        // decide which button was meant.
        auto at = [&](ui::Point p, ui::TouchPhase phase) {
            ui::Touch t;
            t.phase = phase;
            t.locationInWindow = page->convertPoint(p, nullptr);
            t.window = window;
            return t;
        };
        const auto began = at(from, ui::TouchPhase::Began);
        page->touchesBegan({began}, *ui::Event::touchEvent({began}));
        const auto ended = at(to, ui::TouchPhase::Ended);
        page->touchesEnded({ended}, *ui::Event::touchEvent({ended}));
    }
    // A frame is in its superview's coordinates, so the result suits `touch` only for a view
    // placed directly in the page.
    static ui::Point centre(const ui::View& v) { return {v.frame().midX(), v.frame().midY()}; }
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<QueryPage> page;
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(QueryPageTest, WheelsShareTheWidthByTheirLongestTitles) {
    struct Case {
        const char* name;
        Value wheels;
        std::vector<double> widths;
    };
    // The longest title of each wheel sets its share: 6 and 2 characters of 8 in all give 280 * 6
    // / 8 = 210 and 280 * 2 / 8 = 70. With no characters at all there is no ratio to take, and the
    // width is split evenly.
    const Case cases[] = {
        {"6 and 2 characters", Value::array({Value::array({"abc", "abcdef"}), Value::array({"ab", "a"})}), {210, 70}},
        {"one wheel", Value::array({Value::array({"x"})}), {280}},
        {"all titles empty", Value::array({Value::array({""}), Value::array({""})}), {140, 140}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueryPage::wheelWidths(c.wheels, 280), c.widths);
    }
}

TEST_F(QueryPageTest, APickerAnswerJoinsTheChosenTitlesOfEveryWheel) {
    ASSERT_TRUE(show(Value::dict({{"var", "fav"},
                                  {"type", "picker"},
                                  {"q", "Pick"},
                                  {"extra", Value::array({Value::array({"red", "blue"}), Value::array({"cat", "dog"})})}})));
    auto* wheels = dynamic_cast<ui::PickerView*>(page->formElement().get());
    ASSERT_NE(wheels, nullptr);
    EXPECT_EQ(wheels->numberOfComponents(), 2);
    ASSERT_EQ(page->componentWidths().size(), 2u);
    EXPECT_DOUBLE_EQ(page->componentWidths()[0] + page->componentWidths()[1], page->frame().size.width - 20);
    EXPECT_EQ(page->submitButton()->superview(), page);
    // The row comes first, then the wheel: row 1 of wheel 0 is "blue", and row 1 of wheel 1 is
    // "dog".
    ASSERT_TRUE(wheels->userSelectRow(1, 0));
    ASSERT_TRUE(wheels->userSelectRow(1, 1));
    touch(centre(*page->submitButton()), centre(*page->submitButton()));
    ASSERT_EQ(answers->got.size(), 1u);
    ASSERT_TRUE(answers->got[0]);
    EXPECT_EQ((*answers->got[0])["value"], Value("blue;dog"));
    EXPECT_EQ((*answers->got[0])["var"], Value("fav"));
    // Equal to the moment of the tap only because the manual clock stands still.
    EXPECT_EQ((*answers->got[0])["qtime"], Value(platform::Date::now()));
}

TEST_F(QueryPageTest, ADateQuestionStartsTwentyOneYearsBackUnlessItCarriesADate) {
    ASSERT_TRUE(show(Value::dict({{"type", "date"}, {"q", "Born?"}})));
    auto* picker = dynamic_cast<ui::DatePicker*>(page->formElement().get());
    ASSERT_NE(picker, nullptr);
    // 662,256,000 is 21 * 365 * 86,400 seconds. Leap days are not counted, so the start falls a
    // few days later than the same calendar day 21 years back.
    EXPECT_EQ(picker->date(), platform::Date::fromTimeIntervalSince1970(kNow - 662'256'000));
    const auto preset = platform::Date::fromTimeIntervalSince1970(631'152'000);
    ASSERT_TRUE(show(Value::dict({{"type", "date"}, {"q", "Born?"}, {"value", preset}})));
    // Looked up anew because `picker` belongs to the page shown before.
    EXPECT_EQ(dynamic_cast<ui::DatePicker*>(page->formElement().get())->date(), preset);
    EXPECT_EQ(page->questionField()->text(), "Born?");
}

TEST_F(QueryPageTest, ATextQuestionIsSentWhenEditingEndsAndNeverEmpty) {
    ASSERT_TRUE(show(Value::dict({{"type", "email"}, {"q", "Mail?"}})));
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->keyboardType(), ui::KeyboardType::EmailAddress);
    // The button exists but is left out of the page, and Skip takes the whole row.
    EXPECT_EQ(page->submitButton()->superview(), nullptr) << "no Continue for typed answers";
    EXPECT_DOUBLE_EQ(page->skipButton()->frame().size.width, page->frame().size.width - 20);

    ASSERT_TRUE(field()->becomeFirstResponder());
    field()->pressReturn();
    EXPECT_TRUE(answers->got.empty()) << "Done on an empty field changes nothing";

    // Return ended the editing, so it has to begin again before text can go in.
    ASSERT_TRUE(field()->becomeFirstResponder());
    ASSERT_TRUE(field()->insertText("a@b.example"));
    touch({5, 5}, {5, 5});  // outside both buttons: editing ends, the answer goes
    ASSERT_EQ(answers->got.size(), 1u);
    ASSERT_TRUE(answers->got[0]);
    EXPECT_EQ((*answers->got[0])["value"], Value("a@b.example"));
}

TEST_F(QueryPageTest, SkipSendsNothingEvenWithATypedAnswer) {
    ASSERT_TRUE(show(Value::dict({{"type", "number"}, {"q", "How many?"}})));
    ASSERT_TRUE(field()->becomeFirstResponder());
    ASSERT_TRUE(field()->insertText("12"));
    // The field is still being edited here. If touching Skip first ended the editing in the usual
    // way, "12" would be sent before the skip.
    touch(centre(*page->skipButton()), centre(*page->skipButton()));
    field()->resignFirstResponder();  // the end of editing after the page went
    ASSERT_EQ(answers->got.size(), 1u);
    EXPECT_FALSE(answers->got[0]) << "a skip, not an empty answer";
}

TEST_F(QueryPageTest, ATouchMustBeginAndEndOnTheSameButton) {
    ASSERT_TRUE(show(Value::dict({{"type", "date"}, {"q", "Born?"}})));
    // Down on Skip and up on Continue must trigger neither, and must leave neither looking
    // pressed.
    touch(centre(*page->skipButton()), centre(*page->submitButton()));
    EXPECT_TRUE(answers->got.empty());
    EXPECT_FALSE(page->skipButton()->isHighlighted());
    EXPECT_FALSE(page->submitButton()->isHighlighted());
    // A whole tap straight afterwards gives exactly one answer, so the broken touch left nothing
    // behind. The picker's starting date counts as an answer without being moved.
    touch(centre(*page->submitButton()), centre(*page->submitButton()));
    ASSERT_EQ(answers->got.size(), 1u);
    EXPECT_TRUE(answers->got[0]);
}

TEST_F(QueryPageTest, AnUnknownTypeIsRefusedAndInfoOpensThePrivacyPage) {
    EXPECT_EQ(show(Value::dict({{"type", "slider"}, {"q", "?"}})), nullptr);
    ASSERT_TRUE(show(Value::dict({{"type", "text"}, {"q", "?"}})));
    page->infoButton()->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    const auto& opened = ui::Application::sharedApplication().openedURLs();
    ASSERT_EQ(opened.size(), 1u);
    // Only the end is compared, which leaves the host open.
    EXPECT_TRUE(opened[0].ends_with("/?page=userPrivacy")) << opened[0];
}

TEST_F(QueryPageTest, TheCardIsDrawnWithItsHeadingBand) {
    ASSERT_TRUE(show(Value::dict({{"type", "text"}, {"q", "?"}})));
    auto image = page->renderToImage();
    ASSERT_TRUE(image);
    const auto band = image->pixelAt(150, 12);  // in the heading band, above the text
    EXPECT_GT(band.b, 180);
    EXPECT_LT(band.r, 120);
    const auto card = image->pixelAt(page->frame().size.width / 2, page->frame().size.height - 5);
    // Any red value from 67 to 87 passes.
    EXPECT_NEAR(card.r, 77, 10) << "the grey card";
}

// Its buttons may be held past the page (a touch on its way): a tap then
// reaches nothing freed and does nothing.
TEST_F(QueryPageTest, ItsInfoButtonKeptPastThePageReachesNothing) {
    ASSERT_TRUE(show(Value::dict({{"type", "text"}, {"q", "?"}})));
    auto button = page->infoButton();
    // The window holds the page as well, so it must let go before the reset below can free it.
    page->removeFromSuperview();
    page.reset();
    button->sendActionsForControlEvents(ui::kControlEventTouchUpInside);
    EXPECT_TRUE(ui::Application::sharedApplication().openedURLs().empty());
}

}  // namespace
