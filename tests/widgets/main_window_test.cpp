// The real window, offscreen: the controls of the template, the keyboard order, Enter and Esc,
// how a command looks and what it refuses, the icon and the tooltips.

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/dialog_ids.h"
#include "app/fake_view.h"
#include "app/qt/about_dialog.h"
#include "app/qt/app_icon.h"
#include "app/qt/main_window.h"
#include "core/waiter.h"
#include "qt_app.h"

namespace t6420 {
namespace {

using testing::App;

// Stands in for the instrument's bus and counts every call in `calls`. The MODBUS and PROFIBUS
// calls return 1 and the HART calls return 0, so tests that expect no bus traffic check that
// `calls` stays 0.
class NoBus : public testing::IFakeDevice {
  public:
    std::uint8_t MbRead(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        // The comma operator counts the call first, then yields the return value.
        return ++calls, 1;
    }
    std::uint8_t MbWrite(std::uint8_t, std::uint8_t, std::uint16_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return ++calls, 1;
    }
    std::uint8_t PbRead(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        return ++calls, 1;
    }
    std::uint8_t PbWrite(std::uint8_t, std::uint8_t, std::uint8_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return ++calls, 1;
    }
    int HartReadIdentity() override { return ++calls, 0; }
    int HartWriteLogoBlock(std::uint16_t, const std::uint8_t*) override { return ++calls, 0; }
    int HartWriteDisplay(std::uint8_t) override { return ++calls, 0; }
    int calls = 0;
};

// Builds the real window over fake buses, shows it, and records every message it would have shown.
class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest()
        : window((App(), buses.Set()),
                 PortSource{[] {
                                // Lists COM2 before COM10, so the check that COM10 comes first
                                // shows that the window orders the ports itself. The second lambda
                                // accepts every port name.
                                return std::optional(std::vector<ports::SerialMapValue>{
                                    {"\\Device\\ttyS1", "COM2"}, {"\\Device\\ttyUSB0", "COM10"}});
                            },
                            [](const std::string&) { return true; }}) {
        // Runs in the constructor body, after every member has been built, so `messages` already
        // exists when the hook captures `this`.
        window.SetMessageHook(
            [this](const std::string& text, const std::string& caption, MessageIcon icon) {
                messages.push_back({text, caption, icon});
            });
        window.show();
        // Waits until the window is exposed, so that geometry and focus are real when the tests
        // read them.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The declaration order matters: portLink, bus and buses are built before the window, whose
    // initializer uses buses.
    testing::FakePortLink portLink;
    NoBus bus;
    testing::FakeBuses buses{portLink, bus};
    MainWindow window;
    std::vector<testing::Message> messages;
};

TEST_F(MainWindowTest, HasTheTemplatesControlsTextsAndCaption) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("T6420_Logo_Tool ( V1.8 )"));
    const std::pair<int, const char*> buttons[] = {{ids::kDownload, "Download"},
                                                   {ids::kSelect, "Select"},
                                                   {ids::kCloseCom, "Close COM"},
                                                   {ids::kOpenCom, "Open COM"}};
    for (const auto& [id, text] : buttons) {
        auto* b = qobject_cast<QPushButton*>(window.control(id));
        ASSERT_NE(b, nullptr) << id;
        EXPECT_EQ(b->text(), QString::fromUtf8(text));
    }
    // Being the default button is why Enter in an edit runs Download in the Enter-and-Esc test.
    EXPECT_TRUE(qobject_cast<QPushButton*>(window.control(ids::kDownload))->isDefault());
    for (const int id : {ids::kPortList, ids::kBaudList, ids::kDisplayList, ids::kProtocol}) {
        EXPECT_NE(qobject_cast<QComboBox*>(window.control(id)), nullptr) << id;
    }
    EXPECT_NE(qobject_cast<QLineEdit*>(window.control(ids::kLogoPath)), nullptr);
    EXPECT_NE(qobject_cast<QLineEdit*>(window.control(ids::kAddress)), nullptr);
    EXPECT_NE(qobject_cast<QProgressBar*>(window.control(ids::kProgress)), nullptr);

