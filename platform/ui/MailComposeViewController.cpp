#include "platform/ui/MailComposeViewController.h"

#include "platform/foundation/Text.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {

bool& canSend() {
    static bool can = true;
    return can;
}

std::vector<MailMessage>& sent() {
    static std::vector<MailMessage> messages;
    return messages;
}

}  // namespace

bool MailComposeViewController::canSendMail() { return canSend(); }
void MailComposeViewController::setCanSendMail(bool can) { canSend() = can; }
const std::vector<MailMessage>& MailComposeViewController::sentMessages() { return sent(); }
void MailComposeViewController::clearSentMessages() { sent().clear(); }

void MailComposeViewController::finishWithResult(MailComposeResult result) {
    if (finished_) return;
    finished_ = true;
    auto keep = weak_from_this().lock();
    if (result == MailComposeResult::Sent) sent().push_back(message_);
    Error error("MFMailComposeErrorDomain", 1, "The message could not be sent.");
    if (auto d = delegate_.lock())
        d->didFinishWithResult(*this, result, result == MailComposeResult::Failed ? &error : nullptr);
}

void MailComposeViewController::loadView() {
    auto view = std::make_shared<View>(Screen::mainScreen().applicationFrame());
    view->setBackgroundColor(Color::whiteColor());
    Rect b = view->bounds();
    double y = 8;
    auto line = [&](const std::string& text, const Font& font, double height) {
        auto label = std::make_shared<Label>(Rect(10, y, b.width() - 20, height));
        label->setFont(font);
        label->setText(text);
        label->setNumberOfLines(height > 30 ? 0 : 1);
        view->addSubview(label);
        y += height + 4;
    };
    line("To: " + Join(message_.toRecipients, ", "), Font::systemFontOfSize(15), 22);
    if (!message_.ccRecipients.empty()) line("Cc: " + Join(message_.ccRecipients, ", "), Font::systemFontOfSize(15), 22);
    line("Subject: " + message_.subject, Font::boldSystemFontOfSize(15), 22);
    line(message_.body, Font::systemFontOfSize(14), std::max(30.0, b.height() - y - 10));
    setView(view);
}

}  // namespace platform::ui
