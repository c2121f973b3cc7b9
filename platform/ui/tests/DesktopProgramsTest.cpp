// The desktop's programs behind URL opening and the mail composer, with
// stand-ins for xdg-open and xdg-email on PATH that write down how they were
// called: what a listener's browser and mail program would receive.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/testing/MainThreadViolations.h"
#include "platform/testing/Pump.h"
#include "platform/ui/Label.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/DesktopPrograms.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;

namespace {

class DesktopProgramsTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        bin = Paths::join(Paths::home(), "bin");
        ASSERT_TRUE(FileManager::defaultManager().createDirectory(bin, true));
        // Only our stand-ins are found (they need nothing from PATH).
        setenv("PATH", bin.c_str(), 1);
        DesktopPrograms::setEnabled(true);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        UiTest::TearDown();
    }

    // A stand-in program that writes its arguments, one per line, to
    // <home>/<name>.args and exits with `status`.
    void Install(const std::string& name, int status = 0) {
        // Written aside and renamed, so the record appears whole.
        const std::string args = ArgsFile(name);
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                                   ".part'\n/bin/mv '" + args + ".part' '" + args + "'\nexit " +
                                   std::to_string(status) + "\n";
        const std::string file = Paths::join(bin, name);
        ASSERT_TRUE(FileManager::defaultManager().writeAtomically(file, Data(script.data(), script.size())));
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }
    std::string ArgsFile(const std::string& name) const { return Paths::join(Paths::home(), name + ".args"); }
    // The arguments the stand-in got, once it has run.
    std::vector<std::string> ArgsOf(const std::string& name) {
        std::vector<std::string> args;
        if (!RunLoop::main().runUntil([&] { return FileManager::defaultManager().fileExists(ArgsFile(name)); }, 30))
            return args;
        auto data = FileManager::defaultManager().contentsAtPath(ArgsFile(name));
        std::string text = data ? data->toString() : "";
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }

    std::string savedPath, bin;
};

TEST_F(DesktopProgramsTest, WebAndMailAddressesGoToTheOpenerAndNothingElse) {
    Install("xdg-open");
    Application& app = Application::sharedApplication();
    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"tel:5551234", false},          {"itms-apps://upgrade", false}, {"tavio://1001", false},
        {"file:///etc/passwd", false},   {"-x http://a", false},         {"no scheme", false},
        {"HTTPS://example.org/buy", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(app.canOpenURL(c.url), c.opens);
        EXPECT_EQ(app.openURL(c.url), c.opens);
    }
    // Only the one address that opens reached the opener, as one argument.
    EXPECT_EQ(ArgsOf("xdg-open"), std::vector<std::string>{"HTTPS://example.org/buy"});
    // Every address is still recorded.
    EXPECT_EQ(app.openedURLs().size(), std::size(cases));
}

TEST_F(DesktopProgramsTest, WithoutAnOpenerNothingOpens) {
    Application& app = Application::sharedApplication();
    EXPECT_FALSE(app.canOpenURL("http://example.org"));
    EXPECT_FALSE(app.openURL("mailto:someone@example.org"));
    EXPECT_FALSE(MailComposeViewController::canSendMail());
}