    QStringList labels;
    // Gathers the text of every label in the window. The expected texts must match exactly,
    // including the full-width colons some of them use.
    for (const auto* l : window.findChildren<QLabel*>()) {
        labels << l->text();
    }
    for (const char* text : {"Device Address:", "Com Port:", "Com Baud:", "Logo display enable：",
                             "Logo files：", "Protocol type:"}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << text;
    }
    QStringList groups;
    for (const auto* g : window.findChildren<QGroupBox*>()) {
        groups << g->title();
    }
    // Exactly two group boxes, no more.
    EXPECT_EQ(groups.size(), 2);
    EXPECT_TRUE(groups.contains(QStringLiteral("Communication")));
    EXPECT_TRUE(groups.contains(QStringLiteral("Logo info")));

    auto* ports = qobject_cast<QComboBox*>(window.control(ids::kPortList));
    // COM10 is both the first item and the current one, although the port source gave COM2 first.
    EXPECT_EQ(ports->itemText(0), QStringLiteral("COM10"));
    EXPECT_EQ(ports->currentText(), QStringLiteral("COM10"));
}

TEST_F(MainWindowTest, TabOrderFollowsTheTemplate) {
    // Each adjacent pair must be Tab neighbours, so ten entries give nine checks.
    const int order[] = {ids::kDownload,    ids::kLogoPath, ids::kSelect,  ids::kAddress,
                         ids::kCloseCom,    ids::kBaudList, ids::kOpenCom, ids::kPortList,
                         ids::kDisplayList, ids::kProtocol};
    // The next widget that Tab would stop at: labels and frames are skipped.
    const auto nextStop = [](QWidget* w) {
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    // Stopping at i + 1 keeps order[i + 1] inside the array.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_EQ(nextStop(window.control(order[i])), window.control(order[i + 1]))
            << "after " << order[i];
    }
    // The progress bar shows state only and must never take a Tab stop.
    EXPECT_FALSE(window.control(ids::kProgress)->focusPolicy() & Qt::TabFocus);
}

TEST_F(MainWindowTest, ControlsKeepTheirTemplateOrderOnScreen) {
    // Positions in dialog units map to pixels monotonically: a spot check of the layout.
    const QRect open = window.control(ids::kOpenCom)->geometry();
    const QRect close = window.control(ids::kCloseCom)->geometry();
    const QRect download = window.control(ids::kDownload)->geometry();
    EXPECT_LT(open.top(), close.top());
    // Close COM sits below Open COM on the same left edge, and Download sits below both.
    EXPECT_EQ(open.left(), close.left());
    EXPECT_LT(close.bottom(), download.top());
    // Download lies wholly inside the window.
    EXPECT_TRUE(window.rect().contains(download));
}

TEST_F(MainWindowTest, EnterRunsDownloadAndEscClosesTheWindow) {
    window.control(ids::kLogoPath)->setFocus();
    // Enter triggers the default Download. No port is open, so it is refused with one message, the
    // bus is never touched, and the window stays open.
    QTest::keyClick(window.control(ids::kLogoPath), Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error: Serial port is not open!");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(bus.calls, 0);

    // Esc rejects the dialog, which hides it and sets its result to Rejected.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Rejected);
}

TEST_F(MainWindowTest, ARefusedAddressLeavesTheFocusInItsEditWithTheTextSelected) {
    auto* address = qobject_cast<QLineEdit*>(window.control(ids::kAddress));
    // 300 is above the 0 to 255 range. Open COM checks the address first, refuses it, and moves
    // the focus away from Download to the address, selecting the text.
    address->setText(QStringLiteral("300"));
    window.control(ids::kDownload)->setFocus();
    qobject_cast<QPushButton*>(window.control(ids::kOpenCom))->click();
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "请输入一个 0 至 255 之间的整数。");
    EXPECT_EQ(window.focusWidget(), address);
    EXPECT_EQ(address->selectedText(), QStringLiteral("300"));
}

