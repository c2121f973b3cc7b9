/*
 * Builds the address form and carries one send from the field to its result. The Send button and
 * the return key both end in SendEmail, which checks the text, locks the buttons and hands the
 * request to the service. The outcome comes back later as one of two bus events, moved to the main
 * run loop: success starts the timer that hides the form, failure unlocks it. A station or song
 * has to be set before sending, or the form reports failure without a request.
 */
#include "player/CEmailViewController.h"

#include <cstring>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "radio/Analytics.h"
#include "radio/CEmailService.h"
#include "radio/CEventMgr.h"
#include "radio/CSong.h"
#include "radio/CStation.h"
#include "radio/RadioEvents.h"
#include "radio/Trace.h"

namespace player {

namespace {

// Splits at every character of `separators`, keeping empty pieces.
size_t PieceCount(const std::string& text, const char* separators) {
    size_t pieces = 1;
    for (char c : text)
        if (std::strchr(separators, c)) ++pieces;
    return pieces;
}

}  // namespace

CEmailViewController::CEmailViewController() : platform::ui::ViewController("EmailView") {}

CEmailViewController::~CEmailViewController() {
    // The bus holds handlers under this pointer, so they are taken off before the object goes.
    radio::CEventMgr::Unregister(this);
    if (timer_) timer_->invalidate();
}

bool CEmailViewController::IsValidAddress(const std::string& address) {
    if (address.empty()) return false;
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size()) return false;
    const std::string domain = address.substr(at + 1);
    const auto dot = domain.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == domain.size()) return false;
    return PieceCount(address, "@.") > 2;
}

void CEmailViewController::RegisterEvents() {
    // loadView calls this whenever it builds the view; the flag keeps it to one registration per
    // form.
    if (registered_) return;
    registered_ = true;
    // The service may answer on a worker; the form is touched on the main thread only.
    std::weak_ptr<CEmailViewController> weak = self();
    // Wraps a member function as a bus handler that only posts. The weak pointer is locked when
    // the posted block runs, not when the event fires, because the form may be destroyed in
    // between.
    const auto onMain = [weak](void (CEmailViewController::*handler)()) {
        return [weak, handler](const platform::Notification&) {
            platform::RunLoop::main().post([weak, handler] {
                if (auto self = weak.lock()) (self.get()->*handler)();
            });
        };
    };
    radio::CEventMgr::Register(this, onMain(&CEmailViewController::OnEmailSent), radio::kSendEmailCompleteEvent);
    radio::CEventMgr::Register(this, onMain(&CEmailViewController::OnEmailSentFailed), radio::kSendEmailFailedEvent);
}

void CEmailViewController::loadView() {
    using namespace platform::ui;
    // Done here and not in the constructor, since self() needs a shared_ptr that already owns the
    // form.
    RegisterEvents();
    auto root = std::make_shared<View>(Rect(0, 0, 320, 416));
    address_ = std::make_shared<TextField>(Rect(20, 20, 240, 31));
    address_->setPlaceholder("Email address");
    address_->setBorderStyle(TextBorderStyle::RoundedRect);
    address_->setDelegate(std::static_pointer_cast<platform::ui::TextFieldDelegate>(self()));
    addressButton_ = std::make_shared<Button>(Rect(270, 20, 31, 31));
    addressButton_->setTitle("+", kControlStateNormal);
    addressButton_->setAccessibilityLabel("Add Contact");
    addressButton_->setHidden(!AddressBookAvailable());
    addressButton_->addTarget(this, kControlEventTouchUpInside, [this] { OnAddContactPressed(); });
    resultLabel_ = std::make_shared<Label>(Rect(20, 60, 280, 21));
    root->addSubview(address_);
    root->addSubview(addressButton_);
    root->addSubview(resultLabel_);
    sendButton_ = std::make_shared<BarButtonItem>("Send", BarButtonItemStyle::Done,
                                                  [this](BarButtonItem&) { OnSendButtonPressed(); });
    cancelButton_ = std::make_shared<BarButtonItem>("Cancel", BarButtonItemStyle::Bordered,
                                                    [this](BarButtonItem&) { OnCancelButtonPressed(); });
    navigationItem()->setRightBarButtonItem(sendButton_);
    navigationItem()->setLeftBarButtonItem(cancelButton_);
    setView(root);
}

bool CEmailViewController::AddressBookAvailable() {
    return !platform::ui::PeoplePickerNavigationController::people().empty();
}