// xdg-open says nothing when it finds no browser (it exits 3 or 4): the
// program is told of every web or mail address that did not open, to say so.
TEST_F(DesktopProgramsTest, AnAddressThatDoesNotOpenIsToldOfOnce) {
    struct Case {
        const char* name;
        int opener;  // the stand-in's exit status; -1: none installed
        const char* url;
        bool told;
    };
    const Case cases[] = {
        {"opened", 0, "http://example.org/upgrade", false},
        {"no browser", 3, "http://example.org/upgrade", true},
        {"opener failed", 4, "mailto:someone@example.org", true},
        {"no opener", -1, "https://example.org/buy", true},
        {"not a web address", 3, "tel:5551234", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileManager::defaultManager().removeItem(Paths::join(bin, "xdg-open"));
        FileManager::defaultManager().removeItem(ArgsFile("xdg-open"));
        if (c.opener >= 0) Install("xdg-open", c.opener);
        std::vector<std::string> told;
        DesktopPrograms::setOpenFailedHandler([&](const std::string& url) { told.push_back(url); });
        Application::sharedApplication().openURL(c.url);
        // Once the stand-in has run and its exit has been seen.
        if (c.opener >= 0 && std::string(c.url).find("tel:") != 0) ArgsOf("xdg-open");
        RunLoop::main().runUntil([&] { return !told.empty(); }, c.told ? 30 : 0.5);
        EXPECT_EQ(told, c.told ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        DesktopPrograms::setOpenFailedHandler(nullptr);
    }
}

// Whether the address opened, heard once and never within the call: an
// opener that ends well or still runs after its patience (a browser it runs
// in the foreground) opened it. In manual time, so the patience is the
// clock's; each stand-in has done what it does, in real time, before the
// clock goes on in the opener watch's steps.
TEST_F(DesktopProgramsTest, TheOpenerSaysOnceWhetherTheAddressOpened) {
    Clock::useManualTime();
    struct Case {
        const char* name;
        const char* opener;  // the stand-in's last line; nullptr: none installed
        const char* url;
        bool opened;
        bool told;
    };
    const Case cases[] = {
        {"a browser opens it", "exit 0", "http://example.org/upgrade", true, false},
        {"no browser behind xdg-open", "exit 3", "http://example.org/upgrade", false, true},
        {"no xdg-open", nullptr, "https://example.org/buy", false, true},
        {"the opener keeps running", "exec /bin/sleep 600", "http://example.org/upgrade", true, false},
        {"not a web address", "exit 0", "tel:5551234", false, false},
    };
    const std::string pidFile = Paths::join(Paths::home(), "opener.pid");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileManager::defaultManager().removeItem(Paths::join(bin, "xdg-open"));
        FileManager::defaultManager().removeItem(pidFile);
        if (c.opener) {
            const std::string script = "#!/bin/sh\necho $$ > '" + pidFile + ".part'\n/bin/mv '" + pidFile + ".part' '" +
                                       pidFile + "'\n" + c.opener + "\n";
            const std::string file = Paths::join(bin, "xdg-open");
            ASSERT_TRUE(FileManager::defaultManager().writeAtomically(file, Data(script.data(), script.size())));
            ASSERT_EQ(chmod(file.c_str(), 0755), 0);
        }
        std::vector<std::string> told;
        DesktopPrograms::setOpenFailedHandler([&](const std::string& url) { told.push_back(url); });
        std::vector<bool> answers;
        DesktopPrograms::openURL(c.url, [&](bool opened) { answers.push_back(opened); });
        EXPECT_TRUE(answers.empty()) << "answered within the call";

        pid_t pid = 0;
        const bool runs = c.opener && std::string(c.url).find("tel:") != 0;
        if (runs) {
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return FileManager::defaultManager().fileExists(pidFile); }, 30));
            auto data = FileManager::defaultManager().contentsAtPath(pidFile);
            pid = pid_t(std::atol(data ? data->toString().c_str() : "0"));
            ASSERT_GT(pid, 0);
            if (std::string(c.opener).find("sleep") == std::string::npos) {
                // Ended, and waiting to be reaped by the watch.
                ASSERT_TRUE(platform::testing::PumpUntil(
                    [&] {
                        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                        std::string line;
                        std::getline(stat, line);
                        const auto close = line.rfind(')');
                        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
                    },
                    30));
                pid = 0;
            }
        }
        const double until = Clock::monotonic() + DesktopPrograms::kOpenerPatienceSeconds + 0.5;
        platform::testing::PumpUntil([&] { return Clock::monotonic() >= until; }, 30, 0.1);
        EXPECT_EQ(answers, std::vector<bool>{c.opened});
        EXPECT_EQ(told, c.told ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        if (pid > 0) {
            // Ended from outside, the opener is told of as a failure; the
            // answer, given, stays the one.
            kill(pid, SIGKILL);
            ASSERT_TRUE(platform::testing::PumpUntil([&] { return !told.empty(); }, 30, 0.1));
            EXPECT_EQ(answers, std::vector<bool>{true});
        }
        DesktopPrograms::setOpenFailedHandler(nullptr);
    }
}