TEST_F(MainWindowTest, ACommandGivesTheFocusBackWhereItWas) {
    // Even a command that does nothing, such as Close COM with no port open, gives the focus back
    // to the widget that held it.
    window.control(ids::kSelect)->setFocus();
    qobject_cast<QPushButton*>(window.control(ids::kCloseCom))->click();
    EXPECT_EQ(window.focusWidget(), window.control(ids::kSelect));
}

TEST_F(MainWindowTest, ChoosingHartFromTheListAppliesItsDefaults) {
    auto* protocol = qobject_cast<QComboBox*>(window.control(ids::kProtocol));
    // Index 1 is HART. It forces the address to 0 and the baud to 1200, and disables both
    // controls.
    protocol->setCurrentIndex(1);  // as the user's choice does
    EXPECT_EQ(qobject_cast<QLineEdit*>(window.control(ids::kAddress))->text(), QStringLiteral("0"));
    EXPECT_FALSE(window.control(ids::kAddress)->isEnabled());
    EXPECT_EQ(qobject_cast<QComboBox*>(window.control(ids::kBaudList))->currentText(),
              QStringLiteral("1200"));
    EXPECT_FALSE(window.control(ids::kBaudList)->isEnabled());
}

TEST_F(MainWindowTest, TheWindowAndTheAboutBoxOfferEveryDrawnIconSize) {
    const AboutDialog about(&window);
    const std::pair<const char*, QIcon> icons[] = {
        {"AppIcon", AppIcon()}, {"window", window.windowIcon()}, {"about", about.windowIcon()}};
    for (const auto& [name, icon] : icons) {
        const QList<QSize> sizes = icon.availableSizes();
        // Each of the five sides must appear among the icon's available sizes, for all three
        // icons.
        for (const int side : {16, 24, 32, 48, 256}) {
            EXPECT_TRUE(sizes.contains(QSize(side, side))) << name << " lacks " << side << " px";
        }
    }
}

TEST_F(MainWindowTest, TheBaudListsTooltipNamesTheProfibusLineRate) {
    // Sets the variable for this test's scope only. The tooltip takes its rate from it while the
    // list shows 38400.
    const testing::ScopedEnv env("T6420_PROFIBUS_BAUD", "93750");
    auto* protocol = qobject_cast<QComboBox*>(window.control(ids::kProtocol));
    auto* baud = qobject_cast<QComboBox*>(window.control(ids::kBaudList));
    protocol->setCurrentIndex(2);  // PROFIBUS PA
    EXPECT_EQ(baud->currentText(), QStringLiteral("38400"));
    EXPECT_FALSE(baud->isEnabled());
    EXPECT_EQ(baud->toolTip(),
              QStringLiteral("PROFIBUS runs at 93750 bit/s (T6420_PROFIBUS_BAUD chooses 9600, "
                             "19200, 45450 or 93750)"));
    // Going back to MODBUS enables the list again and clears the tooltip.
    protocol->setCurrentIndex(0);  // MODBUS runs at the rate the list shows
    EXPECT_TRUE(baud->isEnabled());
    EXPECT_TRUE(baud->toolTip().isEmpty());
}

// Commands timed by a virtual clock. Open COM is the command: the fake port link runs the test's
// code while the open is in progress.
class CommandTest : public MainWindowTest {
  protected:
    using Clock = MainWindow::Clock;

    // Replaces the window's clock with `now`, which moves only through RunFor, so the greying
    // delay depends on the test and not on real time.
    CommandTest() {
        window.SetClock([this] { return now; });
        for (auto* w : window.findChildren<QWidget*>()) {
            // Top-level children and the progress bar are left out of the checks that controls
            // grey and come back.
            if (w->isWindow() || qobject_cast<QProgressBar*>(w) != nullptr) {
                continue;  // the progress bar stays lit: it shows the command's progress
            }
            controls.push_back(w);
        }
    }
    // The command runs for `d` more, then waits briefly as a bus wait does (which paints).
    void RunFor(Clock::duration d) {
        now += d;
        // Advances virtual time first, so the one millisecond of real pause only lets events and
        // painting run.
        DefaultWaiter().Pause(std::chrono::milliseconds{1});
    }
    std::map<QWidget*, bool> EnabledStates() const {
        std::map<QWidget*, bool> states;
        for (auto* w : controls) {
            states[w] = w->isEnabled();
        }
        return states;
    }
    // The click is synchronous: portLink.duringOpen runs inside it, before it returns.
    void ClickOpenCom() { qobject_cast<QPushButton*>(window.control(ids::kOpenCom))->click(); }

