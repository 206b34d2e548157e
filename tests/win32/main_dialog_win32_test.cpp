// The Win32 window under Wine: the templates as the dialog manager builds them, the strings, the
// About box from the system menu, the message boxes, the progress bar and the wait cursor while
// a download runs, the painting while the real drivers wait at a silent port, and the program's
// own resources.

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_ids.h"
#include "app/fake_view.h"
#include "app/win32/convert_dialog_win32.h"
#include "app/win32/main_dialog_win32.h"
#include "app/win32/picture_decode_win32.h"
#include "app/win32/resource_win32.h"
#include "bus/bus_set.h"
#include "core/text_win32.h"
#include "core/trace.h"
#include "logo/display_preview.h"
#include "logo/logo_file.h"
#include "logo/logo_transfer.h"
#include "logo/transfer_texts.h"
#include "ports/wine_ports_win32.h"
#include "support/fake_buses.h"
#include "support/scoped_env.h"
#include "support/trace_reading.h"

namespace t6420::win32 {
namespace {

using testing::FakePortLink;

// A HART instrument that answers every call and lets the test look at the window meanwhile.
class HartDevice : public testing::IFakeDevice {
  public:
    // The Mb and Pb reads and writes all return 1 and leave their output buffers untouched, so
    // whichever bus the window drives, no call here is refused and a download always reaches its
    // end.
    std::uint8_t MbRead(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        return 1;
    }
    std::uint8_t MbWrite(std::uint8_t, std::uint8_t, std::uint16_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return 1;
    }
    std::uint8_t PbRead(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        return 1;
    }
    std::uint8_t PbWrite(std::uint8_t, std::uint8_t, std::uint8_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return 1;
    }
    // Returns 1, the same answer every other call here gives; the tests that switch to HART need
    // this call to pass before any block is written.
    int HartReadIdentity() override { return 1; }
    // Runs the test's hook before answering, so the hook sees the window in the middle of the
    // download, once per block; the progress and close tests count these calls and expect twelve.
    int HartWriteLogoBlock(std::uint16_t, const std::uint8_t*) override {
        if (duringBlock) {
            duringBlock();
        }
        return 1;
    }
    int HartWriteDisplay(std::uint8_t) override { return 1; }
    // Empty unless a test sets it, and then called on the window's own thread from inside the
    // download, so anything it checks or posts happens while the command is still running.
    std::function<void()> duringBlock;
};

// The class name goes into a 64-character buffer, which holds every name the tests compare;
// compare the result through SameClass, since the system may report a case other than the
// template's.
std::string ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return Narrow(name);
}

// Room for the terminator is asked for, then the string is cut to the count GetWindowTextW copied,
// so no trailing NUL is kept and an empty control gives "".
std::string TextOf(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), text.size())));
    return Narrow(text);
}

// Converts a rectangle in dialog units to pixels with the dialog's own font. Called with x and y
// at 0, its right and bottom are the width and height in pixels, which is how the size and margin
// checks read it.
RECT DialogUnits(HWND dialog, int x, int y, int w, int h) {
    RECT r{x, y, x + w, y + h};
    MapDialogRect(dialog, &r);
    return r;
}

// Only direct children, in the order the window manager keeps them; for a dialog that is template
// order, which is also its tab order, so index i lines up with template item i.
std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        out.push_back(child);
    }
    return out;
}

