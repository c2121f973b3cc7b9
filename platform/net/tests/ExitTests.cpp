// What the process's exit leaves standing for transfers still running. Each
// case runs in a child process, which reports through a pipe.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/net/HTTPCookie.h"
#include "platform/net/HTTPCookieStorage.h"

namespace {

using platform::net::HTTPCookie;
using platform::net::HTTPCookieStorage;

int gOut = -1;

// An exit handler registered before the cookie store is first used (as the
// one that ends running transfers is): the store must still be there when it
// runs. (A freed store shows in the sanitizer build.)
TEST(ExitTest, TheCookieStoreOutlivesTheExitHandlers) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        gOut = fds[1];
        std::atexit([] {
            const std::string count = std::to_string(HTTPCookieStorage::shared().cookies().size()) + "\n";
            [[maybe_unused]] auto n = ::write(gOut, count.data(), count.size());
        });
        HTTPCookieStorage::shared().setCookie(HTTPCookie("sid", "abc", "www.example.com"));
        std::exit(0);
    }
    ::close(fds[1]);
    std::string heard;
    char buffer[64];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(heard, "1\n");
}

}  // namespace
