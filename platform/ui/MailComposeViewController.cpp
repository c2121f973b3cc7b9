#include "platform/ui/MailComposeViewController.h"

#include <libxml/HTMLparser.h>
#include <unistd.h>

#include <atomic>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainThreadCheck.h"
#include "platform/foundation/SerialThread.h"
#include "platform/foundation/Text.h"
#include "platform/ui/Button.h"
#include "platform/ui/DesktopPrograms.h"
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

// Attachments handed to the mail program stay this long (it may read them
// only when the user sends), then the next hand-off removes them.
constexpr double kAttachmentKeepSeconds = 24 * 3600;

// --- HTML as the plain text of a mail body ---

class PlainText {
public:
    void text(std::string_view s) {
        for (char c : s) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                space_ = !out_.empty() && out_.back() != '\n';
                continue;
            }
            if (space_) out_ += ' ';
            space_ = false;
            out_ += c;
        }
    }
    void lineBreak() {
        out_ += '\n';
        space_ = false;
    }
    // A blank line between blocks, never two.
    void paragraph() {
        space_ = false;
        if (out_.empty()) return;
        while (out_.size() >= 1 && out_.back() == ' ') out_.pop_back();
        if (out_.size() >= 2 && out_.compare(out_.size() - 2, 2, "\n\n") == 0) return;
        out_ += out_.back() == '\n' ? "\n" : "\n\n";
    }
    std::string result() const { return Trim(out_); }

private:
    std::string out_;
    bool space_ = false;
};

bool IsBlock(const std::string& name) {
    static const char* kBlocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li",
                                    "table", "tr", "blockquote", "pre", "hr", "section", "article"};
    for (const char* b : kBlocks)
        if (name == b) return true;
    return false;
}

std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string s(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return Trim(s);
}

std::string TextOf(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return {};
    std::string s(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return Trim(s);
}

// Deeper nesting than any mail needs is left out.
constexpr int kMaxDepth = 128;

void Walk(xmlNode* node, PlainText& out, int depth) {
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content) out.text(reinterpret_cast<const char*>(node->content));
            continue;
        }
        if (node->type != XML_ELEMENT_NODE) continue;
        const std::string name = ToLower(reinterpret_cast<const char*>(node->name));
        if (name == "br") {
            out.lineBreak();
            continue;
        }
        if (name == "script" || name == "style" || name == "head" || name == "title") continue;
        const bool block = IsBlock(name);
        if (block) out.paragraph();
        if (depth < kMaxDepth) Walk(node->children, out, depth + 1);
        // A link's address follows its text, unless the text is the address.
        if (name == "a") {
            const std::string href = Attribute(node, "href");
            if (!href.empty() && href != TextOf(node)) out.text(" <" + href + ">");
        }
        if (block) out.paragraph();
    }
}

std::string HtmlToText(const std::string& html) {
    // A body's markup is its sender's, of any size: parsed on a worker.
    AssertOffMainLoop("reading a mail body's markup");
    htmlDocPtr doc = htmlReadMemory(html.data(), int(html.size()), nullptr, "UTF-8",
                                   HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) return {};
    PlainText out;
    if (xmlNode* root = xmlDocGetRootElement(doc)) Walk(root, out, 0);
    xmlFreeDoc(doc);
    return out.result();
}

// The longest beginning of `text` of at most `bytes` bytes that ends on a
// whole UTF-8 character.
std::size_t WholeCharacters(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text.size();
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// The beginning of a body's text that the stand-in's screen shows, cut on a
// whole character.
std::string ShownBody(const std::string& text) {
    if (text.size() <= MailComposeViewController::kShownBodyBytes) return text;
    return text.substr(0, WholeCharacters(text, MailComposeViewController::kShownBodyBytes)) + "...";
}

// The longest argument Linux hands a program (MAX_ARG_STRLEN), its
// terminating NUL included: a longer one fails the start with E2BIG.
constexpr std::size_t kMaximumArgumentBytes = 128 * 1024;
// xdg-email hands the whole message on as one mailto: address, each byte of
// its fields percent-encoded at worst (three bytes for one). The address's
// own words ("mailto:", "?subject=", "&body=" ...) take at most this, plus
// kAddressFieldBytes for each recipient and attachment.
constexpr std::size_t kAddressWordsBytes = 256;
constexpr std::size_t kAddressFieldBytes = 16;

// The most of a body's text the address leaves room for, once the message's
// other fields are in it.
std::size_t MailProgramBodyBytes(const MailMessage& message, const std::vector<std::string>& attachmentFiles) {
    std::size_t taken = kAddressWordsBytes + 3 * message.subject.size();
    for (const auto* fields : {&message.toRecipients, &message.ccRecipients, &message.bccRecipients, &attachmentFiles})
        for (const auto& field : *fields) taken += kAddressFieldBytes + 3 * field.size();
    return taken >= kMaximumArgumentBytes - 1 ? 0 : (kMaximumArgumentBytes - 1 - taken) / 3;
}

// A file name of the attachment's own, or a plain one: no folders, nothing hidden.
std::string SafeFileName(const std::string& name, std::size_t index) {
    std::string base = Paths::lastComponent(name);
    std::string safe;
    for (char c : base)
        if (c != '/' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) safe += c;
    while (!safe.empty() && safe.front() == '.') safe.erase(safe.begin());
    return safe.empty() ? "attachment-" + std::to_string(index + 1) : safe;
}

// Removes the attachment folders of earlier hand-offs that have been kept long enough.
// xdg-email's exit status when a required tool (the mail program) is missing.
constexpr int kNoMailProgramStatus = 3;

void RemoveOldAttachments(const std::string& folder) {
    auto& files = FileManager::defaultManager();
    auto names = files.contentsOfDirectory(folder);
    if (!names) return;
    for (const auto& name : *names) {
        const std::string path = Paths::join(folder, name);
        auto modified = files.modificationDate(path);
        if (modified && -modified->timeIntervalSinceNow() > kAttachmentKeepSeconds) files.removeItem(path);
    }
}

}  // namespace