// Window class names are not case-sensitive.
bool SameClass(const std::string& a, const std::string& b) {
    // Both names are widened and compared ordinally with case ignored, so "BUTTON" and "Button"
    // match.
    return CompareStringOrdinal(Widen(a).c_str(), -1, Widen(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A dialog template as the resource holds it (the extended form the resource compiler writes).
struct TemplateItem {
    // Both style words are kept whole; the checks below test only the bits a row names, so
    // unrelated bits never fail a test.
    DWORD style = 0, exStyle = 0;
    int x = 0, y = 0, w = 0, h = 0;
    int id = 0;
    std::string cls;
    std::string text;
    // Stays -1 when the item's title is a string; Text sets it only when the title is 0xFFFF
    // followed by a number.
    int titleOrdinal = -1;  // an icon's resource number
};
struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    int w = 0, h = 0;
    std::string caption, font;
    int pointSize = 0;
    std::vector<TemplateItem> items;
};

// A cursor over a template in memory with no end bound: it trusts the template's own counts.
// Values are copied out through memcpy, so fields at any alignment read correctly; m_start is kept
// only so alignment can be measured from the template's first byte.
class TemplateReader {
  public:
    explicit TemplateReader(const BYTE* data) : m_p(data), m_start(data) {}
    template <typename T>
    T Take() {
        T v;
        std::memcpy(&v, m_p, sizeof v);
        m_p += sizeof v;
        return v;
    }
    // A string, or an ordinal after 0xFFFF: a resource number, or one of the system's classes.
    std::string Text(int* ordinal = nullptr, bool isClass = false) {
        // A leading 0xFFFF means a number follows instead of characters; otherwise this first WORD
        // is already the first character of a string.
        const WORD first = Take<WORD>();
        if (first == 0xFFFF) {
            const WORD number = Take<WORD>();
            if (ordinal != nullptr) {
                *ordinal = number;
            }
            static const char* const kClasses[] = {"Button",  "Edit",      "Static",
                                                   "ListBox", "ScrollBar", "ComboBox"};
            // Only a class field maps ordinals, and only 0x80 to 0x85, onto the six system classes
            // in that order, e.g. 0x82 gives "Static"; any other ordinal, or one in a title, gives
            // "" and leaves the number in *ordinal.
            return isClass && number >= 0x80 && number <= 0x85 ? kClasses[number - 0x80] : "";
        }
        std::wstring out;
        // Reads 16-bit units up to and including the terminating zero, so the cursor ends just
        // after the string; the units go into a wide string and are narrowed to UTF-8.
        for (WORD c = first; c != 0; c = Take<WORD>()) {
            out.push_back(static_cast<wchar_t>(c));
        }
        return Narrow(out);
    }
    void AlignToDword() {
        // Alignment is counted from the template's start, not from the address, since each item
        // begins on a DWORD boundary of the resource itself.
        while ((m_p - m_start) % 4 != 0) {
            ++m_p;
        }
    }
    // Moves the cursor without reading; used for an item's creation data, whose contents the tests
    // never look at.
    void Skip(std::size_t bytes) { m_p += bytes; }

  private:
    const BYTE* m_p;
    const BYTE* m_start;
};

// Reads the template's header and every item into plain fields. On a missing resource or a
// template not in the extended form it records a failure and returns the empty DialogTemplate, so
// a later count check fails rather than reading garbage.
DialogTemplate ParseTemplate(HMODULE module, int id) {
    DialogTemplate t;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (found == nullptr) {
        ADD_FAILURE() << "no dialog template " << id;
        return t;
    }
    TemplateReader r(static_cast<const BYTE*>(LockResource(LoadResource(module, found))));
    // The extended form starts with version 1 and the 0xFFFF signature; the second read happens
    // only if the first matched, and either mismatch ends the parse.
    if (r.Take<WORD>() != 1 || r.Take<WORD>() != 0xFFFF) {
        ADD_FAILURE() << "template " << id << " is not the extended form";
        return t;
    }
    // The header order is help id, extended style, style, item count, position and size; the
    // extended style comes before the style in this form.
    r.Take<DWORD>();  // help id
    t.exStyle = r.Take<DWORD>();
    t.style = r.Take<DWORD>();
    const WORD count = r.Take<WORD>();
    // The dialog's x and y are read only to move past them; the window is centred at run time, so
    // the template's position is never compared.
    r.Take<short>();
    r.Take<short>();
    t.w = r.Take<short>();
    t.h = r.Take<short>();
    r.Text();  // menu
    r.Text();  // class
    t.caption = r.Text();
    // The font fields exist only when DS_SETFONT is set; without it font stays "" and pointSize 0,
    // and the item loop starts straight after the caption.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Take<WORD>();
        r.Take<WORD>();  // weight
        r.Take<BYTE>();  // italic
        r.Take<BYTE>();  // character set
        t.font = r.Text();
    }
    // Each item starts on a DWORD boundary, so padding after the header or the previous item's
    // creation data is skipped before its first field.
    for (WORD i = 0; i < count; ++i) {
        r.AlignToDword();
        TemplateItem item;
        r.Take<DWORD>();  // help id
        item.exStyle = r.Take<DWORD>();
        item.style = r.Take<DWORD>();
        item.x = r.Take<short>();
        item.y = r.Take<short>();
        item.w = r.Take<short>();
        item.h = r.Take<short>();
        // In the extended form the id is a full DWORD; ExpectItems and ExpectStandsAt compare it
        // as a short, so a label stored as 0xFFFF or as 0xFFFFFFFF both read as -1.
        item.id = static_cast<int>(r.Take<DWORD>());
        item.cls = r.Text(nullptr, /*isClass=*/true);
        item.text = r.Text(&item.titleOrdinal);
        // The creation data is a WORD byte count followed by that many bytes; the count read here
        // is the number skipped, so zero skips nothing.
        r.Skip(r.Take<WORD>());  // creation data
        t.items.push_back(item);
    }
    return t;
}

// One control as the template must place it; h is the dropped-down height for a list.
struct Placed {
    // Labels and group boxes carry -1, matching how the ids read once cast to short.
    int id;  // -1: none
    const char* cls;
    const char* text;
    int x, y, w, h;
    DWORD style;  // bits that must be set
};

// In template order: ExpectItems compares row i with item i, so a control added to the template
// needs its row here at the same position, or every later row fails.
const Placed kMainTemplate[] = {
    {1, "Button", "Download", 251, 137, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {1000, "Edit", "", 51, 115, 193, 13, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {1001, "Button", "Select", 251, 114, 50, 14, WS_TABSTOP},
    {-1, "Static", "Device Address:", 16, 49, 56, 11, SS_LEFT},
    {1002, "Edit", "", 70, 48, 61, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {1027, "Button", "Close COM", 251, 46, 50, 14, WS_TABSTOP},
    {-1, "Static", "Com Port:", 143, 29, 40, 11, SS_LEFT},
    {1029, "ComboBox", "", 182, 48, 48, 118, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    {1028, "Button", "Open COM", 251, 24, 50, 14, WS_TABSTOP},
    {-1, "Static", "Com Baud:", 141, 49, 39, 11, SS_LEFT},
    {-1, "Button", "Communication", 7, 7, 317, 63, BS_GROUPBOX},
    {1003, "ComboBox", "", 182, 28, 48, 111, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
    {1004, "msctls_progress32", "", 15, 142, 229, 6, WS_BORDER},
    {-1, "Button", "Logo info", 7, 71, 317, 92, BS_GROUPBOX},
    {1030, "ComboBox", "", 244, 90, 57, 76, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    {-1, "Static", "Logo display enable：", 140, 92, 100, 10, SS_RIGHT},
    {-1, "Static", "Logo files：", 9, 117, 41, 10, SS_LEFT},
    {-1, "Static", "Protocol type:", 16, 29, 47, 11, SS_LEFT},
    {1006, "ComboBox", "", 70, 28, 61, 89, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
};

// The icon label's text is "" because its title is an icon's resource number, which Text returns
// as "" with the number in titleOrdinal.
const Placed kAboutTemplate[] = {
    {-1, "Static", "", 14, 14, 21, 20, SS_ICON},
    {-1, "Static", "T6420L_Config，1.0 版", 42, 14, 114, 8, SS_LEFT},
    {-1, "Static", "T6420 显示屏徽标下载工具", 42, 26, 114, 8, SS_LEFT},
    {IDOK, "Button", "确定", 113, 41, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
};

// Checks count first with ASSERT, which leaves this function on a mismatch, so the loop never
// indexes past either list.
void ExpectItems(const DialogTemplate& t, const Placed* want, std::size_t count) {
    ASSERT_EQ(t.items.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const TemplateItem& item = t.items[i];
        const Placed& w = want[i];
        SCOPED_TRACE(std::to_string(i) + ": " + w.cls + " \"" + w.text + "\"");
        // Both sides as short, so a template id of 0xFFFF compares equal to the row's -1.
        EXPECT_EQ(static_cast<short>(item.id), w.id);
        EXPECT_TRUE(SameClass(item.cls, w.cls)) << item.cls;
        EXPECT_EQ(item.text, w.text);
        EXPECT_EQ(item.x, w.x);
        EXPECT_EQ(item.y, w.y);
        EXPECT_EQ(item.w, w.w);
        EXPECT_EQ(item.h, w.h);
        // Only the row's bits must be present; other style bits the resource compiler adds do not
        // fail the check.
        EXPECT_EQ(item.style & w.style, w.style);
        // Every item must be visible and enabled in the template itself, before any code touches
        // it.
        EXPECT_EQ(item.style & (WS_DISABLED | WS_VISIBLE), static_cast<DWORD>(WS_VISIBLE));
        // Labels, group boxes and the bar are no tab stops.
        if (w.id == -1 || w.id == 1004) {
            // The progress bar, id 1004, is held to this alongside the labels and group boxes.
            EXPECT_EQ(item.style & WS_TABSTOP, 0u);
        }
    }
}

// The live control stands where its template item puts it, converted as the dialog manager
// does: position and size each on their own.
void ExpectStandsAt(HWND dialog, HWND control, const TemplateItem& item) {
    // Each failure message names the control, so a misplaced item is found without counting
    // indices.
    SCOPED_TRACE(item.cls + " " + std::to_string(item.id) + " \"" + item.text + "\"");
    EXPECT_EQ(static_cast<short>(GetDlgCtrlID(control)), static_cast<short>(item.id));
    EXPECT_TRUE(SameClass(ClassOf(control), item.cls)) << ClassOf(control);
    // Text is skipped for lists, for edit 1002, which the window fills with the address's default
    // at start, and for icon labels, whose title is a number rather than text.
    if (item.cls != "ComboBox" && item.id != 1002 && item.titleOrdinal < 0) {
        EXPECT_EQ(TextOf(control), item.text);
    }
    // The RECT is loaded as {x, y, w, h} so that MapDialogRect, which converts each value on its
    // own, yields the pixel width and height in right and bottom. With a base unit of 6, x = 7 and
    // w = 7 each map to 11 (MulDiv rounds 10.5 up), while a right edge of 14 would map to 21 and
    // give a width of 10.
    RECT units{item.x, item.y, item.w, item.h};
    MapDialogRect(dialog, &units);
    RECT r{};
    GetWindowRect(control, &r);
    // Both corners are moved from screen to the dialog's client coordinates, the frame the mapped
    // units are in.
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, units.left);
    EXPECT_EQ(r.top, units.top);
    // An icon label resizes to its icon, so only its position is compared against the template.
    if ((item.style & SS_TYPEMASK) == SS_ICON && SameClass(item.cls, "Static")) {
        return;  // an icon's label takes the icon's size
    }
    EXPECT_EQ(r.right - r.left, units.right);
    // A combo box's template height is the dropped-down list's, so its closed window's height
    // would never match.
    if (item.cls != "ComboBox") {  // a list's height is its dropped-down part
        EXPECT_EQ(r.bottom - r.top, units.bottom);
    }
}

// What a modal box owned by the window showed.
struct Shown {
    // The box's window title; for a message box this is the caption passed to it.
    std::string caption;
    std::string text;  // the longest label
    HICON icon = nullptr;
    // Taken when the box is activated; a true value means keys or clicks from earlier could reach
    // the box's loop.
    bool inputQueuedAtOpen = false;  // keys or clicks waited in the queue as it opened
    // False if the box was already hidden by the time its loop ran the answer, for instance if
    // queued input had closed it first.
    bool openWhenAnswered = false;
};

// Whether keys or clicks wait in this thread's queue.
bool InputQueued() {
    // Checks key messages, client-area mouse messages and non-client mouse messages, the three
    // ranges a user's input reaches a window through; PM_NOREMOVE leaves each one in the queue for
    // the real loop.
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE) ||
           PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE) ||
           PeekMessageW(&msg, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_NOREMOVE);
}

// Answers the modal boxes the window opens while it lives: once a box's own loop runs (it has
// finished setting itself up), records it, lets the test look at it, and presses its OK button,
// or the Return key as a user does.
class ModalAnswerer {
  public:
    // OkButton sends IDOK straight to the box; ReturnKey posts the key so the box's own dialog
    // handling decides what Return means.
    enum class Press { OkButton, ReturnKey };
    explicit ModalAnswerer(HWND owner, std::function<void(HWND)> inspect = {},
                           Press press = Press::OkButton)
        : m_owner(owner), m_inspect(std::move(inspect)), m_press(press) {
        // The hook and timer callbacks are static and reach the answerer through s_current, so
        // only one answerer may live at a time; a second one would take the callbacks over.
        s_current = this;
        // A CBT hook on this thread only. HCBT_ACTIVATE comes while the box is still setting
        // itself up, so Activated merely records the box and leaves the answering to a timer that
        // the box's own loop dispatches.
        m_hook = SetWindowsHookExW(WH_CBT, &ModalAnswerer::Hook, nullptr, GetCurrentThreadId());
    }
    ~ModalAnswerer() {
        // The hook and any pending timer go before s_current is cleared, so no callback can fire
        // with a destroyed answerer.
        UnhookWindowsHookEx(m_hook);
        if (m_timer != 0) {
            KillTimer(nullptr, m_timer);
        }
        s_current = nullptr;
    }
    std::vector<Shown> shown;

  private:
    // Every hook code is passed on with CallNextHookEx; only activations are looked at.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_ACTIVATE && s_current != nullptr) {
            s_current->Activated(reinterpret_cast<HWND>(wParam));
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    // A thread timer with no window: whichever message loop runs on this thread dispatches it, in
    // practice the modal box's, so Answer runs only once that loop is pumping.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (s_current != nullptr) {
            s_current->Answer();
        }
    }
    // Boxes not owned by the main window, and boxes activated again (focus moving back to them),
    // are ignored, so each box is answered once.
    void Activated(HWND box) {
        if (GetWindow(box, GW_OWNER) != m_owner || !m_seen.insert(box).second) {
            return;
        }
        m_pending.push_back(box);
        m_inputAtOpen.insert({box, InputQueued()});
        // One timer serves every pending box; it is started only if none is already set.
        if (m_timer == 0) {
            m_timer = SetTimer(nullptr, 0, 10, &ModalAnswerer::Tick);
        }
    }
    void Answer() {
        // The timer is killed and m_timer cleared first, so a box activated while this one is
        // inspected or answered starts a fresh timer and is answered on its own turn.
        KillTimer(nullptr, m_timer);
        m_timer = 0;
        const std::vector<HWND> boxes = std::exchange(m_pending, {});
        for (HWND box : boxes) {
            // Caption, then an empty text and icon to be filled below, the input flag recorded at
            // activation, and whether the box was still visible when its loop got this far.
            Shown seen{TextOf(box), "", nullptr, m_inputAtOpen[box], IsWindowVisible(box) != FALSE};
            // For a message box, the longest text label is its message and any icon label gives
            // the icon handle; buttons and other classes are passed over.
            for (HWND child : Children(box)) {
                if (ClassOf(child) != "Static") {
                    continue;
                }
                if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                    seen.icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
                } else if (TextOf(child).size() > seen.text.size()) {
                    seen.text = TextOf(child);
                }
            }
            shown.push_back(seen);
            if (m_inspect) {
                m_inspect(box);
            }
            // Return goes to the focused control when it lies inside the box, otherwise to the box
            // itself; lParam 1 is a repeat count of one.
            if (m_press == Press::ReturnKey) {
                HWND focus = GetFocus();
                PostMessageW(focus != nullptr && IsChild(box, focus) ? focus : box, WM_KEYDOWN,
                             VK_RETURN, 1);
            } else {
                // A WM_COMMAND IDOK, as the box's OK button would send when clicked.
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
        }
    }

    // Shared by the static callbacks; null whenever no answerer exists.
    static inline ModalAnswerer* s_current = nullptr;
    HWND m_owner;
    std::function<void(HWND)> m_inspect;
    Press m_press;
    std::map<HWND, bool> m_inputAtOpen;
    HHOOK m_hook = nullptr;
    UINT_PTR m_timer = 0;
    std::set<HWND> m_seen;
    std::vector<HWND> m_pending;
};

// Each present name becomes a map entry with a device name numbered by position, e.g. {"COM2",
// "COM10"} gives Serial0 for COM2 and Serial1 for COM10. The second function accepts every port
// name it is asked about.
PortSource TablePorts(std::vector<std::string> present) {
    std::vector<ports::SerialMapValue> map;
    for (std::size_t i = 0; i < present.size(); ++i) {
        map.push_back({"\\Device\\Serial" + std::to_string(i), present[i]});
    }
    return {[map] { return std::optional(map); }, [](const std::string&) { return true; }};
}

// The window over the links a test gives, and what a test does in it. `Base` is the fixture
// beneath (a plain test, or one with a port of its own).
template <typename Base>
class DialogOver : public Base {
  protected:
    using Base::Base;

    // Builds the window over the given buses and ports and creates it modeless, so the test drives
    // it by messages on this same thread; the ASSERT leaves only Make, so a caller that goes on
    // must not assume hwnd is set.
    void Make(bus::BusSet& buses, PortSource ports) {
        view = std::make_unique<MainDialog>(GetModuleHandleW(nullptr), buses, std::move(ports));
        hwnd = view->CreateModeless();
        ASSERT_NE(hwnd, nullptr);
    }
    // The window goes before the links that the test's own class holds.
    void TearDown() override {
        // The window is destroyed before the base's teardown and before the derived fixture's
        // members go, since it holds on to the buses and links those members own.
        view.reset();
        Base::TearDown();
    }
    HWND Item(int id) const { return GetDlgItem(hwnd, id); }
    // Sent, not posted: the handler, and any modal loop it opens, runs to its end before Command
    // returns. lParam is the control's own handle, as a real notification carries.
    void Command(int id, int code) {
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(Item(id)));
    }
    void Click(int id) { Command(id, BN_CLICKED); }
    // CB_SETCURSEL sends no notification, so CBN_SELCHANGE is sent after it to make the window
    // react as it would to the user's choice.
    void Choose(int listId, int index) {
        SendMessageW(Item(listId), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        Command(listId, CBN_SELCHANGE);
    }
    // "" when nothing is selected, since the window reports no selection as a negative index.
    std::string Selected(int listId) {
        const int sel = view->ComboGetCurSel(listId);
        return sel < 0 ? "" : view->ComboItemText(listId, sel);
    }
    // Start and end of the edit's selection in UTF-16 units; equal values mean a bare caret.
    std::pair<DWORD, DWORD> EditSelection(int id) {
        DWORD start = 0, end = 0;
        SendMessageW(Item(id), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }

    std::unique_ptr<MainDialog> view;
    HWND hwnd = nullptr;
};

// Members are built in declaration order, so the link and device exist before buses, which refers
// to both; SetUp runs after all three are built.
class MainDialogTest : public DialogOver<::testing::Test> {
  protected:
    void SetUp() override { Make(buses.Set(), TablePorts({"COM2", "COM10"})); }

    FakePortLink portLink;
    HartDevice device;
    testing::FakeBuses buses{portLink, device};
};

// Checks every control the window made against the template, in order, so an added or reordered
// control in the window's code shows here.
TEST_F(MainDialogTest, ControlsStandWhereTheTemplatePutsThemInTabOrder) {
    const DialogTemplate t = ParseTemplate(GetModuleHandleW(nullptr), IDD_MAIN);
    const std::vector<HWND> children = Children(hwnd);
    // The template's controls, then the preview: last, and no tab stop.
    ASSERT_EQ(children.size(), t.items.size() + 1);
    for (std::size_t i = 0; i < t.items.size(); ++i) {
        ExpectStandsAt(hwnd, children[i], t.items[i]);
        EXPECT_TRUE(IsWindowEnabled(children[i])) << i;
    }
    EXPECT_EQ(children.back(), view->PreviewWindow());
    EXPECT_EQ(GetWindowLongW(children.back(), GWL_STYLE) & WS_TABSTOP, 0);
}

// Caption, frame styles, size, font and position of the main window as shown.
TEST_F(MainDialogTest, WindowHasTheTemplatesFrameFontAndSize) {
    EXPECT_EQ(TextOf(hwnd), "T6420_Logo_Tool ( V1.8 )");
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_EXSTYLE) & (WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME),
              WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME);

    // The template's area, and below it the preview, centred, and a margin: the window grows by
    // the preview's height only.
    RECT client{};
    GetClientRect(hwnd, &client);
    // The template's 331 by 173 units in this dialog's pixels; only right and bottom are used as
    // width and height.
    const RECT expected = DialogUnits(hwnd, 0, 0, 331, 173);
    const RECT margin = DialogUnits(hwnd, 0, 0, 7, 7);
    RECT preview{};
    GetWindowRect(view->PreviewWindow(), &preview);
    MapWindowPoints(HWND_DESKTOP, hwnd, reinterpret_cast<POINT*>(&preview), 2);
    const int scale = view->PreviewScale();
    EXPECT_GE(scale, 2);
    // 130 by 50 squares of scale pixels: the 128 by 48 display and a one-square frame round it, as
    // PreviewPixels::Display reads them.
    EXPECT_EQ(preview.right - preview.left, 130 * scale);
    EXPECT_EQ(preview.bottom - preview.top, 50 * scale);
    // The preview must fit the template's width with a 7-unit margin on each side; the vertical
    // margin's pixels stand in for the horizontal one here.
    EXPECT_LE(preview.right - preview.left, expected.right - 2 * margin.bottom);
    EXPECT_EQ(preview.top, expected.bottom);
    // Centred with integer division, e.g. a client 500 wide and a preview 390 wide put its left at
    // 55.
    EXPECT_EQ(preview.left, (expected.right - (preview.right - preview.left)) / 2);
    EXPECT_EQ(client.right, expected.right);
    // The window grows only by the preview and one margin below it; the template's area above is
    // unchanged.
    EXPECT_EQ(client.bottom, preview.bottom + margin.bottom);

    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
    // rfind at position 0 tests for a prefix, so the face may be reported as "MS Shell Dlg" or
    // with a suffix after it.
    EXPECT_EQ(Narrow(font.lfFaceName).rfind("MS Shell Dlg", 0), 0u) << Narrow(font.lfFaceName);
    HDC screen = GetDC(nullptr);
    // Nine points at the screen's vertical DPI, negative for a character height: at 96 DPI this is
    // -MulDiv(9, 96, 72) = -12.
    EXPECT_EQ(font.lfHeight, -MulDiv(9, GetDeviceCaps(screen, LOGPIXELSY), 72));
    ReleaseDC(nullptr, screen);

    // Centred on the work area, before it was first shown.
    RECT window{};
    GetWindowRect(hwnd, &window);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The same helper the window centres itself with, applied to the work area and the window's
    // outer size.
    const POINT origin =
        CentredOrigin(work, {window.right - window.left, window.bottom - window.top});
    EXPECT_EQ(window.left, origin.x);
    EXPECT_EQ(window.top, origin.y);
}

// (1024 - 500) / 2 = 262 and (768 - 300) / 2 = 234; a window exactly the work area's size lands on
// the work area's own origin, 100 and 50.
TEST(CentredOrigin, SplitsTheSpareRoomEvenly) {
    EXPECT_EQ(CentredOrigin({0, 0, 1024, 768}, {500, 300}).x, 262);
    EXPECT_EQ(CentredOrigin({0, 0, 1024, 768}, {500, 300}).y, 234);
    EXPECT_EQ(CentredOrigin({100, 50, 1124, 818}, {1024, 768}).x, 100);
    EXPECT_EQ(CentredOrigin({100, 50, 1124, 818}, {1024, 768}).y, 50);
}

// Items of each list as the window fills them, then the defaults selected, the focus, the default
// button and the icon.
TEST_F(MainDialogTest, OpensWithTheDefaultsAndTheSortedPorts) {
    const std::vector<std::pair<int, std::vector<std::string>>> kLists = {
        {ids::kBaudList, {"1200", "2400", "4800", "9600", "19200", "38400"}},
        {ids::kDisplayList, {"OFF", "ON"}},
        {ids::kProtocol, {"MODBUS", "HART", "PROFIBUS PA"}},
        {ids::kPortList, {"COM10", "COM2"}},
    };
    for (const auto& [id, items] : kLists) {
        std::vector<std::string> shown;
        for (int i = 0; i < view->ComboCount(id); ++i) {
            shown.push_back(view->ComboItemText(id, i));
        }
        EXPECT_EQ(shown, items) << id;
    }
    EXPECT_EQ(Selected(ids::kBaudList), "9600");
    EXPECT_EQ(Selected(ids::kDisplayList), "ON");
    EXPECT_EQ(Selected(ids::kProtocol), "MODBUS");
    // The port list sorts as text, so "COM10" comes before "COM2", and the first entry is the one
    // selected.
    EXPECT_EQ(Selected(ids::kPortList), "COM10");
    EXPECT_EQ(TextOf(Item(ids::kAddress)), "1");
    EXPECT_EQ(TextOf(Item(ids::kLogoPath)), "");
    EXPECT_EQ(GetFocus(), Item(ids::kDownload));
    // Enter is the download command.
    const LRESULT def = SendMessageW(hwnd, DM_GETDEFID, 0, 0);
    EXPECT_EQ(HIWORD(def), DC_HASDEFID);
    EXPECT_EQ(LOWORD(def), ids::kDownload);

    // The big icon must be set, and the icon given for dragging a minimised window must be that
    // same handle.
    HICON big = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(hwnd, WM_QUERYDRAGICON, 0, 0)), big);
}

// The string comes from the running program's own table; the entry must be the menu's last item,
// with a separator just before it.
TEST_F(MainDialogTest, SystemMenuEndsWithTheAboutEntryOfString101) {
    const std::string entry = LoadResourceString(GetModuleHandleW(nullptr), IDS_ABOUTBOX);
    EXPECT_EQ(entry, "关于 T6420L_Config(&A)...");
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    const int count = GetMenuItemCount(menu);
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR,
              static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(GetMenuItemID(menu, count - 1), ids::kAboutCommand);
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 64, MF_BYPOSITION);
    EXPECT_EQ(Narrow(text), entry);
}

