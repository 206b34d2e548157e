#pragma once
// For the Windows tests that run under Wine: COM ports of the test's own, made as Wine makes
// them (a link <prefix>/dosdevices/com<n> to a Linux device), and the registry's serial device
// map set to a table for one test and put back afterwards.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/trace.h"

namespace t6420::ports::testing {

inline bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Linux path of the Wine prefix, or empty.
inline std::string WinePrefix() {
    char buffer[4096];
    const DWORD n = GetEnvironmentVariableA("WINEPREFIX", buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Wine starts a Linux program for CreateProcess but hands back no handle to wait on; what it
// does is waited for by looking at its result.
inline bool StartLinuxCommand(const std::string& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    if (process.hProcess != nullptr) {
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hProcess);
    }
    if (process.hThread != nullptr) {
        CloseHandle(process.hThread);
    }
    return true;
}

// Whether "\\.\COM<number>" opens: how a link shows that it is in place (Wine shows no
// attributes of a device file).
inline bool WaitForPort(int number, bool present) {
    const std::wstring path = L"\\\\.\\COM" + std::to_wstring(number);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        HANDLE handle =
            CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        if ((handle != INVALID_HANDLE_VALUE) == present) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// COM<number> of this prefix leads to `device` until the object ends.
class WineComLink {
  public:
    // `device` must open: the link counts as made once the port opens.
    WineComLink(int number, const std::string& device) : m_number(number) {
        const std::string prefix = WinePrefix();
        if (prefix.empty()) {
            return;
        }
        m_link = prefix + "/dosdevices/com" + std::to_string(number);
        m_ok = StartLinuxCommand("/bin/ln -sfn \"" + device + "\" \"" + m_link + "\"") &&
               WaitForPort(number, true);
    }
    ~WineComLink() {
        // Removed by a Linux program too: a Windows delete would follow the link.
        if (!m_link.empty() && StartLinuxCommand("/bin/rm -f \"" + m_link + "\"")) {
            WaitForPort(m_number, false);
        }
    }
    WineComLink(const WineComLink&) = delete;
    WineComLink& operator=(const WineComLink&) = delete;

    bool ok() const { return m_ok; }

  private:
    int m_number;
    std::string m_link;
    bool m_ok = false;
};

// One registry value as stored.
struct RegistryValue {
    std::wstring name;
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
};

inline RegistryValue TextValue(const std::wstring& name, const std::wstring& text,
                               DWORD type = REG_SZ) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return {name, type, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

inline RegistryValue DwordValue(const std::wstring& name, DWORD value) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    return {name, REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof value)};
}

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (or another key) for one test: what was there is kept and
// put back.
class SerialMapKey {
  public:
    static constexpr const wchar_t* kPath = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
    // The user's COM numbers with network addresses.
    static constexpr const wchar_t* kNetworkPath = L"Software\\T6420\\Ports";

    explicit SerialMapKey(HKEY root = HKEY_LOCAL_MACHINE, const wchar_t* path = kPath)
        : m_root(root), m_path(path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(m_root, m_path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            m_saved = ReadAll(key);
            RegCloseKey(key);
        }
    }
    ~SerialMapKey() {
        Replace(m_saved.value_or(std::vector<RegistryValue>{}));
        if (!m_saved) {
            RegDeleteKeyW(m_root, m_path);
        }
    }
    SerialMapKey(const SerialMapKey&) = delete;
    SerialMapKey& operator=(const SerialMapKey&) = delete;

    // The key holds exactly `values`, created if missing. False when the registry refuses.
    bool Replace(const std::vector<RegistryValue>& values) {
        HKEY key = nullptr;
        // The hardware map lives only as long as the session, as the system's own does.
        const DWORD options =
            m_root == HKEY_LOCAL_MACHINE ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
        if (RegCreateKeyExW(m_root, m_path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return false;
        }
        bool ok = true;
        for (const RegistryValue& old : ReadAll(key)) {
            ok = RegDeleteValueW(key, old.name.c_str()) == ERROR_SUCCESS && ok;
        }
        for (const RegistryValue& value : values) {
            ok = RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                                static_cast<DWORD>(value.data.size())) == ERROR_SUCCESS &&
                 ok;
        }
        RegCloseKey(key);
        return ok;
    }

    bool Remove() { return RegDeleteKeyW(m_root, m_path) == ERROR_SUCCESS; }

  private:
    static std::vector<RegistryValue> ReadAll(HKEY key) {
        std::vector<RegistryValue> values;
        for (DWORD index = 0;; ++index) {
            wchar_t name[512];
            BYTE data[2048];
            DWORD nameSize = 512;
            DWORD dataSize = sizeof data;
            DWORD type = REG_NONE;
            const LONG rc =
                RegEnumValueW(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
            if (rc == ERROR_NO_MORE_ITEMS) {
                break;
            }
            if (rc == ERROR_SUCCESS) {
                values.push_back(
                    {std::wstring(name, nameSize), type, std::vector<BYTE>(data, data + dataSize)});
            }
        }
        return values;
    }

    HKEY m_root;
    const wchar_t* m_path;
    std::optional<std::vector<RegistryValue>> m_saved;
};

// A driver test under Wine with a port of its own that leads to a fresh pseudo-terminal master
// whose other end nobody opens, so that nothing ever answers there, and the trace kept. Skipped
// outside Wine. A test closes its driver's port in TearDown before calling this one's.
class SilentWinePortTest : public ::testing::Test {
  protected:
    explicit SilentWinePortTest(int silentPort) : m_silent{silentPort, "/dev/ptmx"} {}
    void SetUp() override {
        if (!UnderWine() || WinePrefix().empty()) {
            GTEST_SKIP() << "needs Wine and WINEPREFIX: the test makes COM ports of its prefix";
        }
        ASSERT_TRUE(m_silent.ok()) << "cannot link a COM port in " << WinePrefix();
        trace::SetStream(&m_trace);
    }
    void TearDown() override { trace::SetStream(nullptr); }

    bool Traced(const std::string& text) const {
        return m_trace.str().find(text) != std::string::npos;
    }

    WineComLink m_silent;
    std::ostringstream m_trace;
};

}  // namespace t6420::ports::testing
