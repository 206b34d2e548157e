// Whole labels: every label, group box caption, check box's and radio button's text of templates
// 102, 100 and 103 fits its control when
// measured with the font the control draws with. Run with the template's font as this system maps
// "MS Shell Dlg", and with the faces a Chinese and an English Windows use for it; and in the main
// window itself, over its own code.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/win32/main_dialog_win32.h"
#include "app/win32/resource_win32.h"
#include "core/text_win32.h"
#include "support/fake_buses.h"

namespace t6420::win32 {
namespace {

// What the system would draw of one label or caption, against the room its control gives it.
struct Fit {
    std::string text;
    std::string face;  // the face the font came out as
    SIZE needed{};
    SIZE room{};
};

std::wstring WideTextOf(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), text.size())));
    return text;
}

bool IsClass(HWND hwnd, const wchar_t* name) {
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    return CompareStringOrdinal(cls, -1, name, -1, TRUE) == CSTR_EQUAL;
}

// The labels (text statics), group boxes, check boxes and radio buttons of a dialog, each
// measured on one line with its own font. A group box draws its caption in from the frame's ends
// (Wine: 7 pixels each side); six dialog units a side are allowed for that. A check box or radio
// button draws its text after its mark: twelve dialog units are allowed for the mark and the gap.
std::vector<Fit> MeasureLabels(HWND dialog) {
    RECT indent{0, 0, 6, 0};
    MapDialogRect(dialog, &indent);
    RECT mark{0, 0, 12, 0};
    MapDialogRect(dialog, &mark);
    std::vector<Fit> fits;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        const LONG type = style & SS_TYPEMASK;
        const bool label = IsClass(child, L"Static") &&
                           (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT ||
                            type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE);
        const LONG button = style & BS_TYPEMASK;
        const bool groupBox = IsClass(child, L"Button") && button == BS_GROUPBOX;
        const bool marked =
            IsClass(child, L"Button") && (button == BS_CHECKBOX || button == BS_AUTOCHECKBOX ||
                                          button == BS_RADIOBUTTON || button == BS_AUTORADIOBUTTON);
        std::wstring text = WideTextOf(child);
        if ((!label && !groupBox && !marked) || text.empty()) {
            continue;
        }
        HDC dc = GetDC(child);
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
        RECT needed{};
        const UINT prefix = label && (style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0;
        DrawTextW(dc, text.data(), static_cast<int>(text.size()), &needed,
                  DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS | prefix);
        wchar_t face[LF_FACESIZE] = {};
        GetTextFaceW(dc, LF_FACESIZE, face);
        SelectObject(dc, old);
        ReleaseDC(child, dc);
        RECT client{};
        GetClientRect(child, &client);
        const LONG frame = groupBox ? 2 * indent.right : marked ? mark.right : 0;
        fits.push_back({Narrow(text),
                        Narrow(face),
                        {needed.right - needed.left, needed.bottom - needed.top},
                        {client.right - client.left - frame, client.bottom - client.top}});
    }
    return fits;
}

void ExpectWhole(const std::vector<Fit>& fits, std::size_t atLeast) {
    EXPECT_GE(fits.size(), atLeast);
    for (const Fit& fit : fits) {
        EXPECT_LE(fit.needed.cx, fit.room.cx)
            << "\"" << fit.text << "\" in " << fit.face << " needs " << fit.needed.cx
            << " pixels across, its control gives " << fit.room.cx;
        EXPECT_LE(fit.needed.cy, fit.room.cy)
            << "\"" << fit.text << "\" in " << fit.face << " needs " << fit.needed.cy
            << " pixels down, its control gives " << fit.room.cy;
    }
}

// A copy of an extended dialog template with another font face and character set: the rest of
// the header, and the items from their first DWORD boundary on, are kept as they are.
std::vector<BYTE> WithFont(HMODULE module, int id, const std::wstring& face, BYTE charset) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (found == nullptr) {
        ADD_FAILURE() << "no dialog template " << id;
        return {};
    }
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    const std::size_t size = SizeofResource(module, found);
    std::size_t at = 26;   // version, signature, help id, styles, count, x, y, cx, cy
    auto skipText = [&] {  // a string, or 0xFFFF and an ordinal
        WORD c = 0;
        std::memcpy(&c, data + at, 2);
        if (c == 0xFFFF) {
            at += 4;
            return;
        }
        do {
            std::memcpy(&c, data + at, 2);
            at += 2;
        } while (c != 0);
    };
    skipText();  // menu
    skipText();  // class
    skipText();  // caption
    at += 5;     // point size, weight, italic
    std::vector<BYTE> out(data, data + at);
    out.push_back(charset);
    ++at;
    skipText();  // the face
    const auto* wide = reinterpret_cast<const BYTE*>(face.c_str());
    out.insert(out.end(), wide, wide + (face.size() + 1) * sizeof(wchar_t));
    while (at % 4 != 0) {
        ++at;
    }
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
    out.insert(out.end(), data + at, data + size);
    return out;
}

INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The font "MS Shell Dlg" stands for. A dialog of the shell font (DS_SHELLFONT) takes Tahoma on
// an English Windows and on a Chinese one; a Chinese system maps the plain name to SimSun. Where
// a face is not installed, the system draws with the nearest it has, as it would for the user.
struct FontCase {
    const char* name;
    const wchar_t* face;  // none: the template's own, as this system maps it
    BYTE charset;
};

const FontCase kFonts[] = {
    {"ThisSystem", nullptr, DEFAULT_CHARSET},
    {"EnglishTahoma", L"Tahoma", ANSI_CHARSET},
    {"ChineseTahoma", L"Tahoma", GB2312_CHARSET},
    {"ChineseSimSun", L"SimSun", GB2312_CHARSET},
};

struct LabelCase {
    int templateId;
    std::size_t labels;  // how many labels and captions it has
    FontCase font;
    friend void PrintTo(const LabelCase& c, std::ostream* os) {
        *os << "template " << c.templateId << ", font " << c.font.name;
    }
};

class TemplateLabelsTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TemplateLabelsTest, EveryLabelAndCaptionFitsItsControl) {
    const LabelCase& c = GetParam();
    HMODULE module = GetModuleHandleW(nullptr);
    HWND dialog = nullptr;
    if (c.font.face == nullptr) {
        dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(c.templateId), nullptr, QuietProc, 0);
    } else {
        const std::vector<BYTE> copy = WithFont(module, c.templateId, c.font.face, c.font.charset);
        ASSERT_FALSE(copy.empty());
        dialog = CreateDialogIndirectParamW(
            module, reinterpret_cast<const DLGTEMPLATE*>(copy.data()), nullptr, QuietProc, 0);
    }
    ASSERT_NE(dialog, nullptr);
    ExpectWhole(MeasureLabels(dialog), c.labels);
    DestroyWindow(dialog);
}

std::vector<LabelCase> LabelCases() {
    std::vector<LabelCase> cases;
    for (const FontCase& font : kFonts) {
        cases.push_back({IDD_MAIN, 8, font});  // six labels and two group boxes
        cases.push_back({IDD_ABOUTBOX, 2, font});
        cases.push_back({IDD_CONVERT, 9, font});  // two labels, four radio buttons, three boxes
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fonts, TemplateLabelsTest, ::testing::ValuesIn(LabelCases()),
                         [](const ::testing::TestParamInfo<LabelCase>& param) {
                             const int id = param.param.templateId;
                             return std::string(id == IDD_MAIN       ? "Main"
                                                : id == IDD_ABOUTBOX ? "About"
                                                                     : "Convert") +
                                    param.param.font.name;
                         });

// A device that is never called: the window only opens.
class NoDevice : public testing::IFakeDevice {
  public:
    std::uint8_t MbRead(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        return 0;
    }
    std::uint8_t MbWrite(std::uint8_t, std::uint8_t, std::uint16_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return 0;
    }
    std::uint8_t PbRead(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t*,
                        std::uint8_t*) override {
        return 0;
    }
    std::uint8_t PbWrite(std::uint8_t, std::uint8_t, std::uint8_t, const std::uint8_t*,
                         std::uint16_t, std::uint8_t*, std::uint8_t*) override {
        return 0;
    }
    int HartReadIdentity() override { return 0; }
    int HartWriteLogoBlock(std::uint16_t, const std::uint8_t*) override { return 0; }
    int HartWriteDisplay(std::uint8_t) override { return 0; }
};

// The window over its own code: nothing it does after the dialog manager has built the template
// (the preview, the centring, the lists' items) changes a label's font or room.
TEST(MainWindowLabels, EveryLabelAndCaptionFitsItsControlInTheOpenWindow) {
    testing::OpenPorts ports;
    NoDevice device;
    testing::FakeBuses buses{ports, device};
    MainDialog view(GetModuleHandleW(nullptr), buses.Set(),
                    {[] { return std::optional(std::vector<ports::SerialMapValue>{}); },
                     [](const std::string&) { return true; }});
    HWND hwnd = view.CreateModeless();
    ASSERT_NE(hwnd, nullptr);
    UpdateWindow(hwnd);
    ExpectWhole(MeasureLabels(hwnd), 8);
}

}  // namespace
}  // namespace t6420::win32