// The opener, and the browser it leaves running, get the three standard
// descriptors and nothing else the program holds open: a file opened without
// close-on-exec (as a library or stdio may open one) is not theirs to keep.
// Many opens, of every outcome (a signal too), leave no child behind to be
// reaped and no descriptor more in the program.
TEST_F(DesktopProgramsTest, OpenersInheritNoDescriptorAndLeaveNoChildBehind) {
    Clock::useManualTime();
    const std::string held = Paths::join(Paths::home(), "held-open.txt");
    const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);  // no close-on-exec
    ASSERT_GE(fd, 0);
    const auto descriptors = [] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++n;
        }
        return n;
    };
    // The children of the main thread that this test started (an earlier
    // test's may be left when its run loop was reset).
    const auto childrenNow = [] {
        std::set<std::string> pids;
        std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
        for (std::string pid; in >> pid;) pids.insert(pid);
        return pids;
    };
    const std::set<std::string> earlier = childrenNow();
    const auto children = [&] {
        std::string left;
        for (const auto& pid : childrenNow())
            if (!earlier.count(pid)) left += pid + " ";
        return left;
    };
    struct Case {
        const char* name;
        const char* tail;  // the stand-in's last line
        bool opened;
    };
    const Case cases[] = {
        {"opened", "exit 0", true},
        {"no browser", "exit 3", false},
        {"killed by a signal", "kill -9 $$", false},
        {"a torrent of output", "/bin/head -c 4000000 /dev/zero; /bin/head -c 4000000 /dev/zero >&2; exit 0", true},
    };
    const std::string fds = Paths::join(Paths::home(), "opener.fds");
    const int before = descriptors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileManager::defaultManager().removeItem(fds);
        // Written aside and renamed, so a record appears whole.
        const std::string script = "#!/bin/sh\nfor f in /proc/$$/fd/*; do /bin/readlink \"$f\"; done > '" + fds +
                                   "'.$$\n/bin/mv '" + fds + "'.$$ '" + fds + "'\nexec 2>/dev/null\n" + c.tail +
                                   "\n";
        const std::string file = Paths::join(bin, "xdg-open");
        ASSERT_TRUE(FileManager::defaultManager().writeAtomically(file, Data(script.data(), script.size())));
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
        std::vector<bool> answers;
        for (int i = 0; i < 8; ++i)
            DesktopPrograms::openURL("http://example.org/" + std::to_string(i),
                                     [&](bool opened) { answers.push_back(opened); });
        // Each has done what it does, in real time, before the clock goes on
        // (past the opener watch's step) so that the watch sees them end.
        ASSERT_TRUE(platform::testing::PumpUntil([&] {
            int ended = 0;
            for (const auto& pid : childrenNow()) {
                if (earlier.count(pid)) continue;
                std::ifstream stat("/proc/" + pid + "/stat");
                std::string line;
                std::getline(stat, line);
                const auto close = line.rfind(')');
                if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z') return false;
                ++ended;
            }
            return ended == 8;
        })) << "the stand-ins did not all end: " << children();
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return answers.size() == 8; }, 30, 0.1))
            << answers.size() << " answers";
        EXPECT_EQ(answers, std::vector<bool>(8, c.opened));
        ASSERT_TRUE(platform::testing::PumpUntil([&] { return children().empty(); }, 30, 0.1))
            << "children left: " << children();
        auto record = FileManager::defaultManager().contentsAtPath(fds);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->toString().find(held), std::string::npos) << record->toString();
        EXPECT_EQ(descriptors(), before);
    }
    ::close(fd);
}

