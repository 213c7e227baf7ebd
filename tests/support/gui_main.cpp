// Entry of the window's tests (tests_ui): the same as test_main.cpp, but
// inside a QApplication, since widgets need one. A message box that a test
// did not expect would wait for a click that never comes; the default
// answerer fails the test instead and closes the box at once.
#include "tests/support/testenv.h"
#include "tests/support/tier.h"
#include "ui/MsgBoxFr.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    bm::test::PrivateHome home;
    // Offscreen unless told otherwise: the build lists the tests without a
    // display, and no test needs one (QT_QPA_PLATFORM=xcb shows the windows).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    bm::SetMessageBoxAnswerer([](const bm::TMsgBoxRequest& request) {
        ADD_FAILURE() << "unexpected message box \"" << request.Title << "\": "
                      << (request.Lines.empty() ? std::string() : request.Lines.front());
        return bm::ButtonsOf(request.Buttons).back();
    });
    bm::test::EnforceTier();
    return bm::test::FinishRun(RUN_ALL_TESTS());
}
