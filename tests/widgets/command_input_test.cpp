// The real window, offscreen, on the real drivers against the simulator: keys and clicks given
// while a download runs answer none of its message boxes, and a close request made meanwhile is
// honoured once the download and its message are over.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include "core/trace.h"
#include "logo/logo_transfer.h"
#include "sim_window.h"
#include "support/trace_reading.h"

namespace t6420 {
namespace {

constexpr int kCom = 48;

// Where a key goes: the focus of the modal box on top, else of the active window.
QWidget* KeyboardTarget() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal->focusWidget() != nullptr ? modal->focusWidget() : modal;
    }
    return QApplication::focusWidget();
}

// Input as the window system queues it while the program does not read: given now, delivered
// later to whatever takes the keyboard then (a key typed ahead lands in the box that opened in
// the meantime).
class TypeAhead : public QObject {
  public:
    using Input = std::function<void(QWidget* target)>;
    void Queue(Input input) {
        ++pending;
        QCoreApplication::postEvent(this, new Given(std::move(input)));
    }
    int pending = 0;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != kGiven) {
            return QObject::event(event);
        }
        --pending;
        if (QWidget* target = KeyboardTarget()) {
            static_cast<Given*>(event)->input(target);
        }
        return true;
    }

  private:
    static constexpr auto kGiven = static_cast<QEvent::Type>(QEvent::User + 1);
    struct Given : QEvent {
        explicit Given(Input i) : QEvent(kGiven), input(std::move(i)) {}
        Input input;
    };
};

// Runs `turn` in every turn of an event loop: the driver's pump while the download waits, and a
// message box's own loop.
class EveryTurn {
  public:
    explicit EveryTurn(std::function<void()> turn) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(turn));
        m_timer.start();
    }

  private:
    QTimer m_timer;
};

class CommandInputTest : public testing::SimWindowTest {
  protected:
    void Start(sim::Bus bus, const sim::Knobs& knobs, int protocolIndex) {
        ShowWindow(bus, kCom, knobs);
        Combo(ids::kProtocol)->setCurrentIndex(protocolIndex);
        OpenPort(kCom);
        Edit(ids::kLogoPath)->setText(QStringLiteral(T6420_SAMPLES_DIR "/t6420-logo.bmp"));
        trace::SetStream(&trace);
    }
    void TearDown() override { trace::SetStream(nullptr); }

    std::ostringstream trace;
};

TEST_F(CommandInputTest, KeysAndAClickGivenDuringADownloadAnswerNoneOfItsMessageBoxes) {
    Start(sim::Bus::Modbus, {{"silent", ""}}, 0);
    window->SetMessageHook({});  // the real boxes
    struct Box {
        std::string text;
        bool openOnceTheInputWasDelivered;
        bool closedByTheKey;
    };
    std::vector<Box> answered;
    std::set<QWidget*> seen;
    TypeAhead typeAhead;
    int queued = 0;
    EveryTurn turn([&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            // While a request waits for its reply: Esc, Return and a click, as a user who lost
            // patience gives them.
            if (testing::AwaitingReply(trace.str())) {
                typeAhead.Queue([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
                typeAhead.Queue([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
                typeAhead.Queue([](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); });
                queued += 3;
            }
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr || typeAhead.pending > 0 || !seen.insert(box).second) {
            return;  // the input given before the box has not all arrived yet
        }
        Box seenBox{box->text().toStdString(), box->isVisible(), false};
        QTest::keyClick(KeyboardTarget(), Qt::Key_Return);
        seenBox.closedByTheKey = !box->isVisible();
        answered.push_back(seenBox);
    });
    Button(ids::kDownload)->click();

    ASSERT_GT(queued, 0) << trace.str();
    ASSERT_EQ(answered.size(), 2u) << trace.str();
    EXPECT_EQ(answered[0].text, kMsgDeviceConnection);
    EXPECT_EQ(answered[1].text, kMsgDownloadFailure);
    for (const Box& box : answered) {
        EXPECT_TRUE(box.openOnceTheInputWasDelivered) << box.text;
        EXPECT_TRUE(box.closedByTheKey) << box.text;
    }
    // The input reached nothing else either: the window is open, and so is the port.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->dialog().m_portOpen, 1);
}

TEST_F(CommandInputTest, ACloseRequestedDuringAHartDownloadClosesTheWindowAfterItsMessage) {
    Start(sim::Bus::Hart, {}, 1);
    bool requested = false;
    EveryTurn turn([&] {
        if (!requested && testing::AwaitingReply(trace.str())) {
            requested = true;
            QCloseEvent close;  // as the close box, Alt+F4 or the window menu's Close give it
            QApplication::sendEvent(window.get(), &close);
            EXPECT_FALSE(close.isAccepted());
        }
    });
    std::vector<bool> openAtMessage;
    window->SetMessageHook([&](const std::string& text, const std::string&, MessageIcon) {
        messages.push_back(text);
        openAtMessage.push_back(window->isVisible());
    });
    Button(ids::kDownload)->click();

    ASSERT_TRUE(requested);
    // The download ran to its end and said so, with the window still open; then it closed.
    EXPECT_EQ(messages, std::vector<std::string>{kMsgDownloadDisplayOn});
    EXPECT_EQ(openAtMessage, std::vector<bool>{true});
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    const std::string text = trace.str();
    const std::size_t noted = text.find("close requested during a command");
    ASSERT_NE(noted, std::string::npos) << text;
    EXPECT_NE(text.find("closing as asked", noted), std::string::npos) << text;
}

}  // namespace
}  // namespace t6420
