// The base controller's construction sequence, its catcher and the application object.
#include "window/qt/cController.h"

#include <QCoreApplication>
#include <QTimer>

#include "errors/Exception.h"

Q_LOGGING_CATEGORY(lcController, "booster.controller", QtInfoMsg)

TMessageCatcher::TMessageCatcher(QWidget* Parent) : QWidget(Parent) {
    setGeometry(0, 0, 0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool TMessageCatcher::event(QEvent* Event) {
    if (Event->type() == CatcherMessage) {
        if (OnMessage) OnMessage(this);
        return true;
    }
    return QWidget::event(Event);
}

TBaseController::~TBaseController() {
    // A catcher that has not fired stays with the form; it must not call back into us.
    if (Catcher) Catcher->OnMessage = nullptr;
}

void TBaseController::SendDebug(const char* Text) const {
    const QString name = Form ? Form->objectName() : QString();
    qCDebug(lcController, "%s%s", qUtf8Printable(name), Text);
}

void TBaseController::Construct(QWidget* TheForm) {
    qCDebug(lcController, "%sBase Controller erzeugt enter",
            qUtf8Printable(TheForm ? TheForm->objectName() : QString()));
    Created = false;
    Prepare();
    Form = TheForm;
    Catcher = new TMessageCatcher(Form);
    Catcher->OnMessage = [this](TMessageCatcher* Sender) { CatcherFired(Sender); };
    QCoreApplication::postEvent(Catcher, new QEvent(TMessageCatcher::CatcherMessage));
    Initialize();
    Created = true;
    SendDebug("Base Controller erzeugt exit");
}

void TBaseController::Initialize() {
    SendDebug("Base Controller Created");
    if (Form) QCoreApplication::postEvent(Form, new QEvent(FormMessage));
}

void TBaseController::FormInitialized() { SendDebug("Base Controller Form initialized"); }

void TBaseController::CatcherFired(TMessageCatcher* Sender) {
    // The catcher is in the middle of its own event: it goes once that has returned. Until
    // then it stays a child of the form, so that it goes with the form in any case.
    Sender->OnMessage = nullptr;
    Sender->hide();
    QTimer::singleShot(0, Sender, [Sender] { delete Sender; });
    Catcher = nullptr;
    FormInitialized();
}

TExceptionEvent& ApplicationExceptionEvent() {
    static TExceptionEvent handler;
    return handler;
}

void DeliverApplicationException(QObject* Sender, const std::exception& Failure) {
    TExceptionEvent handler = ApplicationExceptionEvent();
    if (!handler) {
        if (!dynamic_cast<const EAbort*>(&Failure)) qWarning("%s", Failure.what());
        return;
    }
    try {
        handler(Sender, Failure);
    } catch (const std::exception& Again) {
        qWarning("%s", Again.what());
    } catch (...) {
        qWarning("A failure of an unknown type while showing a failure");
    }
}

namespace {
// A failure that is not a C++ exception type of ours or of the library.
class EUnknownFailure : public Exception {
public:
    EUnknownFailure() : Exception("Unbekannter Fehler") {}
    std::string ClassName() const override { return "EUnknownFailure"; }
};
}  // namespace

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& Failure) {
        DeliverApplicationException(Receiver, Failure);
    } catch (...) {
        DeliverApplicationException(Receiver, EUnknownFailure());
    }
    return false;
}
