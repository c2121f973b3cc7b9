#pragma once
// Requests of this process, of any loader, asked for that have not reached
// their server yet: neither connected nor ended. Their time bounds count
// from the ask (HTTPTransfer.h), so a test's simulator holds a stepping
// manual clock while there are any (platform/testing/ClockHold.h): on a
// loaded machine the thread that connects may come to it late. From any
// thread.

#include <cstddef>

namespace platform::net {

std::size_t RequestsReachingServer();

}  // namespace platform::net