bool MailComposeViewController::canSendMail() {
    if (DesktopPrograms::enabled()) return DesktopPrograms::find("xdg-email").has_value();
    return canSend();
}
void MailComposeViewController::setCanSendMail(bool can) { canSend() = can; }
const std::vector<MailMessage>& MailComposeViewController::sentMessages() { return sent(); }
void MailComposeViewController::clearSentMessages() { sent().clear(); }

void MailComposeViewController::finishWithResult(MailComposeResult result) { finishWithResult(result, false); }

void MailComposeViewController::finishWithResult(MailComposeResult result, bool noMailProgram) {
    if (finished_) return;
    finished_ = true;
    auto keep = weak_from_this().lock();
    if (result == MailComposeResult::Sent) sent().push_back(message_);
    Error error = noMailProgram ? Error("MFMailComposeErrorDomain", kMailUnavailableErrorCode, "No mail program is set up.")
                                : Error("MFMailComposeErrorDomain", 1, "The message could not be sent.");
    if (auto d = delegate_.lock())
        d->didFinishWithResult(*this, result, result == MailComposeResult::Failed ? &error : nullptr);
}

std::string MailComposeViewController::PlainTextBody(const MailMessage& message) {
    return message.isHTML ? HtmlToText(message.body) : message.body;
}

std::vector<std::string> MailComposeViewController::MailProgramArguments(
    const MailMessage& message, const std::vector<std::string>& attachmentFiles) {
    std::vector<std::string> args{"xdg-email", "--utf8"};
    for (const auto& cc : message.ccRecipients) args.insert(args.end(), {"--cc", cc});
    for (const auto& bcc : message.bccRecipients) args.insert(args.end(), {"--bcc", bcc});
    if (!message.subject.empty()) args.insert(args.end(), {"--subject", message.subject});
    std::string body = PlainTextBody(message);
    // A body past what one argument holds once xdg-email has encoded it
    // would keep the mail program from starting at all: the listener gets
    // its beginning, and the log says so.
    if (const std::size_t most = MailProgramBodyBytes(message, attachmentFiles); body.size() > most) {
        const std::size_t whole = body.size();
        body.resize(WholeCharacters(body, most));
        Logf("mail body cut to %zu bytes (of %zu) to fit the mail program's command line", body.size(), whole);
    }
    if (!Trim(body).empty()) args.insert(args.end(), {"--body", body});
    for (const auto& file : attachmentFiles) args.insert(args.end(), {"--attach", file});
    for (const auto& to : message.toRecipients) args.push_back(to);
    return args;
}

namespace {

// Writes the attachments into a folder of their own for the mail program to
// take; answers their paths, or nothing when one could not be written.
std::optional<std::vector<std::string>> WriteAttachments(const std::vector<MailAttachment>& attachments) {
    std::vector<std::string> files;
    if (attachments.empty()) return files;
    static std::atomic<unsigned> counter{0};
    const std::string root = Paths::join(Paths::temporary(), "mail");
    RemoveOldAttachments(root);
    const std::string folder = Paths::join(root, std::to_string(getpid()) + "-" + std::to_string(++counter));
    auto& fm = FileManager::defaultManager();
    fm.createDirectory(folder, true);
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const std::string path = Paths::join(folder, SafeFileName(attachments[i].fileName, i));
        Error error;
        if (!fm.writeAtomically(path, attachments[i].data, &error)) {
            Logf("cannot write the mail attachment %s: %s", path.c_str(), error.localizedDescription().c_str());
            return std::nullopt;
        }
        files.push_back(path);
    }
    return files;
}