struct MailDelegate : MailComposeViewControllerDelegate {
    std::vector<MailComposeResult> results;
    bool sawError = false, unavailable = false;
    void didFinishWithResult(MailComposeViewController& c, MailComposeResult r, const Error* e) override {
        results.push_back(r);
        sawError = sawError || e;
        unavailable = unavailable || MailComposeViewController::IsMailUnavailable(e);
        c.dismissModalViewControllerAnimated(false);
    }
};

class DesktopMailTest : public DesktopProgramsTest {
protected:
    // Presents a composer with a message like the player's over a window and
    // waits until the delegate hears the result.
    void Present(MailComposeViewController& composer) {
        window = std::make_shared<Window>();
        presenter = std::make_shared<ViewController>();
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        turn();
        EXPECT_TRUE(presenter->presentModalViewController(composer.shared_from_this(), false));
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return !delegate->results.empty(); }, 30));
    }
    std::shared_ptr<MailComposeViewController> Composer() {
        auto composer = std::make_shared<MailComposeViewController>();
        composer->setMailComposeDelegate(delegate);
        composer->setToRecipients({"support@example.org"});
        composer->setCcRecipients({"copy@example.org"});
        composer->setSubject("Contact Us");
        composer->setMessageBody(
            "<html><head><title>t</title><style>p{}</style></head><body><p>I'm listening to <b>Radio One</b>.</p>"
            "<p><a href=\"tavio://1001\">Listen to Radio One</a></p></body></html>",
            true);
        const std::string trace = "line one\nline two\n";
        composer->addAttachmentData(Data(trace.data(), trace.size()), "text/plain", "../profile.txt");
        return composer;
    }

    std::shared_ptr<MailDelegate> delegate = std::make_shared<MailDelegate>();
    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> presenter;
};

TEST_F(DesktopMailTest, TheMessageGoesToTheMailProgramWithItsAttachment) {
    Install("xdg-email");
    ASSERT_TRUE(MailComposeViewController::canSendMail());
    auto composer = Composer();
    Present(*composer);
    EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Saved});
    EXPECT_FALSE(delegate->sawError);

    const auto args = ArgsOf("xdg-email");
    ASSERT_EQ(args.size(), 12u) << ::testing::PrintToString(args);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
              (std::vector<std::string>{"--utf8", "--cc", "copy@example.org", "--subject", "Contact Us"}));
    EXPECT_EQ(args[5], "--body");
    // The HTML body as text, the link spelled out (the lines of the body
    // come as separate lines of the record).
    EXPECT_EQ(args[6], "I'm listening to Radio One.");
    EXPECT_EQ(args[7], "");
    EXPECT_EQ(args[8], "Listen to Radio One <tavio://1001>");
    EXPECT_EQ(args[9], "--attach");
    EXPECT_EQ(args[11], "support@example.org");
    // Written to a temporary file of its own name, inside the temporary folder.
    const std::string attachment = args[10];
    EXPECT_EQ(Paths::lastComponent(attachment), "profile.txt");
    EXPECT_EQ(attachment.rfind(Paths::temporary(), 0), 0u) << attachment;
    auto data = FileManager::defaultManager().contentsAtPath(attachment);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->toString(), "line one\nline two\n");
    EXPECT_TRUE(MailComposeViewController::sentMessages().empty());
}

