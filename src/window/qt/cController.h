// The base controller of a form, its hidden message catcher, and the application object
// whose top-level exception event the error controller takes over.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

// Debug texts of the controllers; off unless QT_LOGGING_RULES="booster.controller.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcController)

// A child widget without size that waits for one deferred notification. Lives on the UI
// thread.
class TMessageCatcher : public QWidget {
public:
    static constexpr QEvent::Type CatcherMessage = static_cast<QEvent::Type>(0x0402);

    explicit TMessageCatcher(QWidget* Parent);

    std::function<void(TMessageCatcher* Sender)> OnMessage;

protected:
    bool event(QEvent* Event) override;
};

// A controller serves one form. Construction runs Prepare, binds the form, posts the
// deferred notification to a hidden catcher and runs Initialize; FormInitialized follows
// when the event loop first delivers that notification. Lives on the UI thread.
class TBaseController {
public:
    // Posted to the form after construction; forms may ignore it.
    static constexpr QEvent::Type FormMessage = static_cast<QEvent::Type>(0x0401);

    virtual ~TBaseController();

    TBaseController(const TBaseController&) = delete;
    TBaseController& operator=(const TBaseController&) = delete;

    // Creates a controller of type T for Form, running the whole construction sequence.
    template <class T>
    static std::unique_ptr<T> Create(QWidget* Form) {
        std::unique_ptr<T> controller(new T());
        controller->Construct(Form);
        return controller;
    }

    QWidget* Form = nullptr;             // not owned
    TMessageCatcher* Catcher = nullptr;  // a child of Form until it fires; null afterwards
    bool Created = false;

protected:
    TBaseController() = default;

    virtual void Initialize();
    virtual void FormInitialized();
    virtual void Prepare() {}

    // Sends the form's name followed by Text to the debug output.
    void SendDebug(const char* Text) const;

private:
    void Construct(QWidget* Form);
    void CatcherFired(TMessageCatcher* Sender);
};

// The application object of the interactive mode. A failure that escapes the handling of
// an event goes to the application's exception event instead of ending the program.
class TApplication : public QApplication {
public:
    TApplication(int& Argc, char** Argv);

    bool notify(QObject* Receiver, QEvent* Event) override;
};

// The application's exception event: receives the failure and the object whose event was
// being handled. One handler at a time; setting it replaces the one before.
using TExceptionEvent = std::function<void(QObject* Sender, const std::exception& Failure)>;
TExceptionEvent& ApplicationExceptionEvent();

// Delivers a failure to the exception event; what cannot be delivered or what the event
// itself raises is written to the warning output, so that nothing ends the event loop.
void DeliverApplicationException(QObject* Sender, const std::exception& Failure);
