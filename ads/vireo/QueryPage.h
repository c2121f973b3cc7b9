#pragma once
// The audience-question card: one question of the ad server (a date, a
// choice from one or more wheels, or a typed text, number, e-mail address or
// telephone number) under the heading "Help Us Customize Your Experience",
// with the line asking minors to skip, a Skip button, a Continue button (not
// for typed answers, which are sent when editing ends) and an info button
// that opens the network's privacy page.
//
// The two buttons take no touches themselves: the page tracks a touch that
// begins on one of them and fires that button only when the touch also ends
// on it, so a touch that slides from Skip to Continue does nothing. The
// answer (a copy of the query record with "value" and "qtime") or nil for a
// skip goes to the delegate, which removes the page. Main thread.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

namespace vireo {

class QueryPageDelegate {
public:
    virtual ~QueryPageDelegate() = default;
    // The answer record, or nothing when the user skipped.
    virtual void queryDone(const std::optional<platform::Value>& answer) = 0;
};

class QueryPage : public platform::ui::View,
                  public platform::ui::PickerViewDataSource,
                  public platform::ui::PickerViewDelegate,
                  public platform::ui::TextFieldDelegate {
public:
    static constexpr const char* kDefaultTitle = "Help Us Customize Your Experience";
    static constexpr const char* kAgeLine = "Please skip, if you are below 18 years of age";

    // The page with its heading, sized later by createQuery.
    static std::shared_ptr<QueryPage> create();
    QueryPage();  // use create()
    ~QueryPage() override;

    void setDelegate(std::weak_ptr<QueryPageDelegate> delegate) { delegate_ = std::move(delegate); }
    // Lays the page out for `query` and starts its pop-in; false when the
    // query's "type" is not one the page can ask (the page is then not shown).
    bool createQuery(const platform::Value& query);
    void handleSkip();
    void handleSubmit();
    void infoPress();
    // The network's privacy page.
    static std::string privacyAddress();
    // Wheel widths sharing `width` in proportion to each wheel's longest title.
    static std::vector<double> wheelWidths(const platform::Value& wheels, double width);

    // PickerViewDataSource / PickerViewDelegate
    int numberOfComponentsInPickerView(platform::ui::PickerView& picker) override;
    int numberOfRowsInComponent(platform::ui::PickerView& picker, int component) override;
    std::optional<std::string> titleForRow(platform::ui::PickerView& picker, int row, int component) override;
    std::optional<double> widthForComponent(platform::ui::PickerView& picker, int component) override;
    std::optional<double> rowHeightForComponent(platform::ui::PickerView& picker, int component) override;
    // TextFieldDelegate: Done ends editing; the end of editing submits.
    std::optional<bool> textFieldShouldReturn(platform::ui::TextField& field) override;
    void textFieldDidEndEditing(platform::ui::TextField& field) override;

    void touchesBegan(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void touchesEnded(const std::vector<platform::ui::Touch>& touches, const platform::ui::Event& event) override;
    void drawRect(platform::ui::GraphicsContext& context, const platform::ui::Rect& rect) override;

    // For tests and the engine.
    const std::shared_ptr<platform::ui::View>& formElement() const { return formElement_; }
    const std::shared_ptr<platform::ui::Button>& skipButton() const { return skipButton_; }
    const std::shared_ptr<platform::ui::Button>& submitButton() const { return submitButton_; }
    const std::shared_ptr<platform::ui::Button>& infoButton() const { return infoButton_; }
    const std::shared_ptr<platform::ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::ui::TextField>& questionField() const { return questionField_; }
    const std::vector<double>& componentWidths() const { return componentWidths_; }

private:
    void showAnimation();
    void makeSelfTapable();
    void answer(platform::Value value);
    void finish(const std::optional<platform::Value>& answer);

    std::shared_ptr<platform::ui::View> formElement_;
    platform::Value query_;
    platform::Value pickerArray_;
    std::vector<double> componentWidths_;
    std::shared_ptr<platform::ui::Button> skipButton_;
    std::shared_ptr<platform::ui::Button> submitButton_;
    std::shared_ptr<platform::ui::Button> infoButton_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::TextField> questionField_;
    std::weak_ptr<QueryPageDelegate> delegate_;
    bool done_ = false;  // an answer or a skip went out: later touches and editing ends do nothing
};

}  // namespace vireo