// The About box is checked from inside its modal loop: client size, task bar style, centring on
// the main window, and its controls against template 100.
TEST_F(MainDialogTest, AboutEntryOpensTemplate100AndItsButtonClosesIt) {
    const DialogTemplate t = ParseTemplate(GetModuleHandleW(nullptr), IDD_ABOUTBOX);
    bool inspected = false;
    ModalAnswerer answer(hwnd, [&](HWND about) {
        inspected = true;
        RECT client{};
        GetClientRect(about, &client);
        // The About template's 170 by 62 units, mapped with the About box's own font.
        RECT size{0, 0, 170, 62};
        MapDialogRect(about, &size);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        EXPECT_EQ(GetWindowLongW(about, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);  // not in the task bar
        RECT main{}, box{};
        GetWindowRect(hwnd, &main);
        GetWindowRect(about, &box);
        // Centred on the main window's outer rectangle, not on the work area.
        const POINT centred = CentredOrigin(main, {box.right - box.left, box.bottom - box.top});
        EXPECT_EQ(box.left, centred.x);
        EXPECT_EQ(box.top, centred.y);
        const std::vector<HWND> children = Children(about);
        ASSERT_EQ(children.size(), t.items.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            ExpectStandsAt(about, children[i], t.items[i]);
        }
        // The icon label holds an icon once the box is built.
        EXPECT_NE(SendMessageW(children[0], STM_GETICON, 0, 0), 0);
    });
    // Identifiers 16 to 31 all mean the entry: the low four bits belong to the system.
    SendMessageW(hwnd, WM_SYSCOMMAND, ids::kAboutCommand | 0x5, 0);
    EXPECT_TRUE(inspected);
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_EQ(answer.shown[0].caption, "关于 T6420L_Config");
    EXPECT_NE(view->Window(), nullptr);  // its OK ends the About box, not the main window
}

// The address typed, what the link's open returns, and the message boxes expected in order, each
// with caption, text and standard icon.
struct OpenCase {
    const char* address;
    int openResult;
    std::vector<std::string> captions;
    std::vector<std::string> texts;
    std::vector<LPCWSTR> icons;
};

class OpenComMessagesTest : public MainDialogTest,
                            public ::testing::WithParamInterface<OpenCase> {};

// Each box's caption, text and icon handle, compared with the handle LoadIconW gives for the
// expected standard icon.
TEST_P(OpenComMessagesTest, ShowsEachMessageWithItsCaptionAndIcon) {
    const OpenCase& c = GetParam();
    portLink.openResult = c.openResult;
    SetWindowTextW(Item(ids::kAddress), Widen(c.address).c_str());
    ModalAnswerer answer(hwnd);
    Click(ids::kOpenCom);
    ASSERT_EQ(answer.shown.size(), c.captions.size());
    for (std::size_t i = 0; i < c.captions.size(); ++i) {
        EXPECT_EQ(answer.shown[i].caption, c.captions[i]) << i;
        EXPECT_EQ(answer.shown[i].text, c.texts[i]) << i;
        EXPECT_EQ(answer.shown[i].icon, LoadIconW(nullptr, c.icons[i])) << i;
    }
    // The open state follows the link's result, 1 or 0, whichever message boxes came first.
    EXPECT_EQ(view->dialog().m_portOpen, c.openResult);
    // The port number is the 10 of COM10, the list's selected entry, and 9600 the default rate;
    // the other arguments are checked as they stand.
    EXPECT_EQ(portLink.calls.back(), "OpenComPort(10,9600,2,8,0,0,1500)");
}

// The warning the window shows for an address it refuses; the test below also finds it in the
// string table.
const std::string kParseByte = "请输入一个 0 至 255 之间的整数。";

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenComMessagesTest,
    ::testing::Values(
        OpenCase{"1", 1, {"Result"}, {"Open Serial port successful."}, {IDI_ASTERISK}},
        OpenCase{"1", 0, {"Error"}, {"Error: Open Serial port failure !"}, {IDI_HAND}},
        // A refused address warns first, then the port is opened all the same.
        OpenCase{"256",
                 1,
                 {"T6420L_Config", "Result"},
                 {kParseByte, "Open Serial port successful."},
                 {IDI_EXCLAMATION, IDI_ASTERISK}}));

// A refused address is found when a command reads it, here the protocol change, and it leaves the
// focus and the earlier protocol in place.
TEST_F(MainDialogTest, RefusedAddressGetsTheFocusWithItsTextSelected) {
    // The warning is the framework's message 61718, kept in the program's string table.
    EXPECT_EQ(LoadResourceString(GetModuleHandleW(nullptr), IDS_PARSE_BYTE), kParseByte);
    SetWindowTextW(Item(ids::kAddress), L"abc");
    {
        ModalAnswerer answer(hwnd);
        // Choosing HART makes the window read the address, and "abc" is refused with a single
        // warning box.
        Choose(ids::kProtocol, 1);
        ASSERT_EQ(answer.shown.size(), 1u);
    }
    EXPECT_EQ(GetFocus(), Item(ids::kAddress));
    // The protocol read before stays: MODBUS's defaults are shown again.
    EXPECT_EQ(Selected(ids::kProtocol), "MODBUS");
    EXPECT_EQ(TextOf(Item(ids::kAddress)), "1");
}

struct ProtocolCase {
    int protocol;
    const char* address;
    bool addressEnabled;
    const char* baud;
    bool baudEnabled;
    bool tip;
};

class ProtocolChangeTest : public MainDialogTest,
                           public ::testing::WithParamInterface<ProtocolCase> {};

