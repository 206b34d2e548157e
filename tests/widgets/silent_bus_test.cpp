// The real window on the real drivers, offscreen, against a simulated instrument that never
// answers: while a MODBUS or PROFIBUS call waits for a reply, the window keeps painting and takes
// no input.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QEvent>
#include <QTimer>

#include "core/trace.h"
#include "logo/logo_transfer.h"
#include "sim_window.h"
#include "support/scoped_env.h"
#include "support/trace_reading.h"

namespace t6420 {
namespace {

constexpr int kCom = 47;

// Counts the paint events a widget gets while a driver waits for a reply, and in how many
// different waits (told apart by the trace's length, which grows by a line with each request).
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(const std::ostringstream& trace) : m_trace(trace) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const std::string text = m_trace.str();
            if (testing::AwaitingReply(text)) {
                ++paints;
                waits.insert(text.size());
            }
        }
        return QObject::eventFilter(watched, event);
    }

    int paints = 0;
    std::set<std::size_t> waits;

  private:
    const std::ostringstream& m_trace;
};

struct SilentCase {
    const char* name;
    sim::Bus bus;
    int protocolIndex;         // in the protocol list
    const char* profibusRate;  // the line's and the instrument's; nullptr: MODBUS at 9600
};

class SilentInstrumentTest : public testing::SimWindowTest,
                             public ::testing::WithParamInterface<SilentCase> {
  protected:
    void SetUp() override {
        sim::Knobs knobs{{"silent", ""}};
        if (GetParam().profibusRate != nullptr) {
            knobs["baud"] = GetParam().profibusRate;
        }
        rate.emplace("T6420_PROFIBUS_BAUD", GetParam().profibusRate);
        ShowWindow(GetParam().bus, kCom, knobs);
        Combo(ids::kProtocol)->setCurrentIndex(GetParam().protocolIndex);
        OpenPort(kCom);
        Edit(ids::kLogoPath)->setText(QStringLiteral(T6420_SAMPLES_DIR "/t6420-logo.bmp"));
    }
    void TearDown() override { trace::SetStream(nullptr); }

    std::optional<testing::ScopedEnv> rate;
};

TEST_P(SilentInstrumentTest, WhileACallAwaitsItsReplyTheWindowPaintsAndTakesNoInput) {
    std::ostringstream trace;
    trace::SetStream(&trace);
    PaintWatch watch(trace);
    window->installEventFilter(&watch);
    QLineEdit* address = Edit(ids::kAddress);
    const QString addressBefore = address->text();
    // Runs in every turn of the event loop, which only the driver's pump gives while the
    // download runs: spoils the window, as one dragged across it would, and tries input once.
    int turnsAwaiting = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        if (!testing::AwaitingReply(trace.str())) {
            return;
        }
        if (++turnsAwaiting == 1) {
            QTest::keyClicks(address, QStringLiteral("7"));
            QTest::mouseClick(Button(ids::kCloseCom), Qt::LeftButton);
        }
        window->update();
    });
    turn.start();
    Button(ids::kDownload)->click();
    turn.stop();
    window->removeEventFilter(&watch);
    trace::SetStream(nullptr);

    EXPECT_EQ(messages, (std::vector<std::string>{kMsgDeviceConnection, kMsgDownloadFailure}));
    const std::string text = trace.str();
    const std::size_t requests = testing::RequestsSent(text);
    ASSERT_GT(requests, 0u) << text;
    // The window painted while each request awaited its reply.
    EXPECT_GT(turnsAwaiting, 0);
    EXPECT_EQ(watch.waits.size(), requests) << watch.paints << " paints\n" << text;
    // The input given meanwhile reached nothing: the address stayed, the port stayed open.
    EXPECT_EQ(address->text(), addressBefore);
    EXPECT_EQ(window->dialog().m_portOpen, 1);
}

INSTANTIATE_TEST_SUITE_P(Buses, SilentInstrumentTest,
                         // PROFIBUS' slot time at 9600 bit/s, 156 ms, gives the pump about ten
                         // turns in each wait, even on a loaded machine.
                         ::testing::Values(SilentCase{"Modbus", sim::Bus::Modbus, 0, nullptr},
                                           SilentCase{"Profibus", sim::Bus::Profibus, 2, "9600"}),
                         [](const ::testing::TestParamInfo<SilentCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace t6420
