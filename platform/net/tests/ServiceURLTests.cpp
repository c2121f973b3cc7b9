/*
 * Checks that ServiceURL returns the value of the named environment variable, looked up on each
 * call, or an empty string.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/net/ServiceURL.h"

using platform::net::ServiceURL;

TEST(ServiceURLTest, EnvironmentNamesTheAddress) {
    // The variable may be inherited from the shell.
    unsetenv("TavioTestServiceURL");
    EXPECT_EQ(ServiceURL("TavioTestServiceURL"), "");
    setenv("TavioTestServiceURL", "http://127.0.0.1:4567", 1);
    EXPECT_EQ(ServiceURL("TavioTestServiceURL"), "http://127.0.0.1:4567");
    setenv("TavioTestServiceURL", "", 1);  // an empty variable does not count
    EXPECT_EQ(ServiceURL("TavioTestServiceURL"), "");
    unsetenv("TavioTestServiceURL");
}
