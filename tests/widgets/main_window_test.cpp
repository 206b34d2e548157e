// The real window, offscreen: the controls of the template, the keyboard order, Enter and Esc.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/dialog_ids.h"
#include "app/fake_view.h"
#include "app/qt/main_window.h"

namespace t6420 {
namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "t6420_widget_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class NoBus : public IDeviceLink {
  public:
    std::uint8_t MbRead(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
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

class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest()
        : window((App(), portLink), bus,
                 PortSource{[] {
                                return std::optional(std::vector<ports::SerialMapValue>{
                                    {"\\Device\\ttyS1", "COM2"}, {"\\Device\\ttyUSB0", "COM10"}});
                            },
                            [](const std::string&) { return true; }}) {
        window.SetMessageHook(
            [this](const std::string& text, const std::string& caption, MessageIcon icon) {
                messages.push_back({text, caption, icon});
            });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    testing::FakePortLink portLink;
    NoBus bus;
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
    EXPECT_TRUE(qobject_cast<QPushButton*>(window.control(ids::kDownload))->isDefault());
    for (const int id : {ids::kPortList, ids::kBaudList, ids::kDisplayList, ids::kProtocol}) {
        EXPECT_NE(qobject_cast<QComboBox*>(window.control(id)), nullptr) << id;
    }
    EXPECT_NE(qobject_cast<QLineEdit*>(window.control(ids::kLogoPath)), nullptr);
    EXPECT_NE(qobject_cast<QLineEdit*>(window.control(ids::kAddress)), nullptr);
    EXPECT_NE(qobject_cast<QProgressBar*>(window.control(ids::kProgress)), nullptr);

    QStringList labels;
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
    EXPECT_EQ(groups.size(), 2);
    EXPECT_TRUE(groups.contains(QStringLiteral("Communication")));
    EXPECT_TRUE(groups.contains(QStringLiteral("Logo info")));

    auto* ports = qobject_cast<QComboBox*>(window.control(ids::kPortList));
    EXPECT_EQ(ports->itemText(0), QStringLiteral("COM10"));
    EXPECT_EQ(ports->currentText(), QStringLiteral("COM10"));
}

TEST_F(MainWindowTest, TabOrderFollowsTheTemplate) {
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
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_EQ(nextStop(window.control(order[i])), window.control(order[i + 1]))
            << "after " << order[i];
    }
    EXPECT_FALSE(window.control(ids::kProgress)->focusPolicy() & Qt::TabFocus);
}

TEST_F(MainWindowTest, ControlsKeepTheirTemplateOrderOnScreen) {
    // Positions in dialog units map to pixels monotonically: a spot check of the layout.
    const QRect open = window.control(ids::kOpenCom)->geometry();
    const QRect close = window.control(ids::kCloseCom)->geometry();
    const QRect download = window.control(ids::kDownload)->geometry();
    EXPECT_LT(open.top(), close.top());
    EXPECT_EQ(open.left(), close.left());
    EXPECT_LT(close.bottom(), download.top());
    EXPECT_TRUE(window.rect().contains(download));
}

TEST_F(MainWindowTest, EnterRunsDownloadAndEscClosesTheWindow) {
    window.control(ids::kLogoPath)->setFocus();
    QTest::keyClick(window.control(ids::kLogoPath), Qt::Key_Return);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error: Serial port is not open!");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(bus.calls, 0);

    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Rejected);
}

TEST_F(MainWindowTest, ARefusedAddressLeavesTheFocusInItsEditWithTheTextSelected) {
    auto* address = qobject_cast<QLineEdit*>(window.control(ids::kAddress));
    address->setText(QStringLiteral("300"));
    window.control(ids::kDownload)->setFocus();
    qobject_cast<QPushButton*>(window.control(ids::kOpenCom))->click();
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "请输入一个 0 至 255 之间的整数。");
    EXPECT_EQ(window.focusWidget(), address);
    EXPECT_EQ(address->selectedText(), QStringLiteral("300"));
}

TEST_F(MainWindowTest, ACommandGivesTheFocusBackWhereItWas) {
    window.control(ids::kSelect)->setFocus();
    qobject_cast<QPushButton*>(window.control(ids::kCloseCom))->click();
    EXPECT_EQ(window.focusWidget(), window.control(ids::kSelect));
}

TEST_F(MainWindowTest, ChoosingHartFromTheListAppliesItsDefaults) {
    auto* protocol = qobject_cast<QComboBox*>(window.control(ids::kProtocol));
    protocol->setCurrentIndex(1);  // as the user's choice does
    EXPECT_EQ(qobject_cast<QLineEdit*>(window.control(ids::kAddress))->text(), QStringLiteral("0"));
    EXPECT_FALSE(window.control(ids::kAddress)->isEnabled());
    EXPECT_EQ(qobject_cast<QComboBox*>(window.control(ids::kBaudList))->currentText(),
              QStringLiteral("1200"));
    EXPECT_FALSE(window.control(ids::kBaudList)->isEnabled());
}

}  // namespace
}  // namespace t6420
