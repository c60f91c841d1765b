// Texts, DPI, the message font and named controls on the Windows API.
#include "window/win32/Win32.h"

#include "platform/Platform.h"

namespace Win32 {

namespace {
const wchar_t* const NameProperty = L"BoosterControlName";

template <class Function> Function systemFunction(const char* Module, const char* Name) {
    HMODULE module = GetModuleHandleA(Module);
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, Name)));
}
}  // namespace

std::wstring Wide(const std::string& Utf8Text) {
    if (Utf8Text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, Utf8Text.data(), static_cast<int>(Utf8Text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8Text.data(), static_cast<int>(Utf8Text.size()), result.data(), length);
    return result;
}

std::string Utf8(const std::wstring& WideText) {
    if (WideText.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, WideText.data(), static_cast<int>(WideText.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, WideText.data(), static_cast<int>(WideText.size()), result.data(), length,
                        nullptr, nullptr);
    return result;
}

std::string WindowText(HWND Window) {
    const int length = GetWindowTextLengthW(Window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(Window, text.data(), length + 1);
    text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
    return Utf8(text);
}

void SetWindowTextUtf8(HWND Window, const std::string& Text) { SetWindowTextW(Window, Wide(Text).c_str()); }

void BecomeDpiAware() {
    using TSetContext = BOOL(WINAPI*)(HANDLE);
    using TSetAware = BOOL(WINAPI*)();
    // Per monitor (version 2) where the system has it, else system-wide awareness.
    if (auto setContext = systemFunction<TSetContext>("user32.dll", "SetProcessDpiAwarenessContext")) {
        if (setContext(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
        if (setContext(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))) return;
    }
    if (auto setAware = systemFunction<TSetAware>("user32.dll", "SetProcessDPIAware")) setAware();
}

UINT DpiOf(HWND Window) {
    using TDpiForWindow = UINT(WINAPI*)(HWND);
    if (Window) {
        if (auto dpiForWindow = systemFunction<TDpiForWindow>("user32.dll", "GetDpiForWindow")) {
            const UINT dpi = dpiForWindow(Window);
            if (dpi) return dpi;
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96u;
}

int Scale(int Length, UINT Dpi) { return MulDiv(Length, static_cast<int>(Dpi), 96); }

HFONT CreateMessageFont(UINT Dpi) {
    using TParametersForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    auto forDpi = systemFunction<TParametersForDpi>("user32.dll", "SystemParametersInfoForDpi");
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, Dpi)) {
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // The system's metrics are at the system's DPI; the window may sit at another.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(Dpi),
                                                static_cast<int>(DpiOf(nullptr)));
        return CreateFontIndirectW(&metrics.lfMessageFont);
    }
    LOGFONTW fallback{};
    fallback.lfHeight = -MulDiv(9, static_cast<int>(Dpi), 72);
    lstrcpyW(fallback.lfFaceName, L"Segoe UI");
    return CreateFontIndirectW(&fallback);
}

SIZE WindowSizeForClient(int Width, int Height, DWORD Style, DWORD ExStyle, UINT Dpi) {
    using TAdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    RECT r{0, 0, Width, Height};
    if (auto adjust = systemFunction<TAdjustForDpi>("user32.dll", "AdjustWindowRectExForDpi"))
        adjust(&r, Style, FALSE, ExStyle, Dpi);
    else
        AdjustWindowRectEx(&r, Style, FALSE, ExStyle);
    return {r.right - r.left, r.bottom - r.top};
}

void SetControlName(HWND Control, const char* Name) {
    SetPropW(Control, NameProperty, reinterpret_cast<HANDLE>(const_cast<char*>(Name)));
}

const char* ControlName(HWND Control) {
    return Control ? static_cast<const char*>(GetPropW(Control, NameProperty)) : nullptr;
}

HWND FindControl(HWND Parent, const std::string& Name) {
    for (HWND child = GetWindow(Parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const char* name = ControlName(child);
        if (name && Name == name) return child;
        if (HWND inner = FindControl(child, Name)) return inner;
    }
    return nullptr;
}

HINSTANCE ModuleInstance() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleInstance), &module);
    return module;
}

std::wstring ApplicationTitleW() { return Wide(Platform::ApplicationTitle()); }

}  // namespace Win32
