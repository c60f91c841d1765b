// The base controller of a form, its hidden message catcher, and the application's
// top-level exception event, on the Windows API.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "window/win32/Win32.h"

// A child window without size that waits for one deferred notification (message 0x0402).
// Lives on the UI thread.
class TMessageCatcher {
public:
    static constexpr UINT CatcherMessage = 0x0402;

    explicit TMessageCatcher(HWND Parent);
    ~TMessageCatcher();
    TMessageCatcher(const TMessageCatcher&) = delete;
    TMessageCatcher& operator=(const TMessageCatcher&) = delete;

    HWND Handle = nullptr;
    std::function<void(TMessageCatcher* Sender)> OnMessage;

private:
    static LRESULT CALLBACK Procedure(HWND Window, UINT Message, WPARAM W, LPARAM L);
};

// A controller serves one form. Construction runs Prepare, binds the form, posts the deferred
// notification to a hidden catcher and runs Initialize; FormInitialized follows when a message
// loop first delivers that notification. Lives on the UI thread.
class TBaseController {
public:
    // Posted to the form after construction; forms may ignore it.
    static constexpr UINT FormMessage = 0x0401;

    virtual ~TBaseController();
    TBaseController(const TBaseController&) = delete;
    TBaseController& operator=(const TBaseController&) = delete;

    template <class T> static std::unique_ptr<T> Create(HWND Form) {
        std::unique_ptr<T> controller(new T());
        controller->Construct(Form);
        return controller;
    }

    HWND Form = nullptr;                    // not owned
    std::unique_ptr<TMessageCatcher> Catcher;  // until it fires; null afterwards
    bool Created = false;

protected:
    TBaseController() = default;

    virtual void Initialize();
    virtual void FormInitialized();
    virtual void Prepare() {}

    // Sends the form's name followed by Text to the debug output (OutputDebugString).
    void SendDebug(const char* Text) const;

private:
    void Construct(HWND Form);
    void CatcherFired(TMessageCatcher* Sender);
};

// The application's exception event: receives the failure and the window whose message was
// being handled. One handler at a time; setting it replaces the one before.
using TExceptionEvent = std::function<void(HWND Sender, const std::exception& Failure)>;
TExceptionEvent& ApplicationExceptionEvent();

// Delivers a failure to the exception event; what cannot be delivered or what the event
// itself raises goes to standard error and the debug output, so that nothing ends the loop.
void DeliverApplicationException(HWND Sender, const std::exception& Failure);
