#pragma once
// The one QApplication of the widget tests, made on first use by whichever test runs first.

#include <QApplication>

namespace t6420::testing {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "t6420_widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace t6420::testing
