/*
 * Gives the real bus classes driver masters that are test fakes, so a test can script what the
 * device answers and check what the buses made of it. A test implements IFakePorts and
 * IFakeDevice. The three nested adapters route opening and closing to the ports fake and each
 * read, write or HART step to the device fake. The constructor builds one BusSet from the real
 * ModbusBus, HartBus and ProfibusBus over those adapters, and Set() hands that set out. The
 * adapters keep references to both fakes, so the fakes must outlive the FakeBuses object.
 */
#pragma once
// The window's buses over fakes that tests script: the port side (opens and closes, recorded
// with the driver libraries' names and arguments) and the device side (the driver calls and the
// HART steps, answered as scripted). The real bus classes run in between, so the tests see the
// frames' arguments and the outcomes the buses make of the answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bus/bus_set.h"
#include "bus/hart_bus.h"
#include "bus/modbus_bus.h"
#include "bus/profibus_bus.h"
#include "drivers/modbus_master.h"
#include "drivers/profibus_master.h"
#include "hart/hart_access.h"

namespace t6420::testing {

// Opening and closing, with the names the driver libraries and the HART access give them.
class IFakePorts {
  public:
    virtual ~IFakePorts() = default;
    // Tests can record these arguments to check the serial settings a bus chose for the Modbus
    // driver.
    virtual int OpenComPort(int port, int baud, int parity, int dataBits, int stopBits,
                            int reserved, int timeoutMs) = 0;
    virtual void CloseComPort() = 0;
    virtual int PB_OpenComPort(int port, int baud, int parity, int dataBits, int stopBits,
                               int reserved, int timeoutMs) = 0;
    virtual void PB_CloseComPort() = 0;
    // Taken by value, so a recording fake can keep the name without copying it again.
    virtual int HartOpenPort(std::string portName) = 0;
    virtual void HartClosePort() = 0;
};

// The device: the driver calls and the HART steps. A failed HART step leaves its message in
// `hartMessage`, as the master words it.
class IFakeDevice {
  public:
    virtual ~IFakeDevice() = default;
    virtual std::uint8_t MbRead(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                std::uint16_t quantity, std::uint8_t* reply,
                                std::uint8_t* status) = 0;
    virtual std::uint8_t MbWrite(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                                 const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                                 std::uint8_t* status) = 0;
    virtual std::uint8_t PbRead(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                std::uint16_t length, std::uint8_t* reply,
                                std::uint8_t* status) = 0;
    virtual std::uint8_t PbWrite(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                                 const std::uint8_t* data, std::uint16_t length,
                                 std::uint8_t* reply, std::uint8_t* status) = 0;
    virtual int HartReadIdentity() = 0;
    virtual int HartWriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) = 0;
    virtual int HartWriteDisplay(std::uint8_t enable) = 0;
    // Set by a scripted device before it fails a HART step. Hart::Step moves it into the step's
    // message and clears it after every step.
    std::optional<std::string> hartMessage;
};

// Ports that always open and record nothing, for tests of the device side.
class OpenPorts : public IFakePorts {
  public:
    // Returning 1 from every open lets device-side tests get past opening on any protocol.
    int OpenComPort(int, int, int, int, int, int, int) override { return 1; }
    void CloseComPort() override {}
    int PB_OpenComPort(int, int, int, int, int, int, int) override { return 1; }
    void PB_CloseComPort() override {}
    int HartOpenPort(std::string) override { return 1; }
    void HartClosePort() override {}
};

class FakeBuses {
  public:
    // All three adapters share the same two fakes, so one script sees every protocol's calls in
    // the order the buses make them.
    FakeBuses(IFakePorts& ports, IFakeDevice& device)
        : m_modbus(ports, device), m_profibus(ports, device), m_hart(ports, device) {
        // The set takes the buses in the order Modbus, HART, Profibus, which differs from the
        // order in which the adapters are declared.
        set = std::make_unique<bus::BusSet>(std::make_unique<bus::ModbusBus>(m_modbus),
                                            std::make_unique<bus::HartBus>(m_hart),
                                            std::make_unique<bus::ProfibusBus>(m_profibus));
    }
    bus::BusSet& Set() { return *set; }