// xdg-email's status tells a failed hand-off from a desktop without a mail
// program (status 3: a required tool is missing), which is "unavailable".
TEST_F(DesktopMailTest, AMailProgramThatFailsIsAFailureAndNoneAtAllIsUnavailable) {
    struct Case {
        const char* name;
        int status;
        bool unavailable;
    };
    for (const Case& c : {Case{"the hand-off failed", 4, false}, Case{"a bad file", 2, false},
                          Case{"no mail program behind xdg-email", 3, true}}) {
        SCOPED_TRACE(c.name);
        Install("xdg-email", c.status);
        delegate = std::make_shared<MailDelegate>();
        auto composer = Composer();
        Present(*composer);
        EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Failed});
        EXPECT_TRUE(delegate->sawError);
        EXPECT_EQ(delegate->unavailable, c.unavailable);
    }
}

TEST_F(DesktopMailTest, WithoutAMailProgramMailIsUnavailable) {
    EXPECT_FALSE(MailComposeViewController::canSendMail());
    // The test switch of the stand-in does not make a missing program appear.
    MailComposeViewController::setCanSendMail(true);
    EXPECT_FALSE(MailComposeViewController::canSendMail());
}

// The composer's own buttons, by title.
std::shared_ptr<Button> ButtonTitled(const std::shared_ptr<View>& view, const std::string& title) {
    for (const auto& sub : view->subviews())
        if (auto button = std::dynamic_pointer_cast<Button>(sub); button && button->accessibilityLabel() == title)
            return button;
    return nullptr;
}

TEST_F(DesktopMailTest, WaitingForTheMailProgramTheListenerCanGiveUp) {
    Install("xdg-email");
    // A mail program that takes its time: the composer is cancelled first.
    const std::string slow = Paths::join(bin, "xdg-email");
    const std::string script = "#!/bin/sh\nexec 2>/dev/null\nexec /bin/sleep 10\n";
    ASSERT_TRUE(FileManager::defaultManager().writeAtomically(slow, Data(script.data(), script.size())));
    ASSERT_EQ(chmod(slow.c_str(), 0755), 0);
    auto composer = Composer();
    window = std::make_shared<Window>();
    presenter = std::make_shared<ViewController>();
    window->setRootViewController(presenter);
    window->makeKeyAndVisible();
    turn();
    EXPECT_TRUE(presenter->presentModalViewController(composer, false));
    RunLoop::main().runFor(0.2);
    EXPECT_EQ(ButtonTitled(composer->view(), "Send"), nullptr);
    auto cancel = ButtonTitled(composer->view(), "Cancel");
    ASSERT_TRUE(cancel);
    cancel->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Cancelled});
}

// The labels of a composer's view, by the text they begin with.
std::shared_ptr<Label> LabelStarting(const std::shared_ptr<View>& view, const std::string& start) {
    for (const auto& sub : view->subviews())
        if (auto label = std::dynamic_pointer_cast<Label>(sub); label && label->text().rfind(start, 0) == 0)
            return label;
    return nullptr;
}

// An ad's tap or a template's arrival opens the composer in a main-loop task,
// with a body the server chose: a megabyte of markup is read as text on a
// worker, for the stand-in's screen and for the mail program alike, and the
// screen shows only what it holds of it.
TEST_F(DesktopMailTest, AnHtmlBodyOfAnySizeIsReadOffTheMainLoop) {
    struct Case {
        const char* name;
        bool desktop;
    };
    std::string html = "<html><body><p>Deal of the day</p>";
    // Markup heavy, text light: its text (some 60 KB) is read on the worker
    // and its beginning handed over (the cut has a test of its own).
    while (html.size() < (1u << 20)) html += "<div class=\"offer\"><span><b><i>s</i></b></span></div>";
    html += "</body></html>";
    Install("xdg-email");
    for (const Case& c : {Case{"the stand-in's screen", false}, Case{"the mail program's hand-off", true}}) {
        SCOPED_TRACE(c.name);
        DesktopPrograms::setEnabled(c.desktop);
        delegate = std::make_shared<MailDelegate>();
        window = std::make_shared<Window>();
        presenter = std::make_shared<ViewController>();
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        turn();
        std::shared_ptr<MailComposeViewController> composer;
        bool presented = false;
        RunLoop::main().post([&] {
            composer = std::make_shared<MailComposeViewController>();
            composer->setMailComposeDelegate(delegate);
            composer->setToRecipients({"a@example.org"});
            composer->setMessageBody(html, true);
            presented = static_cast<bool>(presenter->presentModalViewController(composer, false));
            (void)composer->view();
        });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return presented; }, 30));
        if (c.desktop) {
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return !delegate->results.empty(); }, 60));
            EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Saved});
            const auto args = ArgsOf("xdg-email");
            ASSERT_GE(args.size(), 4u);
            EXPECT_EQ(args[1], "--body");
            EXPECT_EQ(args[2], "Deal of the day");
        } else {
            std::shared_ptr<Label> body;
            ASSERT_TRUE(RunLoop::main().runUntil(
                [&] { return (body = LabelStarting(composer->view(), "Deal of the day")) != nullptr; }, 60));
            // A screen holds a few hundred characters of it.
            EXPECT_LT(body->text().size(), 16u * 1024) << "what a screen holds";
            composer->finishWithResult(MailComposeResult::Cancelled);
        }
        window->setHidden(true);
        turn();
    }
}

