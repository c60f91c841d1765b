// Message pumping for the window tests: the UI thread serves the window while a test waits.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "window/win32/fRiveZuruzid.h"

// Dispatches messages until Done is true or Seconds have passed; true when Done became true.
inline bool PumpUntil(const std::function<bool()>& Done, double Seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        MSG message{};
        bool any = false;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TfrmRiveZuruzid::HandleMessage(message);
            any = true;
        }
        if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void Click(HWND Button) { SendMessageW(Button, BM_CLICK, 0, 0); }
