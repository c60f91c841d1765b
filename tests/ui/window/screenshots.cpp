// booster-screenshots: runs the booster window once against the server its INI file names,
// presses Start, and saves pictures of the window while the copy runs (the server copies slowly,
// so that the bar and the progress line below the copy's statement have moved on), after the
// run, and of the error dialog.
// Usage: booster-screenshots <folder for the PNG files>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <iostream>
#include <memory>

#include "window/qt/fRiveZuruzid.h"
#include "job/uRiveZuruzid.h"
#include "window/WindowSeam.h"
#include "window/qt/cController.h"
#include "window/qt/cError.h"
#include "window/qt/fError.h"
#include "errors/uError.h"

namespace {
bool save(QWidget& widget, const QString& path) {
    const bool saved = widget.grab().save(path);
    std::cout << (saved ? "wrote " : "could not write ") << path.toStdString() << '\n';
    return saved;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: booster-screenshots <folder>\n";
        return 2;
    }
    TApplication application(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    bool ok = true;

    TfrmRiveZuruzid* window = nullptr;
    InstallWindowFactory([&] {
        auto created = std::make_unique<TfrmRiveZuruzid>();
        window = created.get();
        return created;
    });
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowExposed(window)) ok = false;
        window->pbConvert->click();
        // Rows counted already: the line shows the share, the rate and the time left.
        const auto copying = [&] {
            const QStringList& pane = window->PaneLines();
            return pane.size() > 3 && pane.at(pane.size() - 3).contains("insert into tblprotokollsummenwt_1") &&
                   pane.constLast().startsWith("Kopie: ") && pane.constLast().contains("noch etwa") &&
                   !pane.constLast().startsWith("Kopie: 0 ");
        };
        if (QTest::qWaitFor(copying, 60000)) {
            QTest::qWait(300);  // the pane and the bar have been painted
            ok = save(*window, folder.filePath("window-running.png")) && ok;
        } else {
            std::cerr << "the run did not reach the copy\n";
            ok = false;
        }
        if (!QTest::qWaitFor([&] { return !window->Running(); }, 120000)) ok = false;
        ok = save(*window, folder.filePath("window.png")) && ok;
        window->close();
    });
    {
        TRiveZuruzid job;
        job.Run();
    }
    InstallWindowFactory({});

    InitErrorControllerModule();
    InitErrorDialogModule();
    EApplicationError error("Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!");
    error.AddLine("EDatabaseError: Login failed for user 'moksuser'.");
    error.Lines.back().Details = std::vector<std::string>{"Login failed for user 'moksuser'."};
    error.AddLine("Die Anmeldung am Server ist fehlgeschlagen.");
    ErrorDialog->Controller->Beep = [] {};
    QTimer::singleShot(0, [&] {
        if (!QTest::qWaitForWindowActive(ErrorDialog)) ok = false;
        ok = save(*ErrorDialog, folder.filePath("error-dialog.png")) && ok;
        ErrorDialog->reject();
    });
    ErrorDialog->Controller->HandleException(nullptr, error);
    FinishErrorControllerModule();
    FinishErrorDialogModule();
    return ok ? 0 : 1;
}
