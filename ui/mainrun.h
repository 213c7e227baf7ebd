#pragma once
// The windowed normal run: the application core under the main window, from
// the window's creation to its closing steps.

#include <functional>

namespace bm {

class TSecurity;

// Runs until the main window has closed for good; then the core's shutdown.
// Main thread, with a QApplication.
void RunMainWindow(TSecurity& security, std::function<void()>& onTerminate);

} // namespace bm