// The rate is moved to 38400 first, so each case shows that choosing a protocol, even the one
// already selected, sets its own rate rather than keeping the one chosen.
TEST_P(ProtocolChangeTest, AppliesTheProtocolsDefaultsToTheControls) {
    const ProtocolCase& c = GetParam();
    Choose(ids::kBaudList, 5);
    Choose(ids::kProtocol, c.protocol);
    EXPECT_EQ(TextOf(Item(ids::kAddress)), c.address);
    EXPECT_EQ(IsWindowEnabled(Item(ids::kAddress)) != FALSE, c.addressEnabled);
    EXPECT_EQ(Selected(ids::kBaudList), c.baud);
    EXPECT_EQ(IsWindowEnabled(Item(ids::kBaudList)) != FALSE, c.baudEnabled);

    // The disabled PROFIBUS baud list tells the line's real rate when the pointer rests on it.
    HWND tip = FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr);
    while (tip != nullptr && GetWindow(tip, GW_OWNER) != hwnd) {
        tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr);
    }
    std::string tipText;
    if (tip != nullptr) {
        wchar_t buffer[256] = {};
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = hwnd;
        tool.uId = ids::kBaudList;
        tool.lpszText = buffer;
        // The tool is named by the dialog's handle and the baud list's id; the text lands in the
        // local buffer. With no tooltip found, tipText stays "" and the check below expects no
        // tip.
        SendMessageW(tip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
        tipText = Narrow(buffer);
    }
    // A prefix check, so only the start of the tip is fixed and the rate it names may vary.
    EXPECT_EQ(tipText.rfind("PROFIBUS runs at ", 0) == 0, c.tip) << tipText;
}

// One case per protocol list index: the address and rate each protocol sets, whether each control
// is enabled, and whether the tip is present.
INSTANTIATE_TEST_SUITE_P(Cases, ProtocolChangeTest,
                         ::testing::Values(ProtocolCase{0, "1", true, "9600", true, false},
                                           ProtocolCase{1, "0", false, "1200", false, false},
                                           ProtocolCase{2, "126", true, "38400", false, true}));

// The hook stands in for the file dialog; the path holds Chinese folder names, so its length in
// UTF-16 units differs from its UTF-8 byte count.
TEST_F(MainDialogTest, SelectPutsTheChosenPathWithTheCaretAfterItsEnd) {
    const std::string path = "Z:\\徽标\\很长的文件夹名字\\another folder\\t6420-logo.bmp";
    std::wstring filterSeen;
    view->SetFileHook([&](const std::wstring& filter) {
        filterSeen = filter;
        return std::optional(path);
    });
    Click(ids::kSelect);
    // The logo files' filter first, unchanged, then the pictures.
    const wchar_t nul = L'\0';
    EXPECT_EQ(filterSeen, std::wstring(L"*.bmp") + nul + L"*.bmp" + nul +
                              L"Pictures (*.png *.jpg *.jpeg *.gif *.tif *.tiff *.bmp)" + nul +
                              L"*.png;*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.bmp" + nul + nul);
    EXPECT_EQ(TextOf(Item(ids::kLogoPath)), path);
    // The caret position counts UTF-16 units, so the expected end is the widened path's length,
    // not the byte length of path.
    const auto end = static_cast<DWORD>(Widen(path).size());
    EXPECT_EQ(EditSelection(ids::kLogoPath), std::make_pair(end, end));

    // An empty optional is a cancelled dialog; the field must keep the earlier path.
    view->SetFileHook([](const std::wstring&) { return std::optional<std::string>(); });
    Click(ids::kSelect);
    EXPECT_EQ(TextOf(Item(ids::kLogoPath)), path);  // cancelled: unchanged
}

// Here the system's own file dialog opens and the answerer reads its type list, sets the file name
// and presses OK.
TEST_F(MainDialogTest, SelectAsksTheSystemsFileDialogForBitmaps) {
    // The samples folder's slashes are turned into backslashes under the Z: drive, a Windows path
    // to the same file.
    std::string path = std::string("Z:") + T6420_SAMPLES_DIR "/t6420-logo.bmp";
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string filter;
    std::string pictures;
    std::string title;
    ModalAnswerer answer(hwnd, [&](HWND box) {
        // The file type list and the file name field of the system's dialog.
        wchar_t label[64] = {};
        SendMessageW(GetDlgItem(box, cmb1), CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(label));
        filter = Narrow(label);
        SendMessageW(GetDlgItem(box, cmb1), CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(label));
        pictures = Narrow(label);
        title = TextOf(box);
        // The path goes into both the combo name field and the edit name field, so whichever the
        // dialog shows holds it when OK is pressed.
        SetDlgItemTextW(box, cmb13, Widen(path).c_str());
        SetDlgItemTextW(box, edt1, Widen(path).c_str());
    });
    Click(ids::kSelect);
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_EQ(filter, "*.bmp");
    EXPECT_EQ(pictures, "Pictures (*.png *.jpg *.jpeg *.gif *.tif *.tiff *.bmp)");
    EXPECT_EQ(title, kSelectPictureTitle);
    EXPECT_EQ(TextOf(Item(ids::kLogoPath)), path);
}

// The hook posts a key and a click while Select's command runs; once the command is over, neither
// may still be in the queue.
TEST_F(MainDialogTest, InputGivenWhileACommandRunsIsThrownAway) {
    view->SetFileHook([this](const std::wstring&) {
        PostMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(hwnd, WM_LBUTTONDOWN, 0, 0);
        return std::optional<std::string>();
    });
    Click(ids::kSelect);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
}

// Checks, at each block of a HART download, the bar's position, that the window was painted since
// the last block, and that the wait cursor shows.
TEST_F(MainDialogTest, ProgressBarPaintsAndWaitCursorShowsWhileTheDownloadRuns) {
    HWND bar = Item(ids::kProgress);
    // HART is the protocol whose download goes through HartWriteLogoBlock, where the hook runs.
    Choose(ids::kProtocol, 1);  // HART
    {
        // The open's result box is answered inside this scope, and its answerer is gone before the
        // download's own answerer is made.
        ModalAnswerer opened(hwnd);
        Click(ids::kOpenCom);
    }
    SetWindowTextW(Item(ids::kLogoPath), Widen(T6420_SAMPLES_DIR "/t6420-logo.bmp").c_str());
    struct Seen {
        LRESULT pos;
        BOOL unpainted;
        bool waitCursor;
    };
    std::vector<Seen> seen;
    HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    // Runs before each block is answered; GetUpdateRect false means nothing waits to be painted,
    // i.e. the window was repainted since the previous block spoilt it.
    device.duringBlock = [&] {
        // Spoilt after each block, as a window dragged across would: the next block finds the
        // dialog painted again.
        seen.push_back({SendMessageW(bar, PBM_GETPOS, 0, 0), GetUpdateRect(hwnd, nullptr, FALSE),
                        GetCursor() == wait});
        InvalidateRect(hwnd, nullptr, TRUE);
    };
    ModalAnswerer answer(hwnd);
    Click(ids::kDownload);
    // Twelve blocks; at the first the bar reads 2 and each later block reads one more, up to 13 at
    // the twelfth.
    ASSERT_EQ(seen.size(), 12u);
    for (std::size_t n = 0; n < seen.size(); ++n) {
        EXPECT_EQ(seen[n].pos, static_cast<LRESULT>(n + 2)) << n;  // the file step, then a block
        EXPECT_FALSE(seen[n].unpainted) << n;
        EXPECT_TRUE(seen[n].waitCursor) << n;
    }
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_EQ(answer.shown[0].caption, "Result");
    EXPECT_NE(GetCursor(), wait);
    // Once the download and its message are over, the cursor is no longer the wait cursor and the
    // bar is back at 0.
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
}

// Runs `turn` in each turn of the window's pump. The pump dispatches the progress bar's timers
// (the bar glides on them), so a timer of the test's own on the bar runs in every turn; other
// message loops (a message box's) run it too.
class PumpTurns {
  public:
    // Sets s_current for the static callback; like ModalAnswerer, only one instance may exist at a
    // time.
    PumpTurns(HWND bar, std::function<void()> turn) : m_bar(bar), m_turn(std::move(turn)) {
        s_current = this;
        // A timer on the bar with a callback: any loop on this thread that dispatches messages
        // calls Tick, whether the window's own wait pump or a message box's loop.
        // USER_TIMER_MINIMUM asks for the shortest period the system allows.
        SetTimer(m_bar, kTimerId, USER_TIMER_MINIMUM, &PumpTurns::Tick);
    }
    ~PumpTurns() {
        KillTimer(m_bar, kTimerId);
        s_current = nullptr;
    }
    PumpTurns(const PumpTurns&) = delete;
    PumpTurns& operator=(const PumpTurns&) = delete;

  private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (s_current != nullptr) {
            s_current->m_turn();
        }
    }

    // An id of its own, so KillTimer removes only this timer and leaves any timer the bar keeps on
    // the same window running.
    static constexpr UINT_PTR kTimerId = 0x7E57;
    static inline PumpTurns* s_current = nullptr;
    HWND m_bar;
    std::function<void()> m_turn;
};

// The window on the real drivers, over a port of the test's own where nothing ever answers.
struct SilentPortCase {
    // Used for the case's test name.
    const char* name;
    int protocol;              // in the protocol list
    const char* profibusRate;  // nullptr: MODBUS at the dialog's 9600
};

// Runs the window on the real driver libraries over a port the base fixture provides, where no
// reply ever comes, so each call waits out its full timeout.
class SilentPortTest : public DialogOver<ports::testing::SilentWinePortTest>,
                       public ::testing::WithParamInterface<SilentPortCase> {
  protected:
    static constexpr int kPort = 79;

    // Port 79 goes to the base fixture; SetUp lists it as COM79 so the window opens that same
    // port.
    SilentPortTest() : DialogOver(kPort) {}
    void SetUp() override {
        // The base may skip the test or fail fatally, e.g. when it cannot set its port up; then
        // nothing below runs and view stays empty for TearDown.
        DialogOver::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Held in the fixture so the setting lasts for the whole test, with the case's rate or
        // nullptr for Modbus.
        rate.emplace("T6420_PROFIBUS_BAUD", GetParam().profibusRate);
        Make(*buses, TablePorts({"COM79"}));
        Choose(ids::kProtocol, GetParam().protocol);
        {
            ModalAnswerer opened(hwnd);
            Click(ids::kOpenCom);
            ASSERT_EQ(opened.shown.size(), 1u);
            // On failure the driver's trace is printed, which shows what the open did.
            ASSERT_EQ(opened.shown[0].text, "Open Serial port successful.") << m_trace.str();
        }
        SetWindowTextW(Item(ids::kLogoPath), Widen(T6420_SAMPLES_DIR "/t6420-logo.bmp").c_str());
    }
    void TearDown() override {
        // The port is closed through the window before it is destroyed, which the null check skips
        // when SetUp stopped early.
        if (view) {
            view->dialog().OnCloseCom();
        }
        DialogOver::TearDown();
    }

    // Declared after the base, so it is destroyed before the base's own members.
    std::optional<t6420::testing::ScopedEnv> rate;
    // The real driver libraries, not the fakes the other tests use.
    std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
};

