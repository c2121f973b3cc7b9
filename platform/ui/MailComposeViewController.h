#pragma once
// The mail composer. The program fills in a message and presents it.
//
// On the desktop (DesktopPrograms on), the composer hands the message to the
// user's mail program once it shows: xdg-email with the recipients, the
// subject, the body (HTML as plain text, links spelled out) and each
// attachment written to a temporary file. A body longer than the mail
// program's command line takes is cut to fit (MailProgramArguments).
//
// A body is the sender's choice (an ad's mail address, a template filled with
// a station's texts) and of any size: reading its markup is parsing, done on
// the composer's worker (with the attachments' writes) and never in a
// main-loop task; its screen shows the first kShownBodyBytes of the text,
// put in when the worker has read it. The mail program then holds the
// message for the user to send, so the delegate hears Saved; it hears Failed
// when xdg-email fails, Cancelled when the user gives up waiting.
//
// Otherwise it is a stand-in that records: the user (or a test) sends or
// cancels it with its buttons or finishWithResult(), which tells the
// delegate. Sent messages are kept for tests to read.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/OffLoopWork.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class MailComposeViewController;

enum class MailComposeResult { Cancelled = 0, Saved, Sent, Failed };

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void didFinishWithResult(MailComposeViewController& composer, MailComposeResult result,
                                     const Error* error) = 0;
};

struct MailAttachment {
    Data data;
    std::string mimeType;
    std::string fileName;
};

// What a composer held when it was sent.
struct MailMessage {
    std::string subject;
    std::vector<std::string> toRecipients, ccRecipients, bccRecipients;
    std::string body;
    bool isHTML = false;
    std::vector<MailAttachment> attachments;
};

class MailComposeViewController : public ViewController {
public:
    MailComposeViewController() = default;

    std::string className() const override { return "MFMailComposeViewController"; }

    // Whether mail can be sent: on the desktop, whether xdg-email is
    // installed; otherwise true unless a test says otherwise.
    static bool canSendMail();
    // A Failed result's error when the desktop has no mail program after all
    // (xdg-email found none to hand the message to): mail is unavailable,
    // rather than failed.
    static constexpr std::int64_t kMailUnavailableErrorCode = 100;
    static bool IsMailUnavailable(const Error* error) { return error && error->code == kMailUnavailableErrorCode; }
    static void setCanSendMail(bool can);
    // Messages sent through any composer, oldest first.
    static const std::vector<MailMessage>& sentMessages();
    static void clearSentMessages();

    const std::weak_ptr<MailComposeViewControllerDelegate>& mailComposeDelegate() const { return delegate_; }
    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> d) { delegate_ = std::move(d); }

    void setSubject(std::string subject) { message_.subject = std::move(subject); }
    void setToRecipients(std::vector<std::string> r) { message_.toRecipients = std::move(r); }
    void setCcRecipients(std::vector<std::string> r) { message_.ccRecipients = std::move(r); }
    void setBccRecipients(std::vector<std::string> r) { message_.bccRecipients = std::move(r); }
    void setMessageBody(std::string body, bool isHTML) {
        message_.body = std::move(body);
        message_.isHTML = isHTML;
    }
    void addAttachmentData(Data data, std::string mimeType, std::string fileName) {
        message_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
    }
    const MailMessage& message() const { return message_; }

    // The user (or a test) ends the composition: Sent records the message
    // (Failed reports an error); the delegate hears the result. The composer
    // does not dismiss itself; the delegate does.
    void finishWithResult(MailComposeResult result);
    bool isFinished() const { return finished_; }

    void loadView() override;
    void viewDidAppear(bool animated) override;

    // The message as plain text: an HTML body's text with its links spelled
    // out, a plain body as it is. Reading HTML is never a main-loop task's
    // (AssertOffMainLoop, "reading a mail body's markup").
    static std::string PlainTextBody(const MailMessage& message);
    // The most of the body's text the stand-in's screen shows: more than a
    // screen holds, and no more than a label lays out in a short turn.
    static constexpr std::size_t kShownBodyBytes = 4096;
    // The xdg-email command line for the message, its attachments named by
    // the files they were written to (one per attachment, in order). A body
    // is cut, on a whole character, to what one argument holds once
    // xdg-email has percent-encoded it into a mailto: address beside the
    // other fields (about 43 KB of a short message), and the cut is logged:
    // a longer one kept the mail program from starting (E2BIG).
    static std::vector<std::string> MailProgramArguments(const MailMessage& message,
                                                         const std::vector<std::string>& attachmentFiles);

private:
    // Writes the attachments and reads the body on a worker, then starts
    // the mail program.
    void handToMailProgram();
    void startMailProgram(const std::vector<std::string>& arguments);
    void finishWithResult(MailComposeResult result, bool noMailProgram);

    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    MailMessage message_;
    bool finished_ = false;
    bool handedOver_ = false;
    // The body's text for the screen, read on a worker; let go with the composer.
    OffLoopWork shownBody_;
};

}  // namespace platform::ui
