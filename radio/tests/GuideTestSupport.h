#pragma once
// What the web-service tests share: a recorder of bus events that may fire on
// any thread, and a fixture with the seed database, a fake application and
// the simulator's guide on an ephemeral port, named by every service setting.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "radio/tests/RadioTestSupport.h"
#include "sim/Server.h"

namespace radio::testing {

class ServiceEvents {
public:
    struct Record {
        std::string name;
        bool hasError = false;
        std::int64_t errorCode = 0;
        bool onMain = false;
    };

    explicit ServiceEvents(std::vector<std::string> names);
    ~ServiceEvents();
    ServiceEvents(const ServiceEvents&) = delete;
    ServiceEvents& operator=(const ServiceEvents&) = delete;

    std::vector<Record> records() const;
    std::vector<std::string> names() const;
    int count(const std::string& name) const;
    // Runs the main loop (real time, without moving a manual clock) until
    // `name` has fired `times` times; false after `seconds`.
    bool waitFor(const std::string& name, double seconds = 10, int times = 1) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::vector<std::string> watched_;
};

class GuideTest : public StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void SetWiFi(bool on);

    sim::Server server;
};

}  // namespace radio::testing