// A body is handed to xdg-email as one argument, and xdg-email hands the
// whole message on as one mailto: address, each byte of the body
// percent-encoded at worst (three bytes for one). Linux takes no argument
// longer than 128 KiB (MAX_ARG_STRLEN, its NUL included): a body past it
// could not start the program at all (the delegate heard Failed, the log
// "cannot start xdg-email: error 7"), and one past a third of it made an
// address the mail program could not be started with. Such a body is cut on
// a whole character to what the address holds, and the log says so.
TEST_F(DesktopMailTest, ABodyPastWhatOneArgumentHoldsIsCutOnACharacter) {
    constexpr std::size_t kArgumentBytes = 128 * 1024;
    struct Case {
        const char* name;
        const char* character;  // the body is made of this, repeated
        std::size_t bytes;      // to about this length
        bool cut;
    };
    const Case cases[] = {
        {"a body the address holds", "ab", 20 * 1024, false},
        {"a body under one argument's limit whose address is past it", "\xC3\xA9", 60 * 1024, true},
        {"a body past one argument's limit", "\xE2\x82\xAC", 200 * 1024, true},
        {"a body of four-byte characters past it", "\xF0\x9D\x84\x9E", 150 * 1024, true},
    };
    Install("xdg-email");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        while (body.size() < c.bytes) body += c.character;
        delegate = std::make_shared<MailDelegate>();
        auto composer = std::make_shared<MailComposeViewController>();
        composer->setMailComposeDelegate(delegate);
        composer->setToRecipients({"support@example.org"});
        composer->setCcRecipients({"copy@example.org"});
        composer->setSubject("Contact Us");
        composer->setMessageBody(body, false);
        FileManager::defaultManager().removeItem(ArgsFile("xdg-email"));
        LogCapture log;
        Present(*composer);
        EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{MailComposeResult::Saved});
        EXPECT_FALSE(log.contains("cannot start xdg-email")) << ::testing::PrintToString(log.lines());
        const auto args = ArgsOf("xdg-email");
        ASSERT_EQ(args.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
                  (std::vector<std::string>{"--utf8", "--cc", "copy@example.org", "--subject", "Contact Us",
                                            "--body"}));
        EXPECT_EQ(args[7], "support@example.org");
        const std::string& handed = args[6];
        if (!c.cut) {
            EXPECT_EQ(handed, body);
            EXPECT_FALSE(log.contains("mail body")) << "nothing said of a body that fits";
            continue;
        }
        ASSERT_LT(handed.size(), body.size());
        EXPECT_EQ(body.compare(0, handed.size(), handed), 0) << "the body's beginning";
        EXPECT_EQ(handed.size() % std::strlen(c.character), 0u) << "cut on a whole character";
        // The address xdg-email makes of it, every byte percent-encoded,
        // still fits one argument; and no more was cut than that needs.
        std::size_t address = std::strlen("mailto:?cc=&subject=&body=");
        for (std::size_t i = 1; i < args.size(); ++i)
            if (args[i].rfind("--", 0) != 0) address += 3 * args[i].size();
        EXPECT_LT(address, kArgumentBytes);
        EXPECT_GE(handed.size(), 32u * 1024);
        EXPECT_TRUE(log.contains("mail body cut to " + std::to_string(handed.size()) + " bytes"))
            << ::testing::PrintToString(log.lines());
    }
}

