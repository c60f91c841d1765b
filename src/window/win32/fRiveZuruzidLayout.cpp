// The booster window's controls, their designed layout, anchors, font and DPI.
#include "window/win32/fRiveZuruzid.h"

#include <commctrl.h>

#include <algorithm>

namespace {
constexpr int ClientWidth = 469;
constexpr int ClientHeight = 408;
constexpr int BarHeight = 21;

struct TDesign {
    HWND TfrmRiveZuruzid::*Member;
    const char* Name;
    const wchar_t* Class;
    const char* Text;
    bool InPanel;
    RECT Designed;  // left, top, right, bottom at 96 dpi
    DWORD Style;
    DWORD ExStyle;
    int Id;
    bool Left, Top, Right, Bottom;
    bool SizedToText;
};

constexpr DWORD Child = WS_CHILD | WS_VISIBLE;
constexpr RECT box(int Left, int Top, int Width, int Height) { return {Left, Top, Left + Width, Top + Height}; }

// In Z order, which is the tab order: user, password, bar, pane, "Prüfen", "Abbrechen", Start.
const TDesign Designs[] = {
    {&TfrmRiveZuruzid::pnlMain, "pnlMain", L"MoksBoosterPanel", "", false, box(0, 0, ClientWidth, 170),
     Child | WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, 0, true, true, true, false, false},
    {&TfrmRiveZuruzid::lblMaster, "lblMaster", L"STATIC", "SA-Account (leerlassen für Default)", true,
     box(16, 24, 170, 13), Child | SS_NOPREFIX, 0, 0, false, false, false, false, true},
    {&TfrmRiveZuruzid::lblUser, "lblUser", L"STATIC", "&User", true, box(16, 50, 22, 13), Child, 0, 0, false, false,
     false, false, true},
    {&TfrmRiveZuruzid::edtUser, "edtUser", WC_EDITW, "", true, box(72, 50, 347, 21),
     Child | WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, TfrmRiveZuruzid::IdUser, true, true, true,
     false, false},
    {&TfrmRiveZuruzid::lblPassword, "lblPassword", L"STATIC", "&Passwort", true, box(16, 85, 44, 13), Child, 0, 0,
     false, false, false, false, true},
    // Typed passwords are masked: nobody looking at the screen may read them.
    {&TfrmRiveZuruzid::edtPassword, "edtPassword", WC_EDITW, "", true, box(72, 85, 347, 21),
     Child | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, WS_EX_CLIENTEDGE, TfrmRiveZuruzid::IdPassword, true, true,
     true, false, false},
    {&TfrmRiveZuruzid::gpbBar, "gpbBar", PROGRESS_CLASSW, "", true, box(72, 124, 347, BarHeight), Child, 0,
     TfrmRiveZuruzid::IdBar, true, true, true, true, false},
    {&TfrmRiveZuruzid::pnlSplitter, "pnlSplitter", L"STATIC", "", false, box(0, 170, ClientWidth, 5),
     Child | SS_ETCHEDFRAME, 0, 0, true, true, true, false, false},
    {&TfrmRiveZuruzid::lblFailure, "lblFailure", L"STATIC", "Information", false, box(16, 184, 56, 13),
     Child | SS_NOPREFIX, 0, 0, false, false, false, false, true},
    {&TfrmRiveZuruzid::mlFailure, "mlFailure", WC_EDITW, "", false, box(16, 208, 439, 156),
     Child | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, WS_EX_CLIENTEDGE,
     TfrmRiveZuruzid::IdPane, true, true, true, true, false},
    // The check changes nothing; it runs on the run thread like a run and can be cancelled alike.
    {&TfrmRiveZuruzid::pbCheck, "pbCheck", WC_BUTTONW, "P&rüfen", false, box(218, 374, 75, 25),
     Child | WS_TABSTOP | BS_PUSHBUTTON, 0, TfrmRiveZuruzid::IdCheck, false, false, true, true, false},
    {&TfrmRiveZuruzid::pbCancel, "pbCancel", WC_BUTTONW, "&Abbrechen", false, box(299, 374, 75, 25),
     Child | WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 0, TfrmRiveZuruzid::IdCancel, false, false, true, true, false},
    // Return starts the run from either field and on the button itself.
    {&TfrmRiveZuruzid::pbConvert, "pbConvert", WC_BUTTONW, "&Start", false, box(380, 374, 75, 25),
     Child | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, TfrmRiveZuruzid::IdStart, false, false, true, true, false},
};

// The pane's caret is 3 pixels wide (at 96 dpi), easy to find in a long run's text.
LRESULT CALLBACK paneProcedure(HWND Pane, UINT Message, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR) {
    const LRESULT result = DefSubclassProc(Pane, Message, W, L);
    if (Message == WM_SETFOCUS) {
        TEXTMETRICW metrics{};
        HDC dc = GetDC(Pane);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Pane, WM_GETFONT, 0, 0)));
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(Pane, dc);
        POINT at{};
        GetCaretPos(&at);
        CreateCaret(Pane, nullptr, Win32::Scale(3, Win32::DpiOf(Pane)), metrics.tmHeight);
        SetCaretPos(at.x, at.y);
        ShowCaret(Pane);
    }
    return result;
}