  private:
    class Modbus : public modbus::IModbusMaster {
      public:
        Modbus(IFakePorts& ports, IFakeDevice& device) : m_ports(ports), m_device(device) {}
        int Open(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                 int timeoutMs) override {
            return m_ports.OpenComPort(port, baud, parity, dataBits, stopBits, reserved, timeoutMs);
        }
        void Close() override { m_ports.CloseComPort(); }
        std::uint8_t Read(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                          std::uint16_t quantity, std::uint8_t* reply,
                          std::uint8_t* status) override {
            return m_device.MbRead(address, function, start, quantity, reply, status);
        }
        std::uint8_t Write(std::uint8_t address, std::uint8_t function, std::uint16_t start,
                           const std::uint8_t* data, std::uint16_t count, std::uint8_t* reply,
                           std::uint8_t* status) override {
            return m_device.MbWrite(address, function, start, data, count, reply, status);
        }
        // The timeout is dropped, so no test can observe the value a bus sets here.
        void SetResponseTimeout(std::chrono::milliseconds) override {}

      private:
        IFakePorts& m_ports;
        IFakeDevice& m_device;
    };
    class Profibus : public profibus::IProfibusMaster {
      public:
        Profibus(IFakePorts& ports, IFakeDevice& device) : m_ports(ports), m_device(device) {}
        int Open(int port, int baud, int parity, int dataBits, int stopBits, int reserved,
                 int timeoutMs) override {
            return m_ports.PB_OpenComPort(port, baud, parity, dataBits, stopBits, reserved,
                                          timeoutMs);
        }
        void Close() override { m_ports.PB_CloseComPort(); }
        std::uint8_t Read(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                          std::uint16_t length, std::uint8_t* reply,
                          std::uint8_t* status) override {
            return m_device.PbRead(address, slot, index, length, reply, status);
        }
        std::uint8_t Write(std::uint8_t address, std::uint8_t slot, std::uint8_t index,
                           const std::uint8_t* data, std::uint16_t length, std::uint8_t* reply,
                           std::uint8_t* status) override {
            return m_device.PbWrite(address, slot, index, data, length, reply, status);
        }
        // Reports no stations, whatever range it is asked to scan.
        std::vector<PbStation> ScanStations(int, int) override { return {}; }

      private:
        IFakePorts& m_ports;
        IFakeDevice& m_device;
    };
    class Hart : public IHartLogo {
      public:
        Hart(IFakePorts& ports, IFakeDevice& device) : m_ports(ports), m_device(device) {}
        int Open(const std::string& portName) override { return m_ports.HartOpenPort(portName); }
        void Close() override { m_ports.HartClosePort(); }
        // The address is dropped, so the device fake's HART calls carry no polling address.
        void SetPollingAddress(std::uint8_t) override {}
        HartStep ReadIdentity() override { return Step(m_device.HartReadIdentity()); }
        // Stays empty even after a successful ReadIdentity, because the device fake returns only a
        // result code and no identity.
        std::optional<HartIdentity> Identity() const override { return std::nullopt; }
        HartStep WriteLogoBlock(std::uint16_t offset, const std::uint8_t* bytes) override {
            return Step(m_device.HartWriteLogoBlock(offset, bytes));
        }
        HartStep WriteDisplay(std::uint8_t enable) override {
            return Step(m_device.HartWriteDisplay(enable));
        }
        // Always finds nothing, whatever the address or wait.
        std::optional<HartIdentity> Probe(std::uint8_t, std::chrono::milliseconds) override {
            return std::nullopt;
        }

      private:
        // A result of exactly 1 is success; any other value is a failure. For example,
        // HartWriteDisplay returning 0 with hartMessage set to "busy" gives ok false and message
        // "busy". Returning 1 with a message set gives ok true, and the message is dropped.
        HartStep Step(int result) {
            HartStep step;
            step.ok = result == 1;
            if (!step.ok) {
                step.message = m_device.hartMessage;
            }
            // Cleared on success too, so a message scripted for one step cannot show up on a later
            // failure that set none.
            m_device.hartMessage.reset();
            return step;
        }
        IFakePorts& m_ports;
        IFakeDevice& m_device;
    };

    // Declared before `set`, so these adapters are built before the set and destroyed after it,
    // and the buses can still close through them while the set is torn down.
    Modbus m_modbus;
    Profibus m_profibus;
    Hart m_hart;

  public:
    // Public so a test can take or replace the set; Set() dereferences it without checking for
    // null.
    std::unique_ptr<bus::BusSet> set;
};

}  // namespace t6420::testing
