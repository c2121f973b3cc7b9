#pragma once
// The fixture of the relay, configuration, preroll and e-mail tests: the
// guide fixture with the simulator's relay, configuration, ad server and
// e-mail services on the same port, named by their settings.

#include "radio/tests/GuideTestSupport.h"

namespace radio::testing {

class RemoteServiceTest : public GuideTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace radio::testing
