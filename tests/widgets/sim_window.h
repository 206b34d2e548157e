#pragma once
// The real window on the real drivers and the system's ports, offscreen, with a simulated
// instrument on one of them: the ground of the widget tests that reach an instrument.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/dialog_ids.h"
#include "app/qt/main_window.h"
#include "bus/bus_set.h"
#include "qt_app.h"
#include "support/sim_port.h"

namespace t6420::testing {

class SimWindowTest : public ::testing::Test {
  protected:
    ~SimWindowTest() override {
        if (window) {
            window->dialog().OnCloseCom();
            window.reset();
        }
        runner.Stop();
    }

    // Starts the instrument as COM<com> (before the window lists the ports) and shows the
    // window; its messages are kept in `messages`.
    void ShowWindow(sim::Bus bus, int com, const sim::Knobs& knobs = {}) {
        App();
        StartSim(runner, bus, com, knobs);
        window = std::make_unique<MainWindow>(*buses, PortSource::System());
        window->SetMessageHook([this](const std::string& text, const std::string&, MessageIcon) {
            messages.push_back(text);
        });
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Chooses COM<com> from the list and opens it, as the user does; the message that says so is
    // taken off the list.
    void OpenPort(int com) {
        QComboBox* ports = Combo(ids::kPortList);
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM%1").arg(com)));
        Button(ids::kOpenCom)->click();
        ASSERT_EQ(messages, std::vector<std::string>{"Open Serial port successful."});
        messages.clear();
    }

    QComboBox* Combo(int id) const { return qobject_cast<QComboBox*>(window->control(id)); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(window->control(id)); }
    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(window->control(id)); }

    ScopedPortDirectory portDirectory;
    sim::SimRunner runner;
    std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> messages;
};

}  // namespace t6420::testing