void CEmailViewController::OnAddContactPressed() {
    // Called for its side effect: address_ is null until loadView has run. The other handlers
    // start with view() for the same reason.
    view();
    address_->resignFirstResponder();
    auto picker = std::make_shared<platform::ui::PeoplePickerNavigationController>();
    picker->setDisplayedProperties({platform::ui::kPersonEmailProperty});
    picker->setPeoplePickerDelegate(
        std::static_pointer_cast<platform::ui::PeoplePickerNavigationControllerDelegate>(self()));
    (void)presentModalViewController(picker, true);
}

// A person: their e-mail addresses are shown, and the user touches one.
bool CEmailViewController::shouldContinueAfterSelectingPerson(platform::ui::PeoplePickerNavigationController&,
                                                              const platform::ui::Person&) {
    return true;
}

bool CEmailViewController::shouldContinueAfterSelectingPerson(platform::ui::PeoplePickerNavigationController&,
                                                              const platform::ui::Person& person, int property,
                                                              int identifier) {
    // The identifier is used as an index into the person's values for this property, so it is
    // checked against both ends before use.
    const auto& values = person.values(property);
    if (property == platform::ui::kPersonEmailProperty && identifier >= 0 && std::size_t(identifier) < values.size()) {
        view();
        address_->setText(values[std::size_t(identifier)]);
    }
    // The picker closes whether or not an address was taken, and false keeps it from going on to
    // its own action for the value.
    dismissModalViewControllerAnimated(true);
    return false;
}

void CEmailViewController::peoplePickerNavigationControllerDidCancel(platform::ui::PeoplePickerNavigationController&) {
    dismissModalViewControllerAnimated(true);
}

void CEmailViewController::SetButtonsEnabled(bool enabled) {
    view();
    sendButton_->setEnabled(enabled);
    cancelButton_->setEnabled(enabled);
    addressButton_->setEnabled(enabled);
}

void CEmailViewController::OnSendButtonPressed() {
    // Locked before validation; SendEmail unlocks them again if the address is refused.
    SetButtonsEnabled(false);
    address_->resignFirstResponder();
    SendEmail();
}

bool CEmailViewController::textFieldShouldReturn() {
    view();
    address_->resignFirstResponder();
    addressButton_->setEnabled(false);
    SendEmail();
    // False tells the field not to carry out its default return action.
    return false;
}

void CEmailViewController::SendEmail() {
    view();
    if (!IsValidAddress(address_->text())) {
        // Either caller may have disabled buttons already, and with no request there is no answer
        // to give them back.
        SetButtonsEnabled(true);
        resultLabel_->setText(kInvalidText);
        return;
    }
    // The buttons stay off while the request runs; an answer gives them back.
    sendButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    addressButton_->setEnabled(false);
    resultLabel_->setText("");
    auto service = radio::CEmailService::Instance();
    // The song goes out only when the form is in song mode and has one; song mode without a song
    // falls back to the station. With neither, the failure path runs at once, which also gives the
    // buttons back.
    if (isShareSong_ && song_)
        service->SendEmailFromDefault(address_->text(), *song_);
    else if (station_)
        service->SendEmailFromDefault(address_->text(), *station_);
    else
        OnEmailSentFailed();
}

// Unlike the failure handler, this leaves the buttons disabled while the result shows.
void CEmailViewController::OnEmailSent() {
    view();
    resultLabel_->setText(kSentText);
    radio::Analytics::shared().event(kEventEmailSent);
    // A second success restarts the delay instead of leaving two timers to hide the form.
    if (timer_) timer_->invalidate();
    std::weak_ptr<CEmailViewController> weak = self();
    timer_ = platform::Timer::scheduled(kHideDelay, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->OnTimer();
    });
}

void CEmailViewController::OnEmailSentFailed() {
    view();
    resultLabel_->setText(kFailedText);
    SetButtonsEnabled(true);
}

void CEmailViewController::OnTimer() { Hide(); }

void CEmailViewController::didReceiveMemoryWarning() {
    radio::Trace::shared().trace(radio::Trace::kTypeMemoryWarning, "CEmailViewController", "received memory warning");
}

void CEmailViewController::OnCancelButtonPressed() {
    view();
    address_->resignFirstResponder();
    Hide();
}

void CEmailViewController::Hide() {
    // A presenter that set its own way of closing replaces the modal dismissal; the two are not
    // combined.
    if (hide_) {
        hide_();
        return;
    }
    dismissModalViewControllerAnimated(true);
}

}  // namespace player
