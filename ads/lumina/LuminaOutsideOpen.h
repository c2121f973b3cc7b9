#pragma once
// The one gate through which every Lumina path opens something outside the
// program: the leaving links and other applications' links of an ad's page
// and of the embedded browser, the page's video-site and application
// launches. One open passes per kOutsideOpenInterval of the monotonic clock,
// whichever path asks, so a script looping over links, or a page and its
// browser in one instant, open one; the others are refused and logged.
// Main thread, like the views that ask.

#include <optional>
#include <string>

namespace lumina {

inline constexpr double kOutsideOpenInterval = 2.0;

class LuminaOutsideOpen {
public:
    // Opens the URL through the application unless another attempt passed
    // the gate less than kOutsideOpenInterval ago (or `onlyIfItCanOpen` and
    // the application has nothing that opens it). Nothing when refused; else
    // whether the application opened it. Every attempt the gate lets through
    // closes it, whether anything opened the URL or not.
    static std::optional<bool> open(const std::string& url, bool onlyIfItCanOpen = false);
    // The gate alone, for an attempt whose outcome comes later or elsewhere
    // (an application launch that may end in the browser): the attempt is
    // counted now, when it is asked. False (logged) when refused.
    static bool admit(const std::string& url);
    // Opens a URL whose attempt the gate admitted; as open() answers.
    static bool openAdmitted(const std::string& url, bool onlyIfItCanOpen = false);
    // Tests: the gate as at start.
    static void resetShared();
};

}  // namespace lumina
