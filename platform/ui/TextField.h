/*
 * Declares the field, the delegate it consults and the names of the notices it posts. The
 * delegate's questions return an optional, and an action goes ahead unless the answer is an
 * explicit false. Editing runs from a successful becomeFirstResponder to a successful
 * resignFirstResponder, and insertText and deleteBackward work on the end of the text. The
 * delegate is held weakly, so something else must own it for as long as it should be asked.
 */
#pragma once
// A one-line editable text. Typing comes from the window shell's keyboard or
// a test (insertText, deleteBackward, pressReturn); becoming first responder
// starts editing and posts the keyboard notices.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"

namespace platform::ui {

// Named ahead because the delegate's methods take the field by reference.
class TextField;

// The three text notices carry the field as their object. The change notice follows typing,
// deleting and the clear button, not setText.
inline constexpr const char* kTextFieldTextDidBeginEditingNotification = "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* kTextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
inline constexpr const char* kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";
// The four keyboard notices have a null object and carry the user info below. They wrap the
// field's own notices: will-show, did-begin, did-show, and likewise will-hide, did-end, did-hide.
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
// User info of the keyboard notices: the keyboard's frames as "{{x, y}, {w, h}}" in screen coordinates.
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
// When the keyboard shows, this is its place at the screen's bottom and the begin frame lies just
// below the edge; hiding swaps the two.
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey = "UIKeyboardAnimationDurationUserInfoKey";

enum class TextBorderStyle { None = 0, Line, Bezel, RoundedRect };
// Whatever the mode, no clear button is drawn for an empty text.
enum class TextFieldViewMode { Never = 0, WhileEditing, UnlessEditing, Always };
enum class KeyboardType { Default = 0, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad, EmailAddress };
// The values are written out because they aren't consecutive: 2 and 8 have no name here, so don't
// renumber them by dropping the initializers.
enum class ReturnKeyType { Default = 0, Go = 1, Join = 3, Next = 4, Route = 5, Search = 6, Send = 7, Done = 9, EmergencyCall = 10 };
enum class TextAutocorrectionType { Default = 0, No, Yes };
enum class TextAutocapitalizationType { None = 0, Words, Sentences, AllCharacters };

// Each method has a default body, so an implementer overrides just the ones it needs.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // Optional questions: nothing means not implemented (the answer is yes).
    virtual std::optional<bool> textFieldShouldBeginEditing(TextField& field) { return std::nullopt; }
    // Comes after the will-show notice, if there is one, and before the control event and the text
    // notice.
    virtual void textFieldDidBeginEditing(TextField& field) {}
    // An explicit false keeps the field editing and makes resignFirstResponder return false.
    virtual std::optional<bool> textFieldShouldEndEditing(TextField& field) { return std::nullopt; }
    virtual void textFieldDidEndEditing(TextField& field) {}
    // `location` and `length` count bytes of the UTF-8 text.
    virtual std::optional<bool> shouldChangeCharacters(TextField& field, std::size_t location, std::size_t length,
                                                       const std::string& replacement) {
        // No answer lets the change through; false leaves the text as it was and sends no change
        // event.
        return std::nullopt;
    }
    virtual std::optional<bool> textFieldShouldClear(TextField& field) { return std::nullopt; }
    // An explicit false holds back the did-end-on-exit event.
    virtual std::optional<bool> textFieldShouldReturn(TextField& field) { return std::nullopt; }
};

// Should be owned by a shared_ptr: the callbacks may release the field, and it can hold on to
// itself during them only through weak_from_this.
class TextField : public Control {
public:
    TextField();
    explicit TextField(const Rect& frame);
    // Takes a field that is still editing out of the shared count.
    ~TextField() override;

    std::string className() const override { return "UITextField"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle style);
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode mode) { clearButtonMode_ = mode; }
    bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
    // The text is emptied after the delegate has agreed to editing and before it hears that
    // editing began, so by then it reads an empty text.
    void setClearsOnBeginEditing(bool v) { clearsOnBeginEditing_ = v; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool v) { adjustsFontSize_ = v; }
    double minimumFontSize() const { return minimumFontSize_; }
    // The lowest point size shrinking aims for, used when adjustsFontSizeToFitWidth is on. Values
    // under 1 count as 1.
    void setMinimumFontSize(double v) { minimumFontSize_ = v; }
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType t) { keyboardType_ = t; }
    ReturnKeyType returnKeyType() const { return returnKeyType_; }
    void setReturnKeyType(ReturnKeyType t) { returnKeyType_ = t; }
    TextAutocorrectionType autocorrectionType() const { return autocorrection_; }
    void setAutocorrectionType(TextAutocorrectionType t) { autocorrection_ = t; }
    TextAutocapitalizationType autocapitalizationType() const { return autocapitalization_; }
    void setAutocapitalizationType(TextAutocapitalizationType t) { autocapitalization_ = t; }
    bool isSecureTextEntry() const { return secure_; }
    // Changes the drawing alone: text() still returns the real characters.
    void setSecureTextEntry(bool v);

    const std::weak_ptr<TextFieldDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }

    bool isEditing() const { return editing_; }

    // --- typing ---
    // Inserts at the end (the delegate may refuse); answers whether it did.
    bool insertText(const std::string& text);
    // Removes the last character; answers whether it did.
    bool deleteBackward();
    // The return key: asks the delegate, then sends editing-did-end-on-exit.
    void pressReturn();
    // The clear button; answers whether the text was cleared.
    bool pressClearButton();

    // A disabled field can't start editing, and insertText and deleteBackward turn it away too.
    bool canBecomeFirstResponder() const override;
    // Returns true at once, with no second round of notices, if the field is already first
    // responder.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void touchesEnded(const std::vector<Touch>& touches, const Event& event) override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    void textChanged();
    // UTF-8, so size() counts bytes and not characters; cut it at character boundaries.
    std::string text_;
    std::string placeholder_;
    Font font_ = Font::systemFontOfSize(12);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    bool clearsOnBeginEditing_ = false;
    bool adjustsFontSize_ = false;
    double minimumFontSize_ = 0;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKeyType_ = ReturnKeyType::Default;
    TextAutocorrectionType autocorrection_ = TextAutocorrectionType::Default;
    TextAutocapitalizationType autocapitalization_ = TextAutocapitalizationType::None;
    bool secure_ = false;
    // While true, this field counts once in the shared number of editing fields, so the flag and
    // that count must change together.
    bool editing_ = false;
    std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace platform::ui