    // Starts at the clock's epoch, and every RunFor adds to it.
    Clock::time_point now{};
    std::vector<QWidget*> controls;
};

TEST_F(CommandTest, ControlsTurnGreyOnlyOnceACommandHasRunForAQuarterSecond) {
    using std::chrono::milliseconds;
    // Focus goes to Select so the test can check later that the command gives it back.
    window.control(ids::kSelect)->setFocus();
    const auto enabledBefore = EnabledStates();
    const QImage lookBefore = window.grab().toImage();
    std::map<QWidget*, bool> enabledEarly, enabledLate;
    QImage lookEarly;
    // Samples the controls 10 ms before the greying delay and 10 ms after it. With the quarter
    // second of the test's name, that is at 240 ms and 260 ms of the open.
    portLink.duringOpen = [&] {
        RunFor(MainWindow::kGreyAfter - milliseconds{10});
        enabledEarly = EnabledStates();
        lookEarly = window.grab().toImage();
        RunFor(milliseconds{20});
        enabledLate = EnabledStates();
    };
    ClickOpenCom();
    // If enabledLate is empty, duringOpen never ran, so the open never reached the port link.
    ASSERT_FALSE(enabledLate.empty()) << "the command did not run";
    // Just before the delay, nothing has changed on screen.
    EXPECT_EQ(enabledEarly, enabledBefore);
    // Pixel equality shows that nothing was repainted before the delay.
    EXPECT_TRUE(lookEarly == lookBefore);
    // After it, every control is grey...
    for (const auto& [w, enabled] : enabledLate) {
        EXPECT_FALSE(enabled) << w->metaObject()->className() << " "
                              << w->objectName().toStdString();
    }
    // ...and at the command's end each is back as it was, the focus too.
    EXPECT_EQ(EnabledStates(), enabledBefore);
    EXPECT_EQ(window.focusWidget(), window.control(ids::kSelect));
}

TEST_F(CommandTest, InputDuringACommandReachesNoControlBeforeOrAfterTheGreying) {
    auto* address = qobject_cast<QLineEdit*>(window.control(ids::kAddress));
    auto* protocol = qobject_cast<QComboBox*>(window.control(ids::kProtocol));
    // Tries all three kinds of input: typing into the address, a key on the protocol list, and a
    // mouse click on Close COM.
    const auto tryInput = [&] {
        QTest::keyClicks(address, QStringLiteral("7"));
        QTest::keyClick(protocol, Qt::Key_Down);
        QTest::mouseClick(window.control(ids::kCloseCom), Qt::LeftButton);
    };
    portLink.duringOpen = [&] {
        RunFor(std::chrono::milliseconds{10});
        tryInput();  // controls still look enabled: only the input filter stands in the way
        // Now 10 ms plus kGreyAfter have passed, so this second try meets greyed controls.
        RunFor(MainWindow::kGreyAfter);
        tryInput();
    };
    const QString addressBefore = address->text();
    const int protocolBefore = protocol->currentIndex();
    ClickOpenCom();
    EXPECT_EQ(address->text(), addressBefore);
    EXPECT_EQ(protocol->currentIndex(), protocolBefore);
    // Only the open is recorded, so the Close COM clicks never ran a command.
    ASSERT_EQ(portLink.calls.size(), 1u);  // the open, and no Close COM
    // rfind from position 0 returning 0 is a prefix test.
    EXPECT_EQ(portLink.calls[0].rfind("OpenComPort(", 0), 0u) << portLink.calls[0];

    // Once the command has ended, input is taken again.
    QTest::keyClick(protocol, Qt::Key_Down);
    // One Down moves the list by exactly one, which shows the earlier presses were blocked and not
    // lost to a broken control.
    EXPECT_EQ(protocol->currentIndex(), protocolBefore + 1);
}

}  // namespace
}  // namespace t6420