TEST_F(DesktopMailTest, TheStandInSendsAndCancelsWithItsButtons) {
    DesktopPrograms::setEnabled(false);
    for (const char* title : {"Send", "Cancel"}) {
        SCOPED_TRACE(title);
        delegate->results.clear();
        auto composer = Composer();
        window = std::make_shared<Window>();
        presenter = std::make_shared<ViewController>();
        window->setRootViewController(presenter);
        window->makeKeyAndVisible();
        turn();
        EXPECT_TRUE(presenter->presentModalViewController(composer, false));
        turn();
        auto button = ButtonTitled(composer->view(), title);
        ASSERT_TRUE(button);
        button->sendActionsForControlEvents(kControlEventTouchUpInside);
        EXPECT_EQ(delegate->results, std::vector<MailComposeResult>{std::string(title) == "Send"
                                                                         ? MailComposeResult::Sent
                                                                         : MailComposeResult::Cancelled});
    }
    EXPECT_EQ(MailComposeViewController::sentMessages().size(), 1u);
}

// A body a server chose (an ad's mail address, a template filled with a
// station's texts) comes in any size. Reading its markup is parsing: never
// in a main-loop task, checked by kind whatever the body's length.
TEST(MailPlainText, ReadingAnHtmlBodyRefusesTheMainLoop) {
    struct Case {
        const char* name;
        bool isHTML;
        std::vector<std::string> reported;  // in a main-loop task; nothing on a worker
    };
    const Case cases[] = {
        {"an HTML body", true, {"reading a mail body's markup"}},
        {"a plain body is taken as it is", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessage message;
        message.body = "<p>one</p>";
        message.isHTML = c.isHTML;
        platform::testing::MainThreadViolations violations;
        bool done = false;
        RunLoop::main().post([&] {
            (void)MailComposeViewController::PlainTextBody(message);
            done = true;
        });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
        EXPECT_EQ(violations.take(), c.reported) << "in a main-loop task";
        platform::testing::OnWorker([&] { (void)MailComposeViewController::PlainTextBody(message); });
        EXPECT_EQ(violations.take(), std::vector<std::string>{}) << "on a worker";
    }
}

TEST(MailPlainText, HtmlBodiesReadAsText) {
    struct Case {
        const char* name;
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        {"paragraphs", "<p>one</p><p>two</p>", "one\n\ntwo"},
        {"line breaks and spaces", "<div>a<br>b   c\n d</div>", "a\nb c d"},
        {"a link whose text is its address", "<a href=\"http://x.org\">http://x.org</a>", "http://x.org"},
        {"a link with an empty text", "see <a href=\"http://x.org\"></a>", "see <http://x.org>"},
        {"scripts and styles are left out", "<script>alert(1)</script><style>b{}</style>ok", "ok"},
        {"entities", "<p>Tom &amp; Jerry&#39;s</p>", "Tom & Jerry's"},
        {"not HTML at all", "just text", "just text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailMessage message;
        message.body = c.html;
        message.isHTML = true;
        EXPECT_EQ(MailComposeViewController::PlainTextBody(message), c.text);
    }
    MailMessage plain;
    plain.body = "<p>kept</p>";
    EXPECT_EQ(MailComposeViewController::PlainTextBody(plain), "<p>kept</p>");
}

}  // namespace