int textWidth(HWND Control, HFONT Font) {
    HDC dc = GetDC(Control);
    HGDIOBJ old = SelectObject(dc, Font);
    const std::wstring text = Win32::Wide(Win32::WindowText(Control));
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(Control, dc);
    return r.right - r.left;
}
}  // namespace

SIZE TfrmRiveZuruzid::DesignedClientSize() { return {ClientWidth, ClientHeight}; }

void TfrmRiveZuruzid::CreateControls() {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(Handle, GWLP_HINSTANCE));
    for (const TDesign& design : Designs) {
        HWND parent = design.InPanel ? pnlMain : Handle;
        HWND control = CreateWindowExW(design.ExStyle, design.Class, Win32::Wide(design.Text).c_str(), design.Style,
                                       0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(design.Id)),
                                       instance, nullptr);
        this->*design.Member = control;
        Win32::SetControlName(control, design.Name);
        const SIZE parentSize = design.InPanel ? SIZE{ClientWidth, 170} : SIZE{ClientWidth, ClientHeight};
        FAnchors[control] = {design.Designed, parentSize, design.Left, design.Top, design.Right, design.Bottom};
    }
    SendMessageW(gpbBar, PBM_SETRANGE32, 0, BarSteps);
    // The pane holds a whole run's lines, however long.
    SendMessageW(mlFailure, EM_SETLIMITTEXT, 0, 0);
    SetWindowSubclass(mlFailure, paneProcedure, 1, 0);
    ShowBarPosition();
}

void TfrmRiveZuruzid::ApplyFonts() {
    HFONT font = Win32::CreateMessageFont(FDpi);
    for (const TDesign& design : Designs) SendMessageW(this->*design.Member, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (FFont) DeleteObject(FFont);
    FFont = font;
    // Labels size themselves to their text, as the designed sizes did with the designed font;
    // the system's font must not cut the text.
    for (const TDesign& design : Designs) {
        if (!design.SizedToText) continue;
        HWND label = this->*design.Member;
        TAnchors& anchors = FAnchors[label];
        const int needed = MulDiv(textWidth(label, FFont), 96, static_cast<int>(FDpi)) + 2;
        const int designedWidth = design.Designed.right - design.Designed.left;
        anchors.Designed.right = anchors.Designed.left + std::max(designedWidth, needed);
        // The label's height follows the font's line.
        TEXTMETRICW metrics{};
        HDC dc = GetDC(label);
        HGDIOBJ old = SelectObject(dc, FFont);
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        const int lineHeight = MulDiv(metrics.tmHeight, 96, static_cast<int>(FDpi));
        anchors.Designed.bottom = anchors.Designed.top + std::max<int>(design.Designed.bottom - design.Designed.top, lineHeight);
    }
}

void TfrmRiveZuruzid::ApplyLayout() {
    RECT client{};
    GetClientRect(Handle, &client);
    const int formWidth = client.right, formHeight = client.bottom;
    int panelWidth = formWidth, panelHeight = Win32::Scale(170, FDpi);
    // The panel first: its children follow its new size.
    for (HWND parent : {Handle, pnlMain}) {
        const int width = parent == Handle ? formWidth : panelWidth;
        const int height = parent == Handle ? formHeight : panelHeight;
        for (const auto& [control, anchors] : FAnchors) {
            if (GetParent(control) != parent) continue;
            const int dw = width - Win32::Scale(anchors.ParentDesigned.cx, FDpi);
            const int dh = height - Win32::Scale(anchors.ParentDesigned.cy, FDpi);
            int left = Win32::Scale(anchors.Designed.left, FDpi);
            int top = Win32::Scale(anchors.Designed.top, FDpi);
            int w = Win32::Scale(anchors.Designed.right - anchors.Designed.left, FDpi);
            int h = Win32::Scale(anchors.Designed.bottom - anchors.Designed.top, FDpi);
            if (anchors.Left && anchors.Right)
                w = std::max(0, w + dw);
            else if (anchors.Right)
                left += dw;
            if (anchors.Top && anchors.Bottom)
                h = std::max(0, h + dh);
            else if (anchors.Bottom)
                top += dh;
            if (control == pnlMain) {
                panelWidth = w;
                panelHeight = h;
            }
            SetWindowPos(control, nullptr, left, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
}
