// A log window over a fresh spool, with the application object that takes its commands, shut
// down after each test. A test with a tray stand-in declares its RecordingShell in its own
// fixture, so that the shell is there before CreateWindow() puts up the icon.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "app/GatewayApp.h"
#include "mail/MailStore.h"
#include "res/ResourceIds.h"
#include "ui/DesktopHarness.h"
#include "ui/LogWindow.h"

namespace testsupport {

struct LogWindowFixture : testing::Test {
    SpoolDirectory spool;
    DesktopRecorder recorder;
    CGatewayApp app;
    mail::MailStore store;
    CLogWindow* window = new CLogWindow(app.m_switches, store);

    // Makes the window the application's main window and creates it.
    void CreateWindow()
    {
        app.SetMainWindow(window);
        ASSERT_TRUE(window->Create());
    }

    void TearDown() override
    {
        if (app.MainWindow() != nullptr)
            window->SendMessage(WM_COMMAND, ID_SHUTDOWN, 0);
        // The widget goes with the next pass of the event loop.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

}  // namespace testsupport
