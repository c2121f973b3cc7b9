// The tavio command line and the window's fit of the phone screen.

#include <gtest/gtest.h>

#include "apps/shell/SdlWindowShell.h"
#include "apps/shell/ShellOptions.h"

namespace shell {
namespace {

// Parses one long command line and compares each step's describe() text, so a lost, reordered or
// misread step shows up in a single comparison. The step names and their values are separate
// arguments here, and describe() joins them again with a space.
TEST(ShellOptions, ScriptStepsKeepTheirOrderAndValues) {
    std::string error;
    auto options = ParseShellOptions({"--headless", "--tap-genre", "12201", "--tap-station", "1001", "--wait",
                                      "Radio_SongInfo", "--tap", "History", "--remote", "next", "--screenshot", "/tmp/x.png",
                                      "--print-texts", "--wait-log", "Banner answered", "--run-for", "2.5", "--quit"},
                                     error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->headless);
    // runFor is an optional, so this fails for a missing value as well as for a wrong one.
    EXPECT_EQ(options->runFor, 2.5);
    std::vector<std::string> described;
    for (const auto& step : options->script) described.push_back(step.describe());
    // Nine steps: --headless and --run-for set options and leave no entry, although --run-for
    // stands between --wait-log and --quit on the command line.
    EXPECT_EQ(described, (std::vector<std::string>{"--tap-genre 12201", "--tap-station 1001", "--wait Radio_SongInfo",
                                                   "--tap History", "--remote next", "--screenshot /tmp/x.png", "--print-texts",
                                                   "--wait-log Banner answered", "--quit"}));
    // The id is also held as a number, which the described text alone would not prove.
    EXPECT_EQ(options->script[1].id, 1001u);
}

// Each case is a whole command line with the exact message it must give, so rewording a message in
// the parser means changing it here too.
TEST(ShellOptions, BadArgumentsAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* error;
    };
    // Cases about a step's value carry --headless, so that the value is the only thing wrong with
    // them. An empty text gets the same message as a missing one, and "10x" must be refused whole,
    // not read as 10.
    const Case cases[] = {
        {"unknown flag", {"--frobnicate"}, "unknown argument --frobnicate"},
        {"missing value", {"--headless", "--tap-station"}, "--tap-station needs a value"},
        {"id not a number", {"--headless", "--tap-station", "10x"}, "--tap-station needs a numeric id, not \"10x\""},
        {"negative seconds", {"--run-for", "-1"}, "--run-for needs a positive number of seconds, not \"-1\""},
        {"seconds not a number", {"--run-for", "soon"}, "--run-for needs a positive number of seconds, not \"soon\""},
        {"empty text", {"--headless", "--tap", ""}, "--tap needs a value"},
        {"unknown remote key", {"--headless", "--remote", "eject"},
         "--remote takes toggle, next, previous or stop, not \"eject\""},
        {"script with a window", {"--tap-station", "1001"}, "scripted steps need --headless"},
        {"two station links", {"tavio://1001", "tavio://1002"}, "one station link at a time, not tavio://1001 and tavio://1002"},
        {"a scheme alone is no link", {"tavio:"}, "unknown argument tavio:"},
        {"another scheme", {"http://example.org"}, "unknown argument http://example.org"},
        {"settings headless", {"--headless", "--settings"}, "--settings shows the settings page in the window, not headless"},
        {"point without a comma", {"--headless", "--tap-at", "160"}, "--tap-at needs a point X,Y in points, not \"160\""},
        {"point with a word", {"--headless", "--tap-at", "160,low"}, "--tap-at needs a point X,Y in points, not \"160,low\""},
        {"point left of the screen", {"--headless", "--tap-at", "-1,20"}, "--tap-at needs a point X,Y in points, not \"-1,20\""},
        {"point with a missing side", {"--headless", "--tap-at", ",20"}, "--tap-at needs a point X,Y in points, not \",20\""},
        {"colour of five digits", {"--headless", "--see-colour", "1,2,1d355"},
         "--see-colour needs X,Y,RRGGBB (a point in points and a colour), not \"1,2,1d355\""},
        {"colour not hexadecimal", {"--headless", "--see-colour", "1,2,1d355g"},
         "--see-colour needs X,Y,RRGGBB (a point in points and a colour), not \"1,2,1d355g\""},
        {"colour without a point", {"--headless", "--see-colour", "1d3557"},
         "--see-colour needs X,Y,RRGGBB (a point in points and a colour), not \"1d3557\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared anew for each case, so a message left by the case before cannot pass for this
        // one's.
        std::string error;
        EXPECT_FALSE(ParseShellOptions(c.args, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ShellOptions, PointStepsAndTheStatsAreTaken) {
    std::string error;
    auto options = ParseShellOptions({"--headless", "--stats", "--tap-at", "160,339.5", "--see-colour", "10,320,1D3557",
                                      "--quit"},
                                     error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->stats);
    // Stops the test here if a step is missing, since the lines below index the script. --stats,
    // like --headless, is not counted as a step.
    ASSERT_EQ(options->script.size(), 3u);
    EXPECT_EQ(options->script[1].kind, ScriptStep::Kind::SeeColour);
    EXPECT_DOUBLE_EQ(options->script[1].x, 10);
    EXPECT_DOUBLE_EQ(options->script[1].y, 320);
    // The six digits are read as one hexadecimal number, red in the highest byte (0x1d, 0x35,
    // 0x57), and capital letters are accepted.
    EXPECT_EQ(options->script[1].colour, 0x1d3557u);
    EXPECT_EQ(options->script[0].kind, ScriptStep::Kind::TapAt);
    EXPECT_DOUBLE_EQ(options->script[0].x, 160);
    EXPECT_DOUBLE_EQ(options->script[0].y, 339.5);
    // A whole coordinate is written back without decimals, and a fraction is kept.
    EXPECT_EQ(options->script[0].describe(), "--tap-at 160,339.5");
}

// The link is a bare argument with no flag before it. Its scheme is recognised in capitals too,
// yet the link is stored just as typed.
TEST(ShellOptions, AStationLinkAndTheSettingsPageAreTaken) {
    std::string error;
    auto options = ParseShellOptions({"--settings", "TAVIO://1001"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->settings);
    EXPECT_EQ(options->stationLink, "TAVIO://1001");
    options = ParseShellOptions({"--headless", "tavio://1026", "--wait", "Radio_Started"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->stationLink, "tavio://1026");
    // Only --wait is a step; the link is kept apart from the script.
    EXPECT_EQ(options->script.size(), 1u);
}

TEST(ShellOptions, NoArgumentsIsTheWindow) {
    std::string error;
    auto options = ParseShellOptions({}, error);
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->headless);
    // Left empty, not zero, so that no limit given can be told from a given one.
    EXPECT_FALSE(options->runFor);
    EXPECT_TRUE(options->script.empty());
}

// The expected scale is the smaller of width / 320 and height / 480, and the space left over is
// split evenly between both sides.
TEST(WindowFit, ThePhoneScreenKeepsItsShapeCentredAtThePixelScale) {
    struct Case {
        const char* name;
        int width, height;
        double scale;
        int x, y, w, h;
    };
    // For 1000 x 960 the ratios are 3.125 and 2, so the scale is 2, the picture 640 wide and x
    // (1000 - 640) / 2 = 180. For 320 x 600 they are 1 and 1.25, so y is (600 - 480) / 2 = 60.
    const Case cases[] = {
        {"phone size", 320, 480, 1, 0, 0, 320, 480},
        {"twice on a large display", 640, 960, 2, 0, 0, 640, 960},
        {"widened: bars left and right", 1000, 960, 2, 180, 0, 640, 960},
        {"heightened: bars above and below", 320, 600, 1, 0, 60, 320, 480},
        {"between sizes: not a whole scale", 480, 720, 1.5, 0, 0, 480, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fit is called on the class itself, so the arithmetic is tested without opening a window.
        auto layout = SdlWindowShell::Fit(c.width, c.height, {320, 480});
        EXPECT_DOUBLE_EQ(layout.scale, c.scale);
        EXPECT_EQ(layout.x, c.x);
        EXPECT_EQ(layout.y, c.y);
        EXPECT_EQ(layout.width, c.w);
        EXPECT_EQ(layout.height, c.h);
    }
}

}  // namespace
}  // namespace shell