// As the HART download is checked above: the window is spoilt in one turn and found painted in
// the next, here within one wait of a driver for its reply. Input given meanwhile still waits
// in the queue at the next turn.
TEST_P(SilentPortTest, WhileACallAwaitsItsReplyTheWindowPaintsAndTakesNoInput) {
    // Taken before the download, to show afterwards that the typed character never reached the
    // field.
    const std::string addressBefore = TextOf(Item(ids::kAddress));
    int turnsAwaiting = 0;
    // By the trace's length, which each request grows: the turns each wait saw, and the waits
    // in which a turn found the window painted since the turn before spoilt it.
    std::map<std::size_t, int> turnsByWait;
    std::set<std::size_t> waitsPainted;
    // npos means no turn has spoilt the window within the current wait.
    std::size_t spoiltAt = std::string::npos;
    std::optional<bool> inputWaits;
    // Each turn of the pump looks at the trace; AwaitingReply tells whether a request is out with
    // no answer yet, the only time the turn does anything.
    PumpTurns turns(Item(ids::kProgress), [&] {
        const std::string text = m_trace.str();
        // Between waits the mark is cleared, so the first turn of the next wait is not taken as
        // proof of painting.
        if (!t6420::testing::AwaitingReply(text)) {
            spoiltAt = std::string::npos;
            return;
        }
        // Each request lengthens the trace, so its length names the wait, and the map counts the
        // turns seen in each one.
        ++turnsByWait[text.size()];
        // The same wait as the turn that last spoilt the window, and nothing left to paint: the
        // window was repainted between the two turns.
        if (spoiltAt == text.size() && !GetUpdateRect(hwnd, nullptr, FALSE)) {
            waitsPainted.insert(text.size());
        }
        // The first awaiting turn posts a typed character to the address field and a click on
        // Close COM; later turns check they are still waiting.
        if (++turnsAwaiting == 1) {
            PostMessageW(Item(ids::kAddress), WM_CHAR, L'7', 1);
            PostMessageW(Item(ids::kCloseCom), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
            PostMessageW(Item(ids::kCloseCom), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        } else {
            MSG msg;
            // True only if both a key and a mouse message still wait; the address must also be
            // unchanged.
            const bool queued =
                PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE) &&
                PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE);
            // value_or(true) starts the result true; a single turn that finds the input gone, or
            // the text changed, makes it false for good.
            inputWaits =
                inputWaits.value_or(true) && queued && TextOf(Item(ids::kAddress)) == addressBefore;
        }
        // As a window dragged across would.
        InvalidateRect(hwnd, nullptr, TRUE);
        // Marks this wait as spoilt, so the next turn in the same wait can tell whether it was
        // painted.
        spoiltAt = text.size();
    });
    ModalAnswerer answer(hwnd);
    Click(ids::kDownload);

    // The silent port yields two boxes, the device connection message and then the download
    // failure.
    ASSERT_EQ(answer.shown.size(), 2u) << m_trace.str();
    EXPECT_EQ(answer.shown[0].text, kMsgDeviceConnection);
    EXPECT_EQ(answer.shown[1].text, kMsgDownloadFailure);
    const std::size_t requests = t6420::testing::RequestsSent(m_trace.str());
    ASSERT_GT(requests, 0u) << m_trace.str();
    // Every wait that saw two turns was painted between them. Wine's timers sometimes run
    // coarse, and a short wait (a PROFIBUS slot time) then sees one turn only.
    std::size_t waitsOfTwoTurns = 0;
    // A wait seen by two turns or more must have been painted between them; waits seen once are
    // not counted.
    for (const auto& [length, turnsSeen] : turnsByWait) {
        if (turnsSeen >= 2) {
            ++waitsOfTwoTurns;
            EXPECT_EQ(waitsPainted.count(length), 1u) << "the wait at " << length;
        }
    }
    EXPECT_GE(waitsOfTwoTurns, 1u) << turnsAwaiting << " turns\n" << m_trace.str();
    // At most one painted mark per request, since each wait is keyed by the trace length that
    // request produced.
    EXPECT_LE(waitsPainted.size(), requests);
    EXPECT_EQ(inputWaits, std::optional<bool>(true));
    // The click on Close COM closed nothing, during the command or after it.
    EXPECT_EQ(view->dialog().m_portOpen, 1);
}

// Esc, Return and a click given while the instrument keeps silent: each failure box opens with
// no input queued, stays open, and closes with the Return key pressed after it appeared.
TEST_P(SilentPortTest, KeysAndAClickGivenDuringTheDownloadAnswerNoneOfItsMessageBoxes) {
    // Counts the turns that posted input while a reply was awaited.
    int queued = 0;
    PumpTurns turns(Item(ids::kProgress), [&] {
        if (!t6420::testing::AwaitingReply(m_trace.str())) {
            return;
        }
        HWND focus = GetFocus();
        // Esc and Return to whatever control has the focus, then a full click on Download, on
        // every awaiting turn.
        PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(Item(ids::kDownload), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        PostMessageW(Item(ids::kDownload), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        ++queued;
    });
    // Each box is closed by posting Return, so a box whose Return or OK had already been consumed
    // by stale input would show here.
    ModalAnswerer answer(hwnd, {}, ModalAnswerer::Press::ReturnKey);
    Click(ids::kDownload);

    ASSERT_GT(queued, 0) << m_trace.str();
    ASSERT_EQ(answer.shown.size(), 2u) << m_trace.str();
    EXPECT_EQ(answer.shown[0].text, kMsgDeviceConnection);
    EXPECT_EQ(answer.shown[1].text, kMsgDownloadFailure);
    for (const Shown& box : answer.shown) {
        // No input waited when a box opened, and each box was still open when its loop got to the
        // answer, so none of the keys or clicks given earlier reached it.
        EXPECT_FALSE(box.inputQueuedAtOpen) << box.text;
        EXPECT_TRUE(box.openWhenAnswered) << box.text;
    }
    // After the command nothing given during it is left in the queue.
    EXPECT_FALSE(InputQueued());
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(view->dialog().m_portOpen, 1);
}

// A MODBUS case at the window's 9600, and a PROFIBUS case with the rate set through the fixture's
// environment setting.
INSTANTIATE_TEST_SUITE_P(
    Buses, SilentPortTest,
    // Wine sets a rate off its list as 38400 on a pseudo-terminal: PROFIBUS runs at 9600, whose
    // slot time (156 ms) gives each wait about ten turns of the pump even on a loaded machine.
    ::testing::Values(SilentPortCase{"Modbus", 0, nullptr}, SilentPortCase{"Profibus", 2, "9600"}),
    [](const ::testing::TestParamInfo<SilentPortCase>& param) {
        // The case's name becomes the test's name suffix, e.g. SilentPortTest.X/Modbus.
        return std::string(param.param.name);
    });

// Runs the window's messages until `done` holds or two seconds have passed.
template <typename Done>
bool PumpUntil(HWND dialog, Done done) {
    // The deadline is fixed once; done() is checked before each wait, so a condition that already
    // holds returns true at once.
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        // With no handles, this waits only for a new message on this thread, or until the
        // deadline.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now),
                                  QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // IsDialogMessageW gives keys to the dialog's navigation first, as the window's own
            // loop would; the rest is translated and dispatched as usual.
            if (!IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }
    return true;
}

// The sample logo file read with a sink that drops any message; the expectation fails if the load
// does not return 1.
DisplayImage SampleImage() {
    struct Quiet : IMessageSink {
        void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    } quiet;
    TransferMembers members;
    EXPECT_EQ(LoadLogoFile(T6420_SAMPLES_DIR "/t6420-logo.bmp", members, quiet), 1);
    return members.m_image;
}

// The preview as its window draws it, in a bitmap of our own: grey levels by display pixel.
class PreviewPixels {
  public:
    // Paints the preview through the window's own paint code into a 32-bit top-down DIB the size
    // of the preview's client area, then copies the bits out.
    explicit PreviewPixels(const MainDialog& view) : m_scale(view.PreviewScale()) {
        RECT r{};
        GetClientRect(view.PreviewWindow(), &r);
        m_width = r.right;
        const BITMAPINFO info = TopDownBitmapInfo(r.right, r.bottom);
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(dc, bitmap);
        view.PaintPreview(dc, r);
        // GDI may batch drawing, so it is flushed before the DIB's memory is read.
        GdiFlush();
        const auto* p = static_cast<const std::uint32_t*>(bits);
        // One 32-bit value per screen pixel, row after row from the top, width pixels a row.
        m_pixels.assign(p, p + static_cast<std::size_t>(r.right) * r.bottom);
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // Grey of screen pixel (px, py): the blue byte.
    int At(int px, int py) const {
        // The low byte of each 32-bit pixel, its blue, is taken as the grey.
        return static_cast<int>(m_pixels[static_cast<std::size_t>(py * m_width + px)] & 0xFFu);
    }
    // Display pixel (x, y), -1 for the frame: the middle of its square.
    int Display(int x, int y) const {
        // The middle of a display pixel's square, offset by one square for the frame; at scale 3,
        // display (0, 0) is screen pixel (4, 4), and (-1, -1) is the frame's square at (1, 1).
        return At((x + 1) * m_scale + m_scale / 2, (y + 1) * m_scale + m_scale / 2);
    }
    // How many screen pixels of a blank panel are neither panel nor frame grey: its text.
    int Inked() const {
        // Counts pixels whose blue byte is neither the frame's grey nor the blank panel's.
        return static_cast<int>(std::count_if(m_pixels.begin(), m_pixels.end(), [](auto v) {
            const auto g = v & 0xFFu;
            return g != kPreviewFrame && g != kPreviewBlankPanel;
        }));
    }

  private:
    int m_scale;
    int m_width = 0;
    std::vector<std::uint32_t> m_pixels;
};

bool Lit(const DisplayImage& image, int x, int y) {
    // The image is stored in bands of eight rows, one byte per column, lowest bit on top: (48, 24)
    // is bit 0 of byte 128 * 3 + 48 = 432.
    return ((image[static_cast<std::size_t>(128 * (y / 8) + x)] >> (y % 8)) & 1u) != 0;
}

// The preview starts blank, does not follow a typed path at once, and shows the file once the
// window's messages have run for a while.
TEST_F(MainDialogTest, PreviewShowsTheTypedLogoAfterAPause) {
    EXPECT_FALSE(view->Preview().image);
    EXPECT_EQ(PreviewPixels(*view).Display(5, 5), kPreviewBlankPanel) << "a blank panel at first";

    SetWindowTextW(Item(ids::kLogoPath), Widen(T6420_SAMPLES_DIR "/t6420-logo.bmp").c_str());
    EXPECT_FALSE(view->Preview().image) << "not before the pause";
    // Pumps the window's messages for up to two seconds; the preview appears only through them.
    ASSERT_TRUE(PumpUntil(hwnd, [&] { return view->Preview().image.has_value(); }));
    const DisplayImage expected = SampleImage();
    EXPECT_EQ(*view->Preview().image, expected);
    EXPECT_EQ(view->Preview().reason, "");

    const PreviewPixels pixels(*view);
    int lit = 0;
    // Every display pixel is compared with the image bit by bit, lit pixels against kPreviewPixel
    // and the rest against kPreviewPanel.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 128; ++x) {
            const int want = Lit(expected, x, y) ? kPreviewPixel : kPreviewPanel;
            ASSERT_EQ(pixels.Display(x, y), want) << x << "," << y;
            lit += Lit(expected, x, y) ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 0);
    // Screen pixel (0, 0) lies in the frame, as does the square one past the display's last pixel.
    EXPECT_EQ(pixels.At(0, 0), kPreviewFrame);
    EXPECT_EQ(pixels.Display(128, 48), kPreviewFrame);
}

// A path that fails the checks gives its reason on the panel and no message box, and a later
// Select fixes the preview at once.
TEST_F(MainDialogTest, PreviewOfABadFileShowsItsReasonWithoutAMessageBox) {
    const std::string picture = T6420_SAMPLES_DIR "/t6420-logo.bmp";
    std::vector<std::string> shown;
    {
        ModalAnswerer answer(hwnd);
        // Not a file at all: the check's message, as a download would show it in a box.
        SetWindowTextW(Item(ids::kLogoPath), Widen(std::string(T6420_SAMPLES_DIR)).c_str());
        ASSERT_TRUE(PumpUntil(hwnd, [&] { return !view->Preview().reason.empty(); }));
        for (const Shown& s : answer.shown) {
            shown.push_back(s.text);
        }
    }
    // The message after << is built only when the check fails, so front() is read only when the
    // list has something in it.
    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_FALSE(view->Preview().image);
    EXPECT_NE(view->Preview().reason.find("Error:"), std::string::npos) << view->Preview().reason;
    const PreviewPixels pixels(*view);
    EXPECT_EQ(pixels.Display(2, 2), kPreviewBlankPanel);
    // More than 50 pixels differ from the blank panel and the frame, which the written reason
    // produces.
    EXPECT_GT(pixels.Inked(), 50) << "the reason is written on the panel";

    // "Select" fills the field: the preview follows at once, with no pause to wait for.
    view->SetFileHook([&](const std::wstring&) { return std::optional(picture); });
    Click(ids::kSelect);
    ASSERT_TRUE(view->Preview().image);
    EXPECT_EQ(*view->Preview().image, SampleImage());
    EXPECT_EQ(view->Preview().reason, "");
}

// A request to close given during a HART download, as the system queues it.
struct CloseCase {
    // Used for the test's name.
    const char* name;
    std::function<void(HWND dialog)> give;
    bool closes;
};

class CloseDuringDownloadTest : public MainDialogTest,
                                public ::testing::WithParamInterface<CloseCase> {
  protected:
    // The stream set in the test body no longer exists by now; it is cleared before the window is
    // destroyed, so nothing written during teardown goes to it.
    void TearDown() override {
        trace::SetStream(nullptr);
        MainDialogTest::TearDown();
    }
};

TEST_P(CloseDuringDownloadTest, IsHonouredOnceTheDownloadAndItsMessageAreOver) {
    Choose(ids::kProtocol, 1);  // HART
    {
        ModalAnswerer opened(hwnd);
        Click(ids::kOpenCom);
    }
    SetWindowTextW(Item(ids::kLogoPath), Widen(T6420_SAMPLES_DIR "/t6420-logo.bmp").c_str());
    std::ostringstream trace;
    trace::SetStream(&trace);
    int blocks = 0;
    // The request is given during the third of the download's twelve blocks.
    device.duringBlock = [&] {
        if (++blocks == 3) {
            GetParam().give(hwnd);
        }
    };
    // While the final message box is up, the main window must still be visible: the close waits
    // until after the box.
    ModalAnswerer answer(hwnd, [&](HWND) { EXPECT_TRUE(IsWindowVisible(hwnd)); });
    Click(ids::kDownload);

    // All twelve blocks ran, so the request did not cut the download short.
    EXPECT_EQ(blocks, 12);  // the download ran to its end
    ASSERT_EQ(answer.shown.size(), 1u);
    EXPECT_EQ(answer.shown[0].text, kMsgDownloadDisplayOn);
    // The window is gone exactly in the cases whose request closes it.
    EXPECT_EQ(IsWindow(hwnd) == FALSE, GetParam().closes);
    EXPECT_EQ(trace.str().find("close requested during a command") != std::string::npos,
              GetParam().closes)
        << trace.str();
}

// A press and a release near the frame's top-right corner, in screen coordinates as non-client
// mouse messages take them, with the hit code given as wParam.
void PostClick(HWND dialog, UINT down, UINT up, WPARAM hit) {
    RECT frame{};
    GetWindowRect(dialog, &frame);
    const LPARAM at = MAKELPARAM(frame.right - 8, frame.top + 8);
    PostMessageW(dialog, down, hit, at);
    PostMessageW(dialog, up, hit, at);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CloseDuringDownloadTest,
    ::testing::Values(
        CloseCase{"CloseBox",
                  [](HWND d) { PostClick(d, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, HTCLOSE); }, true},
        CloseCase{"AltF4",
                  [](HWND d) {
                      // Bit 29 of lParam is the context code that marks Alt as held down for a
                      // system key message.
                      constexpr LPARAM kAltDown = LPARAM{1} << 29;
                      PostMessageW(d, WM_SYSKEYDOWN, VK_MENU, 1 | kAltDown);
                      PostMessageW(d, WM_SYSKEYDOWN, VK_F4, 1 | kAltDown);
                  },
                  true},
        CloseCase{"SystemMenu", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, true},
        CloseCase{"WmClose", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, true},
        // Esc is a key like any other while a command runs: dropped.
        CloseCase{"Escape", [](HWND) { PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 1); },
                  false}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.name); });

