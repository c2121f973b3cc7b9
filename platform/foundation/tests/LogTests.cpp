/*
 * Checks where logged text ends up: in a LogCapture, in a log file and on standard error. The
 * capture tests read lines back as a list and compare order and wording, with several threads
 * logging at once in one of them. The file test switches the log's destinations step by step,
 * reading the file and the captured standard error after each stage. Those destinations belong to
 * the process, so that test puts them back at its end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LogFile.h"

namespace platform {
namespace {

TEST(LogTest, CaptureRecordsEachCallAsOneLine) {
    LogCapture capture;
    Log("plain line");
    Logf("station %d: %s", 7, "Jazz");
    std::string big(2000, 'x');  // longer than any fixed formatting buffer
    Logf("%s!", big.c_str());
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "plain line");
    EXPECT_EQ(lines[1], "station 7: Jazz");
    EXPECT_EQ(lines[2], big + "!");
    EXPECT_TRUE(capture.contains("7: Ja"));
    EXPECT_FALSE(capture.contains("Rock"));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogTest, CapturesSeeOnlyLinesLoggedWhileAlive) {
    Log("before");
    LogCapture outer;
    {
        LogCapture inner;
        Log("both");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"both"});
    }
    Log("after");
    // The inner capture did not use up "both": each living capture gets its own copy of a line.
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"both", "after"}));
}

TEST(LogTest, CaptureIsThreadSafe) {
    LogCapture capture;
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Logf("thread %d line %d", t, i);
        });
    for (auto& t : threads) t.join();
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // Each thread's lines arrive whole and in its own order.
    for (int t = 0; t < kThreads; ++t) {
        int next = 0;
        // The space after the number keeps thread 1 from also matching a thread 10, should
        // kThreads grow.
        std::string prefix = "thread " + std::to_string(t) + " ";
        for (const auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) {
                EXPECT_EQ(l, prefix + "line " + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, kLines);
    }
}

// A file that cannot be opened reads as an empty string, so a missing log fails the comparisons
// below instead of stopping the test.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LogTest, LinesGoToTheLogFileAndToTheTerminalOnlyWhenAsked) {
    const std::string folder = Paths::home() + "/Library/Logs";
    const std::string file = folder + "/tavio.log";
    ASSERT_TRUE(SetLogFile(file, 64));  // the folder is made
    SetLogToStandardError(false);
    testing::internal::CaptureStderr();
    Log("configuration loaded\n");  // its own line break leaves no blank line
    Log("ping 30");
    SetLogToStandardError(true);
    Log("said aloud");
    // Reading the text also ends the capture; gtest allows one capture of standard error at a
    // time, so this must come before the next CaptureStderr.
    const std::string terminal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadAll(file), "configuration loaded\nping 30\nsaid aloud\n");
    EXPECT_EQ(terminal, "said aloud\n");

    // A new run appends; past the size given, the old log is moved aside.
    ASSERT_TRUE(SetLogFile(file, 64));
    testing::internal::CaptureStderr();
    // The file held 21 + 8 + 11 = 40 bytes, within the 64 given, so it was appended to. These 81
    // bytes bring it to 121, and the next SetLogFile moves it to ".1".
    Log(std::string(80, 'x'));
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(SetLogFile(file, 64));
    Log("fresh");
    EXPECT_EQ(ReadAll(file + ".1"), "configuration loaded\nping 30\nsaid aloud\n" + std::string(80, 'x') + "\n");
    EXPECT_EQ(ReadAll(file), "fresh\n");

    // A file that cannot be opened leaves the lines on the terminal.
    EXPECT_FALSE(SetLogFile(folder));  // a folder
    SetLogToStandardError(false);
    testing::internal::CaptureStderr();
    Log("nowhere else");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nowhere else\n");
    SetLogFile("");
    SetLogToStandardError(true);
}

TEST(LogTest, StringWithFormat) {
    EXPECT_EQ(StringWithFormat("%s=%03d", "id", 5), "id=005");
    EXPECT_EQ(StringWithFormat("%s", ""), "");
}

}  // namespace
}  // namespace platform