// The attachments' writes, in the order the messages were handed over; the
// main loop never waits for the disk.
SerialThread& AttachmentWriter() {
    static SerialThread* writer = new SerialThread("mail attachments");  // lives as long as the process
    return *writer;
}

}  // namespace

void MailComposeViewController::handToMailProgram() {
    if (handedOver_ || finished_) return;
    handedOver_ = true;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The command line is made there too: it holds the body read as text.
    AttachmentWriter().performThen<std::optional<std::vector<std::string>>>(
        [message = message_]() -> std::optional<std::vector<std::string>> {
            auto files = WriteAttachments(message.attachments);
            if (!files) return std::nullopt;
            return MailProgramArguments(message, *files);
        },
        [weak](std::optional<std::vector<std::string>> arguments) {
            auto self = std::dynamic_pointer_cast<MailComposeViewController>(weak.lock());
            if (!self || self->finished_) return;  // given up while the files were written
            if (!arguments) {
                self->finishWithResult(MailComposeResult::Failed);
                return;
            }
            self->startMailProgram(*arguments);
        });
}

void MailComposeViewController::startMailProgram(const std::vector<std::string>& arguments) {
    std::weak_ptr<ViewController> weak = weak_from_this();
    const bool started = DesktopPrograms::run(arguments, [weak](int status) {
        auto self = std::dynamic_pointer_cast<MailComposeViewController>(weak.lock());
        if (!self) return;
        if (status != 0) Logf("the mail program did not take the message (xdg-email status %d)", status);
        // xdg-email's status 3: no mail program to hand the message to.
        self->finishWithResult(status == 0 ? MailComposeResult::Saved : MailComposeResult::Failed,
                               status == kNoMailProgramStatus);
    });
    if (!started) finishWithResult(MailComposeResult::Failed);
}

void MailComposeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (DesktopPrograms::enabled()) handToMailProgram();
}

void MailComposeViewController::loadView() {
    auto view = std::make_shared<View>(Screen::mainScreen().applicationFrame());
    view->setBackgroundColor(Color::whiteColor());
    Rect b = view->bounds();
    std::weak_ptr<ViewController> weak = weak_from_this();
    auto finish = [weak](MailComposeResult result) {
        if (auto self = std::dynamic_pointer_cast<MailComposeViewController>(weak.lock()))
            self->finishWithResult(result);
    };
    auto button = [&](const std::string& title, Rect frame, MailComposeResult result) {
        auto control = std::make_shared<Button>(ButtonType::RoundedRect);
        control->setFrame(frame);
        control->setTitle(title, kControlStateNormal);
        control->setAccessibilityLabel(title);
        control->addTarget(this, kControlEventTouchUpInside, [finish, result] { finish(result); });
        view->addSubview(control);
    };
    // Waiting for the mail program, the user can only give up; the stand-in
    // sends (records) or cancels.
    const bool desktop = DesktopPrograms::enabled();
    button("Cancel", Rect(8, 6, 80, 32), MailComposeResult::Cancelled);
    if (!desktop) button("Send", Rect(b.width() - 88, 6, 80, 32), MailComposeResult::Sent);
    double y = 46;
    auto line = [&](const std::string& text, const Font& font, double height) {
        auto label = std::make_shared<Label>(Rect(10, y, b.width() - 20, height));
        label->setFont(font);
        label->setText(text);
        label->setNumberOfLines(height > 30 ? 0 : 1);
        view->addSubview(label);
        y += height + 4;
    };
    if (desktop) line("Opening your mail program...", Font::boldSystemFontOfSize(15), 22);
    line("To: " + Join(message_.toRecipients, ", "), Font::systemFontOfSize(15), 22);
    if (!message_.ccRecipients.empty()) line("Cc: " + Join(message_.ccRecipients, ", "), Font::systemFontOfSize(15), 22);
    line("Subject: " + message_.subject, Font::boldSystemFontOfSize(15), 22);
    auto body = std::make_shared<Label>(Rect(10, y, b.width() - 20, std::max(30.0, b.height() - y - 10)));
    body->setFont(Font::systemFontOfSize(14));
    body->setNumberOfLines(0);
    view->addSubview(body);
    if (!message_.isHTML && message_.body.size() <= kShownBodyBytes) {
        body->setText(message_.body);
    } else {
        // Read (and cut to what the screen shows) on a worker; shown when in.
        shownBody_.start(
            "mail body",
            [message = MailMessage{{}, {}, {}, {}, message_.body, message_.isHTML, {}}] {
                return ShownBody(PlainTextBody(message));
            },
            [body](std::string text) { body->setText(text); });
    }
    setView(view);
}

}  // namespace platform::ui