// Clicking Cancel destroys the window, and the view no longer reports one.
TEST_F(MainDialogTest, EscapeEndsTheDialog) {
    Click(IDCANCEL);
    EXPECT_EQ(view->Window(), nullptr);
    EXPECT_FALSE(IsWindow(hwnd));
}

// --- picture import -----------------------------------------------------------------------------

// A picture of `width` x `height`, one colour a pixel (blue, green, red, alpha).
struct TestPicture {
    // A default size of 256 by 96, twice 128 by 48, so fitting halves both sides.
    int width = 256;
    int height = 96;
    // Row after row; each value holds alpha, red, green and blue from its top byte down, so its
    // bytes in memory run blue, green, red, alpha.
    std::vector<std::uint32_t> argb;
};

// What lies around the block of BlockPicture.
enum class Around {
    // Opaque white around an opaque black block.
    White,           // a black block on white
    TransparentRim,  // the same, with everything outside rows 8..87 transparent
    Transparency,    // a white block on transparency
};

// The block's columns 32..159 and rows 16..79, that is the logo's 16..79 and 8..39 once fitted.
TestPicture BlockPicture(Around around) {
    // Fills the picture with the surrounding colour, then paints the block and, for a transparent
    // rim, clears the rows outside 8 to 87.
    TestPicture p;
    // Transparency gets a white block on a fully transparent ground; the other cases get black on
    // white.
    const std::uint32_t block = around == Around::Transparency ? 0xFFFFFFFFu : 0xFF000000u;
    const std::uint32_t rest = around == Around::Transparency ? 0x00000000u : 0xFFFFFFFFu;
    p.argb.assign(static_cast<std::size_t>(p.width * p.height), rest);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            std::uint32_t& c = p.argb[static_cast<std::size_t>(y * p.width + x)];
            if (x >= 32 && x < 160 && y >= 16 && y < 80) {
                c = block;
            }
            // The cleared rows, 0 to 7 and 88 to 95, do not meet the block's rows, so the block is
            // kept whole.
            if (around == Around::TransparentRim && (y < 8 || y >= 88)) {
                c = 0x00000000u;
            }
        }
    }
    return p;
}

// Writes `picture` with WIC's own encoder for `container`, `frames` times over (a GIF's
// animation). A GIF takes a two-colour palette, a JPEG and a BMP 24 bits, the rest 32.
void WritePicture(const std::string& path, const GUID& container, const TestPicture& picture,
                  int frames = 1) {
    // Each call starts and ends its own COM apartment, so calls can follow one another in one
    // test.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_PPV_ARGS(&factory))));
    ASSERT_TRUE(SUCCEEDED(factory->CreateStream(&stream)));
    ASSERT_TRUE(SUCCEEDED(stream->InitializeFromFilename(Widen(path).c_str(), GENERIC_WRITE)));
    ASSERT_TRUE(SUCCEEDED(factory->CreateEncoder(container, nullptr, &encoder)));
    ASSERT_TRUE(SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)));
    // A GIF is written as indices into the two-colour palette set below.
    const bool gif = IsEqualGUID(container, GUID_ContainerFormatGif);
    // JPEG has no alpha; a BMP of 24 bits is no logo file, but a picture to convert.
    const bool jpeg = IsEqualGUID(container, GUID_ContainerFormatJpeg) ||
                      IsEqualGUID(container, GUID_ContainerFormatBmp);
    for (int f = 0; f < frames; ++f) {
        IWICBitmapFrameEncode* frame = nullptr;
        ASSERT_TRUE(SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)));
        ASSERT_TRUE(SUCCEEDED(frame->Initialize(nullptr)));
        ASSERT_TRUE(SUCCEEDED(
            frame->SetSize(static_cast<UINT>(picture.width), static_cast<UINT>(picture.height))));
        // The encoder may replace the requested format with one it supports; the assert below
        // demands that it kept this one, since the rows are packed for it.
        WICPixelFormatGUID format = gif    ? GUID_WICPixelFormat8bppIndexed
                                    : jpeg ? GUID_WICPixelFormat24bppBGR
                                           : GUID_WICPixelFormat32bppBGRA;
        ASSERT_TRUE(SUCCEEDED(frame->SetPixelFormat(&format)));
        // Bytes per pixel in the rows built below: 1 for an index, 3 for BGR, 4 for BGRA.
        const int bytes = gif ? 1 : jpeg ? 3 : 4;
        ASSERT_TRUE(IsEqualGUID(format, gif    ? GUID_WICPixelFormat8bppIndexed
                                        : jpeg ? GUID_WICPixelFormat24bppBGR
                                               : GUID_WICPixelFormat32bppBGRA));
        IWICPalette* palette = nullptr;
        if (gif) {
            // Index 0 is opaque black and index 1 opaque white.
            WICColor colours[2] = {0xFF000000u, 0xFFFFFFFFu};
            ASSERT_TRUE(SUCCEEDED(factory->CreatePalette(&palette)));
            ASSERT_TRUE(SUCCEEDED(palette->InitializeCustom(colours, 2)));
            ASSERT_TRUE(SUCCEEDED(frame->SetPalette(palette)));
        }
        // Rows are padded to a multiple of four bytes: a width of 10 at 3 bytes needs 30 and gets
        // 32.
        const UINT stride = static_cast<UINT>(picture.width * bytes + 3) & ~3u;
        std::vector<BYTE> rows(static_cast<std::size_t>(stride) * picture.height);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const std::uint32_t c =
                    picture.argb[static_cast<std::size_t>(y * picture.width + x)];
                BYTE* p = &rows[static_cast<std::size_t>(y) * stride +
                                static_cast<std::size_t>(x * bytes)];
                if (gif) {
                    *p = (c & 0xFFu) >= 128 ? 1 : 0;
                } else {
                    // The first bytes of the value in memory: blue, green, red and, for 32 bits,
                    // alpha.
                    std::memcpy(p, &c, static_cast<std::size_t>(bytes));
                }
            }
        }
        ASSERT_TRUE(SUCCEEDED(frame->WritePixels(static_cast<UINT>(picture.height), stride,
                                                 static_cast<UINT>(rows.size()), rows.data())));
        ASSERT_TRUE(SUCCEEDED(frame->Commit()));
        frame->Release();
        if (palette != nullptr) {
            palette->Release();
        }
    }
    ASSERT_TRUE(SUCCEEDED(encoder->Commit()));
    encoder->Release();
    stream->Release();
    factory->Release();
    CoUninitialize();
}

