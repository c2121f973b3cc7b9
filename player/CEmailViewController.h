#pragma once
// The form in which the user types a friend's e-mail address to share a
// station or a song. A valid address is sent through the e-mail request
// service from its default sender; the service's completion events show the
// result: success hides the form 2.0 s later, failure gives the buttons back
// so that the user may try again.
//
// Main thread only (the service's events are handled on the main thread).

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/PeoplePickerNavigationController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace platform {
struct Notification;
class Timer;
}
namespace platform::ui {
class BarButtonItem;
class Button;
class Label;
class TextField;
}
namespace radio {
class CSong;
class CStation;
}

namespace player {

class CEmailViewController : public platform::ui::ViewController,
                            public platform::ui::TextFieldDelegate,
                            public platform::ui::PeoplePickerNavigationControllerDelegate {
public:
    static constexpr double kHideDelay = 2.0;
    static constexpr int kEventEmailSent = 73;
    static constexpr const char* kInvalidText = "Enter a valid email address.";
    static constexpr const char* kSentText = "Sent Successfully";
    static constexpr const char* kFailedText = "Send Failed.";

    CEmailViewController();
    ~CEmailViewController() override;

    void setStation(std::shared_ptr<radio::CStation> station) { station_ = std::move(station); }
    void setSong(std::shared_ptr<radio::CSong> song) { song_ = std::move(song); }
    void setIsShareSong(bool v) { isShareSong_ = v; }
    // How the form goes away (default: dismissed by whoever presented it).
    void setHide(std::function<void()> hide) { hide_ = std::move(hide); }

    // Whether `address` is taken as an e-mail address.
    static bool IsValidAddress(const std::string& address);

    void loadView() override;
    void didReceiveMemoryWarning() override;
    void OnSendButtonPressed();
    void OnCancelButtonPressed();
    // The return key in the address field: sends, and answers NO.
    bool textFieldShouldReturn();
    std::optional<bool> textFieldShouldReturn(platform::ui::TextField&) override { return textFieldShouldReturn(); }
    // Validates the address and, when valid, sends it.
    void SendEmail();
    void OnTimer();

    // The address book: "+" shows only where the desktop offers one (the
    // people picker has people to offer); it presents the picker, and the
    // address the user touches fills the field.
    static bool AddressBookAvailable();
    void OnAddContactPressed();
    bool shouldContinueAfterSelectingPerson(platform::ui::PeoplePickerNavigationController& picker,
                                            const platform::ui::Person& person) override;
    bool shouldContinueAfterSelectingPerson(platform::ui::PeoplePickerNavigationController& picker,
                                            const platform::ui::Person& person, int property,
                                            int identifier) override;
    void peoplePickerNavigationControllerDidCancel(platform::ui::PeoplePickerNavigationController& picker) override;

    const std::shared_ptr<platform::ui::TextField>& address() const { return address_; }
    const std::shared_ptr<platform::ui::Label>& resultLabel() const { return resultLabel_; }
    const std::shared_ptr<platform::ui::Button>& addressButton() const { return addressButton_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& sendButton() const { return sendButton_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& cancelButton() const { return cancelButton_; }

private:
    std::shared_ptr<CEmailViewController> self() { return std::static_pointer_cast<CEmailViewController>(shared_from_this()); }
    void RegisterEvents();
    void SetButtonsEnabled(bool enabled);
    void OnEmailSent();
    void OnEmailSentFailed();
    void Hide();

    std::shared_ptr<platform::ui::TextField> address_;
    std::shared_ptr<platform::ui::Label> resultLabel_;
    std::shared_ptr<platform::ui::Button> addressButton_;
    std::shared_ptr<platform::ui::BarButtonItem> sendButton_, cancelButton_;
    std::shared_ptr<radio::CStation> station_;
    std::shared_ptr<radio::CSong> song_;
    bool isShareSong_ = false;
    bool registered_ = false;
    std::shared_ptr<platform::Timer> timer_;
    std::function<void()> hide_;
};

}  // namespace player
