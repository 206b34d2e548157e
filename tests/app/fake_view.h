/*
 * Lets the dialog tests run without a window. FakeView is the in-memory view, and FakePortLink
 * stands in for the serial bus layer. FakePortLink records each open and close as text in `calls`,
 * such as "OpenComPort(10,9600,2,8,0,0,1500)", so a test compares the exact sequence with one
 * vector. Each open first runs `duringOpen`, if set, and then returns `openResult`. Tests clear
 * `calls` between steps, because the vector keeps growing for the life of the fake.
 */
#pragma once
// Fakes for the dialog tests: the window as plain data, a recording port link, and a scoped
// environment variable.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/memory_view.h"
#include "support/fake_buses.h"
#include "support/scoped_env.h"

namespace t6420::testing {

using FakeView = MemoryView;
using Message = t6420::Message;

class FakePortLink : public IFakePorts {
  public:
    int OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                    int timeoutMs) override {
        calls.push_back(
            Format("OpenComPort", port, baud, parity, dataBits, stopBits, reserved, timeoutMs));
        return Answer();
    }
    void CloseComPort() override { calls.push_back("CloseComPort"); }
    int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                       int timeoutMs) override {
        calls.push_back(
            Format("PB_OpenComPort", port, baud, parity, dataBits, stopBits, reserved, timeoutMs));
        return Answer();
    }
    void PB_CloseComPort() override { calls.push_back("PB_CloseComPort"); }
    int HartOpenPort(std::string portName) override {
        calls.push_back("HartOpenPort(" + portName + ")");
        return Answer();
    }
    void HartClosePort() override { calls.push_back("HartClosePort"); }

    // 1 makes an open report success; the dialog tests set 0 to take the failure path.
    int openResult = 1;
    std::function<void()> duringOpen;  // lets a test look at the dialog while an open runs
    std::vector<std::string> calls;

  private:
    // Runs the hook before returning, so the hook sees the dialog as it is during the open call,
    // not after it.
    int Answer() {
        if (duringOpen) {
            duringOpen();
        }
        return openResult;
    }
    // Joins the integer arguments with commas and no spaces; the fold expression leaves out the
    // comma before the first one.
    template <typename... Args>
    static std::string Format(const char* name, Args... args) {
        std::string s = std::string(name) + "(";
        bool first = true;
        ((s += (first ? "" : ",") + std::to_string(args), first = false), ...);
        return s + ")";
    }
};

}  // namespace t6420::testing
