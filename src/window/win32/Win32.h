// Small helpers of the Windows window module: texts, DPI, the message font, named controls.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace Win32 {

// The program's texts are UTF-8; the window speaks UTF-16.
std::wstring Wide(const std::string& Utf8);
std::string Utf8(const std::wstring& Wide);

// The window's text as UTF-8.
std::string WindowText(HWND Window);
void SetWindowTextUtf8(HWND Window, const std::string& Text);

// Makes the process DPI-aware, per monitor where the system offers it; once, before the first
// window. Does nothing where a manifest or an earlier call has decided already.
void BecomeDpiAware();
// The dots per inch of the monitor that shows Window (the system's when unknown).
UINT DpiOf(HWND Window);
// A length designed at 96 dots per inch, at Dpi.
int Scale(int Length, UINT Dpi);

// The system's message font at Dpi; the caller deletes it.
HFONT CreateMessageFont(UINT Dpi);
// The window rectangle that gives a client area of Width x Height at Dpi.
SIZE WindowSizeForClient(int Width, int Height, DWORD Style, DWORD ExStyle, UINT Dpi);

// A control's name, as the form support and the tests know it. Name must outlive the window
// (a string literal).
void SetControlName(HWND Control, const char* Name);
const char* ControlName(HWND Control);
// The child of Parent (at any depth) with that name, or null.
HWND FindControl(HWND Parent, const std::string& Name);

// This module's instance: the owner of its window classes and resources.
HINSTANCE ModuleInstance();

// The application's title for message boxes of the program ("Rivezuruzid").
std::wstring ApplicationTitleW();

}  // namespace Win32
