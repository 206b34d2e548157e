/*
 * Maps bus names to slave factories and starts a SimRunner, either with one slave on m_instrument
 * or with several addressed devices sharing one line. StartDevices checks every address before
 * building anything. It gives each device its own copy of the knobs and, apart from the first, its
 * own Instrument, then wraps all slaves in one MultiSlave. The runner keeps the extra instruments
 * and the address list, and clears both again when StartLine fails.
 */
#include "sim/runner.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "sim/multi_slave.h"

namespace t6420::sim {

std::optional<Bus> ParseBus(std::string_view name) {
    // Matching ignores case, so PROFIBUS, Profibus and profibus all give Bus::Profibus.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "modbus") {
        return Bus::Modbus;
    }
    if (lower == "hart") {
        return Bus::Hart;
    }
    if (lower == "profibus") {
        return Bus::Profibus;
    }
    return std::nullopt;
}

const char* BusName(Bus bus) {
    switch (bus) {
        case Bus::Modbus:
            return "MODBUS";
        case Bus::Hart:
            return "HART";
        case Bus::Profibus:
            return "PROFIBUS PA";
    }
    return "?";
}

int DefaultBaud(Bus bus) {
    switch (bus) {
        case Bus::Modbus:
            return 9600;
        case Bus::Hart:
            return 1200;
        case Bus::Profibus:
            return 45450;
    }
    return 9600;
}

const char* AddressKnob(Bus bus) {
    return bus == Bus::Hart ? "polling-address" : "address";
}

int MinAddress(Bus bus) {
    return bus == Bus::Hart ? 0 : 1;
}

int MaxAddress(Bus bus) {
    switch (bus) {
        case Bus::Modbus:
            return 247;
        case Bus::Hart:
            return 63;
        case Bus::Profibus:
            return 126;
    }
    return 0;
}

// For example, shot.png with address 12 becomes shot-12.png in the same directory; an empty path
// is returned unchanged.
std::filesystem::path DevicePicture(const std::filesystem::path& picture, int address) {
    if (picture.empty()) {
        return picture;
    }
    std::filesystem::path named = picture;
    named.replace_filename(picture.stem().string() + "-" + std::to_string(address) +
                           picture.extension().string());
    return named;
}

std::unique_ptr<ISlave> MakeSlave(Bus bus, Instrument& instrument, const Knobs& knobs,
                                  std::string* error) {
    std::unique_ptr<ISlave> slave;
    switch (bus) {
        case Bus::Modbus:
            slave = MakeModbusSlave(instrument, knobs, error);
            break;
        case Bus::Hart:
            slave = MakeHartSlave(instrument, knobs, error);
            break;
        case Bus::Profibus:
            slave = MakeProfibusSlave(instrument, knobs, error);
            break;
    }
    // A factory that fails without giving a reason still leaves a generic one when error is given.
    if (!slave && error != nullptr && error->empty()) {
        *error = std::string("the ") + BusName(bus) + " instrument could not be made";
    }
    return slave;
}

bool SimRunner::Start(Bus bus, int comNumber, const Knobs& knobs, const RunnerOptions& options,
                      std::string* error) {
    std::string reason;
    if (running()) {
        reason = "this simulator is already running";
    } else if (auto slave = MakeSlave(bus, m_instrument, knobs, &reason)) {
        return Start(std::move(slave), comNumber, options, error);
    }
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

bool SimRunner::Start(std::unique_ptr<ISlave> slave, int comNumber, const RunnerOptions& options,
                      std::string* error) {
    // A single-slave start while stopped drops the instruments and addresses of an earlier
    // multi-device run.
    if (!running()) {
        m_moreInstruments.clear();
        m_addresses.clear();
    }
    return StartLine(std::move(slave), comNumber, options, error);
}

bool SimRunner::StartDevices(Bus bus, int comNumber, const std::vector<int>& addresses,
                             const Knobs& knobs, const RunnerOptions& options, std::string* error) {
    auto fail = [&](std::string text) {
        if (error != nullptr) {
            *error = std::move(text);
        }
        return false;
    };
    if (running()) {
        return fail("this simulator is already running");
    }
    if (addresses.empty()) {
        return fail("no device address given");
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const int a = addresses[i];
        if (a < MinAddress(bus) || a > MaxAddress(bus)) {
            return fail("address " + std::to_string(a) + " is outside " +
                        std::to_string(MinAddress(bus)) + ".." + std::to_string(MaxAddress(bus)) +
                        " for " + BusName(bus));
        }
        // Each address is compared only with the earlier ones, so the first repeat is reported.
        // For example, 3, 5, 3 fails at the third entry.
        if (std::find(addresses.begin(), addresses.begin() + static_cast<long>(i), a) !=
            addresses.begin() + static_cast<long>(i)) {
            return fail("address " + std::to_string(a) + " is given twice");
        }
    }
    long long firstId = 0x001234;
    if (auto it = knobs.find("device-id"); bus == Bus::Hart && it != knobs.end()) {
        // The factory judges the value; a bad one fails there with its reason.
        firstId = std::strtoll(it->second.c_str(), nullptr, 0);
    }
    std::vector<std::unique_ptr<Instrument>> more;
    std::vector<std::unique_ptr<ISlave>> slaves;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        Knobs own = knobs;
        own[AddressKnob(bus)] = std::to_string(addresses[i]);
        if (bus == Bus::Hart) {
            // Device i gets the first id plus i, kept to 24 bits. For example, starting from
            // 0xFFFFFF, the second device gets 0.
            own["device-id"] = std::to_string((firstId + static_cast<long long>(i)) & 0xFFFFFF);
        }
        // The first device drives the runner's own m_instrument. Each further one gets a new
        // Instrument, held in more until all slaves are built.
        Instrument* instrument = &m_instrument;
        if (i > 0) {
            more.push_back(std::make_unique<Instrument>());
            instrument = more.back().get();
        }
        std::string reason;
        auto slave = MakeSlave(bus, *instrument, own, &reason);
        // A failure here returns before any runner state changes, and the instruments made so far
        // are discarded with more.
        if (!slave) {
            return fail(reason);
        }
        slaves.push_back(std::move(slave));
    }
    // The instruments move into the runner before StartLine because the slaves were made on them.
    m_moreInstruments = std::move(more);
    m_addresses = addresses;
    if (!StartLine(std::make_unique<MultiSlave>(std::move(slaves)), comNumber, options, error)) {
        m_moreInstruments.clear();
        m_addresses.clear();
        return false;
    }
    return true;
}

}  // namespace t6420::sim