// A folder of the test's own under the temporary folder, emptied and removed afterwards.
class ScratchFolder {
  public:
    // Named by process id, so tests run at once in separate processes get separate folders.
    ScratchFolder() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_path = Narrow(temp) + "t6420-pictures-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryW(Widen(m_path).c_str(), nullptr);
    }
    // Deletes every file found in the folder, then the folder itself; subfolders are not entered.
    ~ScratchFolder() {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(Widen(m_path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((Widen(m_path + "\\") + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(Widen(m_path).c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string In(const std::string& name) const { return m_path + "\\" + name; }

  private:
    std::string m_path;
};

// "Select" with `picture` chosen in `dialog`'s window; the conversion dialog, if it opens, is
// looked at by `inspect` and answered with "Save as". What was shown, message boxes included.
template <typename Fixture>
std::vector<Shown> SelectPicture(Fixture& f, const std::string& picture,
                                 std::function<void(HWND)> inspect) {
    // The file hook answers with the picture, and the answerer is set up before the click, so
    // every box opened by Select, the conversion dialog included, is recorded.
    f.view->SetFileHook([picture](const std::wstring&) { return std::optional(picture); });
    ModalAnswerer answer(f.hwnd, std::move(inspect));
    f.Click(ids::kSelect);
    return answer.shown;
}

// The members SelectPicture uses are made public, since that function is a free template and not
// part of the fixture.
class PictureImportTest : public MainDialogTest {
  public:
    using MainDialogTest::Click;
    using MainDialogTest::hwnd;
    using MainDialogTest::view;

  protected:
    std::string In(const std::string& name) const { return folder.In(name); }
    std::vector<Shown> Select(const std::string& picture, std::function<void(HWND)> inspect) {
        return SelectPicture(*this, picture, std::move(inspect));
    }
    ScratchFolder folder;
};

struct PictureCase {
    const char* name;
    const char* file;
    GUID container;
    int frames;
    Around around;
    std::vector<std::string> notices;
};

class PictureFormatTest : public PictureImportTest,
                          public ::testing::WithParamInterface<PictureCase> {};

// The picture goes through the conversion dialog and "Save as" to a logo file that passes the
// logo file checks and shows what the dialog's preview showed.
TEST_P(PictureFormatTest, ConvertsThroughTheDialogToALogoThatPassesTheChecks) {
    // Writes the picture in the case's format, converts it through the window and reads back the
    // saved logo.
    const PictureCase& c = GetParam();
    const std::string picture = In(c.file);
    WritePicture(picture, c.container, BlockPicture(c.around), c.frames);
    std::string proposed;
    view->SetSaveHook([&](const std::string& p) {
        proposed = p;
        // A name with no extension; the window adds .bmp, as the check of saved below expects.
        return std::optional(In("logo"));  // no extension typed
    });
    std::optional<DisplayImage> shownImage;
    std::string notices;
    bool litBoxVisible = false;
    const auto shown = Select(picture, [&](HWND box) {
        // The dialog object behind the box, through which its preview and notices are read.
        ConvertDialog* dialog = ConvertDialog::FromWindow(box);
        ASSERT_NE(dialog, nullptr) << TextOf(box);
        shownImage = dialog->Preview().image;
        notices = TextOf(GetDlgItem(box, IDC_CONVERT_NOTICES));
        // Its own style: the dialog itself may not be shown yet when it is first looked at.
        litBoxVisible = (GetWindowLongW(GetDlgItem(box, IDC_CONVERT_TRANSPARENT_LIT), GWL_STYLE) &
                         WS_VISIBLE) != 0;
    });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Convert to a 128 x 48 logo");
    // Everything before the last dot; the proposal replaces the extension with -128x48.bmp.
    const std::string stem = picture.substr(0, picture.rfind('.'));
    EXPECT_EQ(proposed, stem + "-128x48.bmp");
    std::string wantNotices;
    for (const std::string& line : c.notices) {
        // Notice lines are joined with CR LF, as a multi-line edit control shows them.
        wantNotices += (wantNotices.empty() ? "" : "\r\n") + line;
    }
    EXPECT_EQ(notices, wantNotices);
    // The lit box's visibility is read from its style, and it shows only for pictures with
    // transparent parts.
    EXPECT_EQ(litBoxVisible, c.around != Around::White);

    const std::string saved = In("logo.bmp");
    EXPECT_EQ(TextOf(Item(ids::kLogoPath)), saved);
    struct Quiet : IMessageSink {
        void ShowMessage(const std::string& text, const std::string&, MessageIcon) override {
            ADD_FAILURE() << text;
        }
    } quiet;
    TransferMembers members;
    ASSERT_EQ(LoadLogoFile(saved, members, quiet), 1);
    ASSERT_TRUE(shownImage);
    EXPECT_EQ(members.m_image, *shownImage);
    ASSERT_TRUE(view->Preview().image);
    EXPECT_EQ(*view->Preview().image, *shownImage);
    // The block is lit, the white around it is not, whatever the format did to the edges.
    EXPECT_TRUE(Lit(members.m_image, 48, 24));
    EXPECT_FALSE(Lit(members.m_image, 100, 24));
    EXPECT_FALSE(Lit(members.m_image, 48, 44));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PictureFormatTest,
    ::testing::Values(
        PictureCase{"Png",
                    "block.png",
                    GUID_ContainerFormatPng,
                    1,
                    Around::TransparentRim,
                    {"Transparent parts count as background (unlit)."}},
        // White on white once flattened: its tones are swapped, so that the block shows lit.
        PictureCase{"PngLightOnTransparency",
                    "light.png",
                    GUID_ContainerFormatPng,
                    1,
                    Around::Transparency,
                    {"Transparent parts count as background (unlit).",
                     "The picture is light on transparency: its light parts are lit."}},
        PictureCase{"Jpeg", "block.jpg", GUID_ContainerFormatJpeg, 1, Around::White, {}},
        PictureCase{"Tiff", "block.tif", GUID_ContainerFormatTiff, 1, Around::White, {}},
        PictureCase{"Bmp24", "block.bmp", GUID_ContainerFormatBmp, 1, Around::White, {}},
        PictureCase{"AnimatedGif",
                    "block.gif",
                    GUID_ContainerFormatGif,
                    2,
                    Around::White,
                    {"An animation of 2 frames: only the first frame is used."}}),
    [](const ::testing::TestParamInfo<PictureCase>& param) { return param.param.name; });

// A picture larger than the reading bound is read scaled by the decoder, and says so with its
// true size.
TEST_F(PictureImportTest, LargePictureIsReadScaledAndSaysItsSize) {
    // Wider than the reading bound; the notice expects 4096 by 102, which is 110 * 4096 / 4400 =
    // 102.4, truncated.
    TestPicture wide;
    wide.width = 4400;
    wide.height = 110;
    wide.argb.assign(static_cast<std::size_t>(wide.width * wide.height), 0xFF000000u);
    const std::string picture = In("wide.png");
    WritePicture(picture, GUID_ContainerFormatPng, wide);
    // Refuses any save, though the inspection below cancels the dialog first.
    view->SetSaveHook([](const std::string&) { return std::optional<std::string>(); });
    std::string notices;
    std::string name;
    Select(picture, [&](HWND box) {
        notices = TextOf(GetDlgItem(box, IDC_CONVERT_NOTICES));
        name = TextOf(GetDlgItem(box, IDC_CONVERT_NAME));
        // Posted before the answerer posts its own OK, so the dialog sees Cancel first.
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(notices, "The picture is 4400 x 110 pixels; it was scaled to 4096 x 102 to be read.");
    EXPECT_EQ(name, "wide.png (4400 x 110)");
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    // Reads the whole file; a missing file gives no bytes.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// An EXIF block that says how the picture is to be seen: orientation tag 274, little-endian.
std::vector<std::uint8_t> ExifOrientation(std::uint8_t tag) {
    return {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,    'I',  'I',
            0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00,
            0x01, 0x00, 0x00, 0x00, tag,  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

struct OrientationCase {
    std::uint8_t tag;
    int width;
    bool darkFirst;  // the first half (left, or top when turned) is the dark one
};

class PictureOrientationTest : public PictureImportTest,
                               public ::testing::WithParamInterface<OrientationCase> {};

// A photo stored on its side is read turned, as its tag says and as the Linux window reads it:
// a picture dark on the left, tagged a quarter clockwise, is dark at the top.
TEST_P(PictureOrientationTest, JpegIsReadAsItsOrientationTagSays) {
    // A picture 40 wide and 20 high, its left half black and its right half white.
    const OrientationCase& c = GetParam();
    TestPicture halves;
    halves.width = 40;
    halves.height = 20;
    for (int y = 0; y < halves.height; ++y) {
        for (int x = 0; x < halves.width; ++x) {
            halves.argb.push_back(x < 20 ? 0xFF000000u : 0xFFFFFFFFu);
        }
    }
    const std::string plain = In("plain.jpg");
    WritePicture(plain, GUID_ContainerFormatJpeg, halves);
    std::vector<std::uint8_t> bytes = ReadFileBytes(plain);
    ASSERT_GT(bytes.size(), 2u);
    const std::vector<std::uint8_t> exif = ExifOrientation(c.tag);
    // The block goes in after the first two bytes, the JPEG's start of image marker.
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());  // after the start of image
    const std::string tagged = In("tagged.jpg");
    WriteFileBytes(tagged, bytes);

    const PictureRead read = ReadPicture(tagged);
    ASSERT_TRUE(read.picture.has_value());
    const GreyImage& grey = read.picture->grey;
    // 20 by 40 or 40 by 20: the pixel count stays 800 whichever way the picture is turned.
    ASSERT_EQ(grey.width, c.width);
    ASSERT_EQ(grey.height, 800 / c.width);
    EXPECT_EQ(read.picture->storedWidth, c.width);
    const bool turned = c.width == 20;
    // Sample points well inside each half: unturned, left at (5, 10) and right at (34, 10);
    // turned, top at (10, 5) and bottom at (10, 34).
    const std::uint8_t first = turned ? grey.at(10, 5) : grey.at(5, 10);
    const std::uint8_t second = turned ? grey.at(10, 34) : grey.at(34, 10);
    // A grey below 64 counts as dark.
    EXPECT_EQ(first < 64, c.darkFirst) << int{first};
    EXPECT_EQ(second < 64, !c.darkFirst) << int{second};
}

INSTANTIATE_TEST_SUITE_P(Tags, PictureOrientationTest,
                         ::testing::Values(OrientationCase{1, 40, true},
                                           OrientationCase{3, 40, false},
                                           OrientationCase{6, 20, true},
                                           OrientationCase{8, 20, false}),
                         [](const ::testing::TestParamInfo<OrientationCase>& param) {
                             return "Tag" + std::to_string(param.param.tag);
                         });

// The picture is read on a worker thread, and the window paints meanwhile.
TEST_F(PictureImportTest, WindowPaintsWhileThePictureIsRead) {
    // The reader runs on another thread while this thread runs the given pump, which dispatches
    // only paint messages; the flag shows the window was repainted while the reader waited.
    bool paintedMeanwhile = false;
    const PictureRead read = ReadPictureAside(
        "photo.png",
        [] {
            MSG msg;
            // Removes and dispatches only WM_PAINT, so the window paints but no other input is
            // handled meanwhile.
            while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
        },
        [&](const std::string& path) {
            // The reader must not run on the window's thread, or nothing could paint while it
            // spins.
            EXPECT_NE(GetCurrentThreadId(), GetWindowThreadProcessId(hwnd, nullptr));
            InvalidateRect(hwnd, nullptr, TRUE);
            // The reader spins up to five seconds for the window's update region to empty.
            const ULONGLONG deadline = GetTickCount64() + 5000;
            while (!paintedMeanwhile && GetTickCount64() < deadline) {
                paintedMeanwhile = GetUpdateRect(hwnd, nullptr, FALSE) == FALSE;
            }
            PictureRead r;
            // A fault chosen by the path, so the check below shows that ReadPictureAside returns
            // the reader's own result.
            r.fault = path == "photo.png" ? PictureFault::Truncated : PictureFault::Unreadable;
            return r;
        });
    EXPECT_TRUE(paintedMeanwhile);
    EXPECT_EQ(read.fault, PictureFault::Truncated) << "the reader's result, for the path given";
}

// A damaged picture gets its reason in a box and changes nothing; a file that is no picture at
// all goes to the logo file checks, as before.
TEST_F(PictureImportTest, DamagedPictureIsRefusedWithItsReason) {
    // A JPEG cut at half its length, and a file with a PNG signature followed by text.
    const std::string jpeg = In("photo.jpg");
    WritePicture(jpeg, GUID_ContainerFormatJpeg, BlockPicture(Around::White));
    HANDLE file = CreateFileW(Widen(jpeg).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The file is truncated to half its length.
    SetFilePointer(file, static_cast<LONG>(GetFileSize(file, nullptr) / 2), nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    CloseHandle(file);
    const std::string png = In("broken.png");
    file = CreateFileW(Widen(png).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    // Eight bytes of signature and the ten bytes of text after it.
    WriteFile(file, "\x89PNG\r\n\x1a\nnot really", 18, &written, nullptr);
    CloseHandle(file);

    // A damaged picture must never reach the conversion dialog, so any call to this hook fails the
    // test.
    view->SetSaveHook([](const std::string&) -> std::optional<std::string> {
        ADD_FAILURE() << "no conversion dialog for a damaged picture";
        return std::nullopt;
    });
    SetWindowTextW(Item(ids::kLogoPath), L"before");
    struct Case {
        std::string path;
        PictureFault fault;
        std::string name;
    };
    // Each damaged picture gives one error box with its fault's text, and the path field keeps
    // "before".
    for (const Case& c : {Case{jpeg, PictureFault::Truncated, "photo.jpg"},
                          Case{png, PictureFault::Unreadable, "broken.png"}}) {
        const auto shown = Select(c.path, {});
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].text, PictureFaultText(c.fault, c.name));
        EXPECT_EQ(shown[0].caption, "Error");
        EXPECT_EQ(TextOf(Item(ids::kLogoPath)), "before");
    }
}

// The slider, Otsu's choice and dithering steer the conversion the dialog shows and saves.
TEST_F(PictureImportTest, SliderTakesOverFromOtsuAndDitheringSetsItAside) {
    const std::string picture = In("block.png");
    WritePicture(picture, GUID_ContainerFormatPng, BlockPicture(Around::White));
    view->SetSaveHook([](const std::string&) { return std::optional<std::string>(); });
    ConvertOptions chosen;
    std::uint8_t dragged = 0;
    bool sliderEnabledDithering = true;
    // The slider takes over from the automatic level, and dithering then disables the slider while
    // keeping its level in the options.
    Select(picture, [&](HWND box) {
        ConvertDialog* dialog = ConvertDialog::FromWindow(box);
        ASSERT_NE(dialog, nullptr);
        // No threshold in the options means the automatic choice, Otsu's.
        EXPECT_FALSE(dialog->Options().threshold) << "Otsu's at first";
        EXPECT_EQ(TextOf(GetDlgItem(box, IDC_CONVERT_LEVEL_TEXT)),
                  std::to_string(dialog->Conversion().threshold));
        HWND level = GetDlgItem(box, IDC_CONVERT_LEVEL);
        // TBM_SETPOS moves the thumb without notifying, so the WM_HSCROLL the trackbar would send
        // is sent after it.
        SendMessageW(level, TBM_SETPOS, TRUE, 10);
        SendMessageW(box, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 10),
                     reinterpret_cast<LPARAM>(level));
        // Moving the slider clears the automatic choice.
        EXPECT_EQ(IsDlgButtonChecked(box, IDC_CONVERT_AUTOMATIC), BST_UNCHECKED);
        dragged = dialog->Conversion().threshold;
        // A click on the dithering control, through BM_CLICK as the user's click would give it.
        SendMessageW(GetDlgItem(box, IDC_CONVERT_DITHER), BM_CLICK, 0, 0);
        sliderEnabledDithering = IsWindowEnabled(level) != FALSE;
        chosen = dialog->Options();
        PostMessageW(box, WM_COMMAND, IDCANCEL, 0);  // before the answerer's "Save as"
    });
    EXPECT_EQ(dragged, 10);
    EXPECT_FALSE(sliderEnabledDithering);
    EXPECT_EQ(chosen.tone, ToneMode::Dither);
    EXPECT_EQ(chosen.threshold, std::optional<std::uint8_t>(10));
}

// Run by the Linux end-to-end test (tests/windows_e2e), which puts the simulated instrument on
// MODBUS behind T6420_TEST_COM and compares the image it then holds with the preview that this
// test writes to T6420_TEST_PREVIEW: a picture converted in the window and downloaded by it.
class PictureToInstrumentTest : public DialogOver<::testing::Test> {
  public:
    using DialogOver::Click;
    using DialogOver::hwnd;
    using DialogOver::view;

  protected:
    ScratchFolder folder;
    // The real driver libraries, to reach the instrument behind the given port.
    std::unique_ptr<bus::BusSet> buses = bus::BusSet::OfDriverLibraries();
};

TEST_F(PictureToInstrumentTest, DownloadsTheConvertedPictureAsItsPreviewShows) {
    // Both variables must be set, or the test is skipped.
    const char* com = std::getenv("T6420_TEST_COM");
    const char* previewFile = std::getenv("T6420_TEST_PREVIEW");
    if (com == nullptr || previewFile == nullptr) {
        GTEST_SKIP() << "run by the Linux end-to-end test, with the instrument behind a COM port";
    }
    // The one port named by T6420_TEST_COM is the only entry in the window's list.
    Make(*buses, TablePorts({com}));
    Choose(ids::kProtocol, 0);  // MODBUS
    {
        ModalAnswerer opened(hwnd);
        Click(ids::kOpenCom);
        ASSERT_EQ(opened.shown.size(), 1u);
        ASSERT_EQ(opened.shown[0].text, "Open Serial port successful.");
    }
    const std::string picture = folder.In("block.png");
    WritePicture(picture, GUID_ContainerFormatPng, BlockPicture(Around::TransparentRim));
    // The proposal is taken as it is, so the logo lands beside the picture as block-128x48.bmp.
    view->SetSaveHook([&](const std::string& proposed) { return std::optional(proposed); });
    std::optional<DisplayImage> previewed;
    SelectPicture(*this, picture,
                  [&](HWND box) { previewed = ConvertDialog::FromWindow(box)->Preview().image; });
    ASSERT_TRUE(previewed);
    ASSERT_EQ(TextOf(Item(ids::kLogoPath)), folder.In("block-128x48.bmp"));
    {
        ModalAnswerer downloaded(hwnd);
        // IDOK is the Download button's id, so this runs the download.
        Click(IDOK);
        ASSERT_EQ(downloaded.shown.size(), 1u);
        EXPECT_EQ(downloaded.shown[0].text, kMsgDownloadDisplayOn);
    }
    // The port is closed before the preview is written, so the instrument's side has been
    // released.
    view->dialog().OnCloseCom();
    HANDLE out = CreateFileW(Widen(previewFile).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << previewFile;
    DWORD written = 0;
    // The image the conversion dialog previewed, written byte for byte for the Linux side to
    // compare.
    EXPECT_TRUE(WriteFile(out, previewed->data(), static_cast<DWORD>(previewed->size()), &written,
                          nullptr));
    EXPECT_EQ(written, previewed->size());
    CloseHandle(out);
}

// The proposal replaces only the file name's own extension; a dot in a folder name, as in
// "pics.d", is left alone.
TEST(ConvertPaths, ProposeTheLogoBesideThePictureAndAddTheExtension) {
    const std::pair<const char*, const char*> proposed[] = {
        {"C:\\pics\\logo.png", "C:\\pics\\logo-128x48.bmp"},
        {"C:\\pics.d\\photo", "C:\\pics.d\\photo-128x48.bmp"},
        {"C:\\pics\\a.b.jpeg", "C:\\pics\\a.b-128x48.bmp"},
    };
    for (const auto& [picture, logo] : proposed) {
        EXPECT_EQ(ProposedLogoPath(picture), logo);
    }
    // .bmp is added unless the name already ends in it, in any case.
    const std::pair<const char*, const char*> saved[] = {
        {"C:\\out\\logo", "C:\\out\\logo.bmp"},
        {"C:\\out.d\\logo", "C:\\out.d\\logo.bmp"},
        {"C:\\out\\logo.bmp", "C:\\out\\logo.bmp"},
        {"C:\\out\\logo.BMP", "C:\\out\\logo.BMP"},
    };
    for (const auto& [typed, path] : saved) {
        EXPECT_EQ(WithBmpExtension(typed), path);
    }
}

// --- the program's own file ---------------------------------------------------------------------

class ProgramResources : public ::testing::Test {
  protected:
    // Loaded as a data file and image resource, so its resources can be read without running any
    // of its code.
    void SetUp() override {
        module = LoadLibraryExW(Widen(T6420_PROGRAM).c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << T6420_PROGRAM;
    }
    void TearDown() override { FreeLibrary(module); }
    // The resource's bytes as they are, or "" when it is missing.
    std::string Resource(LPCWSTR type, LPCWSTR name) {
        HRSRC found = FindResourceW(module, name, type);
        if (found == nullptr) {
            return {};
        }
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
        return std::string(data, SizeofResource(module, found));
    }
    HMODULE module = nullptr;
};

// Reads template 102 from the program file itself and checks its header and every item.
TEST_F(ProgramResources, MainTemplateIsTheToolsDialog) {
    const DialogTemplate t = ParseTemplate(module, IDD_MAIN);
    EXPECT_EQ(t.caption, "T6420_Logo_Tool ( V1.8 )");
    EXPECT_EQ(t.w, 331);
    EXPECT_EQ(t.h, 173);
    EXPECT_EQ(t.font, "MS Shell Dlg");
    EXPECT_EQ(t.pointSize, 9);
    const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    EXPECT_EQ(t.style & frame, frame);
    EXPECT_EQ(t.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
    EXPECT_EQ(t.exStyle & WS_EX_APPWINDOW, static_cast<DWORD>(WS_EX_APPWINDOW));
    ExpectItems(t, kMainTemplate, std::size(kMainTemplate));
    ASSERT_EQ(t.items.size(), std::size(kMainTemplate));
    // Item 4 is the address edit, 1002, which must also carry a static edge.
    EXPECT_EQ(t.items[4].exStyle & WS_EX_STATICEDGE, static_cast<DWORD>(WS_EX_STATICEDGE));
}

TEST_F(ProgramResources, AboutTemplateShowsTheIconNameAndButton) {
    const DialogTemplate t = ParseTemplate(module, IDD_ABOUTBOX);
    EXPECT_EQ(t.caption, "关于 T6420L_Config");
    EXPECT_EQ(t.w, 170);
    EXPECT_EQ(t.h, 62);
    EXPECT_EQ(t.font, "MS Shell Dlg");
    EXPECT_EQ(t.pointSize, 9);
    const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    EXPECT_EQ(t.style & frame, frame);
    EXPECT_EQ(t.exStyle & WS_EX_APPWINDOW, 0u);
    ExpectItems(t, kAboutTemplate, std::size(kAboutTemplate));
    ASSERT_FALSE(t.items.empty());
    // The icon label's title is the main frame's icon resource number.
    EXPECT_EQ(t.items[0].titleOrdinal, IDR_MAINFRAME);
}

TEST_F(ProgramResources, VersionIsTheProjectsFileVersion) {
    const std::wstring path = Widen(T6420_PROGRAM);
    std::vector<char> info(GetFileVersionInfoSizeW(path.c_str(), nullptr));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000008u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000007u);
    const std::pair<const wchar_t*, const char*> kStrings[] = {
        {L"FileVersion", "1.0.0.8"},
        {L"ProductVersion", "1.0.0.7"},
        {L"FileDescription", "T6420L_Config"},
        {L"OriginalFilename", "T6420L_Config.exe"},
    };
    for (const auto& [key, want] : kStrings) {
        wchar_t* value = nullptr;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + key;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &size))
            << Narrow(key);
        EXPECT_EQ(Narrow(value), want);
    }
}

// Each piece must appear somewhere in the manifest text; their order and the rest of the XML are
// not checked.
TEST_F(ProgramResources, ManifestAsksForInvokerLevelDpiAwarenessAndCommonControls6) {
    const std::string manifest = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    for (const char* needle :
         {"level=\"asInvoker\"", "uiAccess=\"false\"", "<dpiAware", ">true</dpiAware>",
          "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\""}) {
        EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
    }
}

TEST_F(ProgramResources, DialogsAndStringsAreChineseSimplified) {
    // The dialogs and the string block must exist in this language exactly, not as a fallback.
    const WORD zhCN = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
    EXPECT_NE(FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN), zhCN), nullptr);
    EXPECT_NE(FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(IDD_ABOUTBOX), zhCN), nullptr);
    // Strings live in blocks of 16.
    EXPECT_NE(FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(IDS_ABOUTBOX / 16 + 1), zhCN),
              nullptr);
    EXPECT_EQ(LoadResourceString(module, IDS_ABOUTBOX), "关于 T6420L_Config(&A)...");
    EXPECT_EQ(LoadResourceString(module, IDS_PARSE_BYTE), kParseByte);
    // An id with no string gives "".
    EXPECT_EQ(LoadResourceString(module, 4242), "");
}

TEST_F(ProgramResources, IconHoldsEverySizeAtEveryDepth) {
#pragma pack(push, 2)
    // Packed to two bytes so an entry is 14 bytes long, as entries lie in the group resource; the
    // group starts with a six-byte header whose last WORD is the count.
    struct GroupEntry {
        BYTE width, height, colours, reserved;
        WORD planes, bitCount;
        DWORD bytes;
        WORD id;
    };
#pragma pack(pop)
    const std::string group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_GE(group.size(), 6u);
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
    std::set<std::pair<int, int>> held;
    for (WORD i = 0; i < count; ++i) {
        GroupEntry e{};
        std::memcpy(&e, group.data() + 6 + i * sizeof(GroupEntry), sizeof e);
        // A width byte of 0 means 256.
        const int size = e.width == 0 ? 256 : e.width;
        held.insert({size, e.bitCount});
        // Each image makes an icon of its size.
        const std::string image = Resource(RT_ICON, MAKEINTRESOURCEW(e.id));
        HICON icon = CreateIconFromResourceEx(
            reinterpret_cast<BYTE*>(const_cast<char*>(image.data())),
            static_cast<DWORD>(image.size()), TRUE, 0x00030000, size, size, 0);
        EXPECT_NE(icon, nullptr) << size << "/" << e.bitCount;
        if (icon != nullptr) {
            ICONINFO info{};
            GetIconInfo(icon, &info);
            BITMAP bm{};
            // The colour bitmap's width, or the mask's for an icon that has no colour bitmap.
            GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            EXPECT_EQ(bm.bmWidth, size);
            // GetIconInfo hands out copies of both bitmaps, so each is deleted along with the
            // icon.
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            DestroyIcon(icon);
        }
    }
    // 256 at 32 bits, and 16, 24, 32 and 48 each at 4, 8 and 32 bits: thirteen images, no more and
    // no fewer.
    std::set<std::pair<int, int>> want = {{256, 32}};
    for (int size : {16, 24, 32, 48}) {
        for (int bits : {4, 8, 32}) {
            want.insert({size, bits});
        }
    }
    EXPECT_EQ(held, want);
}

}  // namespace
}  // namespace t6420::win32
