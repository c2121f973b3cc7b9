#pragma once
// A clean toolkit for each test: no windows, alerts or sheets, a fresh
// application, device and screen, default animation and dispatch settings.

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Accelerometer.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace uitest {

inline void resetToolkit() { platform::ui::Application::resetShared(); }

class UiTest : public testing::Test {
protected:
    void SetUp() override { resetToolkit(); }
    void TearDown() override {
        resetToolkit();
        platform::RunLoop::main().reset();
    }
    // Runs one turn of the main run loop (what is due now).
    static void turn() { platform::RunLoop::main().runPending(); }
};

}  // namespace uitest
