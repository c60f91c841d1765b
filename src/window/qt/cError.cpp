// The error controller's handling of a failure, its level navigation and the saved record.
#include "window/qt/cError.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>

#include <memory>

#include "window/qt/fError.h"
#include "errors/uError.h"
#include "errors/ErrorView.h"
#include "forms/uFormularTranslator.h"

bool TranslateErrorDialog = false;

namespace {
TErrorController* hookOwner = nullptr;

QString text(const char* Utf8) { return QString::fromUtf8(Utf8); }

// "Description (shown patterns)|pattern" in the form of the file dialog, "Description
// (patterns)": the pattern in both letter cases, since file names are case-sensitive here,
// and each pattern once.
QString qtFilter(const QString& Filter) {
    static const QRegularExpression shownPatterns(R"(\s*\([^()]*\)\s*$)");
    QString description = Filter.section('|', 0, 0);
    description.remove(shownPatterns);
    const QString pattern = Filter.section('|', 1, 1);
    QStringList patterns{pattern};
    if (!patterns.contains(pattern.toLower())) patterns << pattern.toLower();
    return description + " (" + patterns.join(' ') + ")";
}
}  // namespace

TErrorController::TErrorController()
    : Beep([] { QApplication::beep(); }), Now([] { return QDateTime::currentDateTime(); }) {}

TErrorController::~TErrorController() {
    if (hookOwner == this) {
        ApplicationExceptionEvent() = nullptr;
        hookOwner = nullptr;
    }
}

TfrmException* TErrorController::Dialog() const { return static_cast<TfrmException*>(Form); }

void TErrorController::Initialize() {
    TBaseController::Initialize();
    TfrmException* dialog = Dialog();
    dialog->setWindowTitle(text(ErrorDialogText::Caption));
    dialog->lblLevelText->setText(text(ErrorDialogText::Level));
    dialog->cbDetails->setText(text(ErrorDialogText::DetailsCheck));
    dialog->pbPrevious->setText(text(ErrorDialogText::Previous));
    dialog->pbNext->setText(text(ErrorDialogText::Next));
    dialog->pbClose->setText(text(ErrorDialogText::Close));
    dialog->img->setPixmap(dialog->style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    ApplicationExceptionEvent() = [this](QObject* Sender, const std::exception& Failure) {
        HandleException(Sender, Failure);
    };
    hookOwner = this;
}

void TErrorController::HandleException(QObject* Sender, const std::exception& Failure) {
    if (OnException) OnException(Sender, Failure);
    if (dynamic_cast<const EAbort*>(&Failure)) return;

    std::unique_ptr<EError> made;
    const EError* shown = &ShownError(Failure, made);
    if (Beep) Beep();

    TfrmException* dialog = Dialog();
    if (Showing) {
        // The dialog is open and modal already: it cannot show a second failure, and keeps
        // its own error (the second one is gone once this returns).
        RaiseApplicationError(shown, shown->Message);
    }
    Error = shown;
    dialog->hide();
    if (FormularTranslator) {
        if (TranslateErrorDialog)
            FormularTranslator->RegisterForm(dialog);
        else
            FormularTranslator->UnregisterForm(dialog);
    }
    Showing = true;
    struct TShowingGuard {
        bool& Flag;
        ~TShowingGuard() { Flag = false; }
    } guard{Showing};
    dialog->exec();
}

void TErrorController::Activate() {
    if (!Error) return;
    LevelIndex = static_cast<int>(Error->Lines.size());
    CenterForm();
    UpdateButtons();
    ShowLevel();
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

void TErrorController::CenterForm() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    TfrmException* dialog = Dialog();
    const QSize size = dialog->frameGeometry().size();
    dialog->move((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
}

void TErrorController::UpdateButtons() {
    TfrmException* dialog = Dialog();
    const TErrorLevelView view = ErrorLevelView(Error, LevelIndex, false);
    dialog->pbPrevious->setEnabled(view.HasPrevious);
    dialog->pbNext->setEnabled(view.HasNext);
    dialog->pbClose->setFocus();
}

void TErrorController::ShowLevel() {
    TfrmException* dialog = Dialog();
    dialog->mlError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const TErrorLevelView view = ErrorLevelView(Error, LevelIndex, dialog->cbDetails->isChecked());
    dialog->cbDetails->setEnabled(view.DetailsAvailable);
    QStringList memo;
    for (const std::string& line : view.Memo) memo << QString::fromStdString(line);
    dialog->mlError->setPlainText(memo.join('\n'));
    dialog->lblLevelNumber->setText(QString::number(LevelIndex + 1));
    if (memo.size() > 5) dialog->mlError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QTextCursor caret = dialog->mlError->textCursor();
    caret.setPosition(0);
    dialog->mlError->setTextCursor(caret);
}

void TErrorController::NextLevel() {
    ++LevelIndex;
    UpdateButtons();
    ShowLevel();
}

void TErrorController::PreviousLevel() {
    --LevelIndex;
    UpdateButtons();
    ShowLevel();
}

std::optional<QString> TErrorController::ChooseFileWithDialog() {
    QFileDialog chooser(Dialog(), text(ErrorDialogText::LogFileTitle), text(ErrorDialogText::LogFileFolder), LogFileDialogFilter());
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::AnyFile);
    chooser.setDefaultSuffix(text(ErrorDialogText::LogFileExtension));
    chooser.setOption(QFileDialog::DontConfirmOverwrite, false);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return std::nullopt;
    return chooser.selectedFiles().constFirst();
}

void TErrorController::SaveToFile() {
    if (!Error) return;
    const std::optional<QString> chosen = ChooseFile ? ChooseFile() : ChooseFileWithDialog();
    if (!chosen || chosen->isEmpty()) return;

    const std::string record = ErrorRecord(*Error, DateTimeText(Now(), QLocale::system()));
    QFile file(*chosen);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw Exception("Die Datei " + chosen->toStdString() +
                        " kann nicht geschrieben werden: " + file.errorString().toStdString());
    }
    file.write(record.data(), static_cast<qint64>(record.size()));
}

QString LogFileDialogFilter() { return qtFilter(text(ErrorDialogText::LogFileFilter)); }

std::string DateTimeText(const QDateTime& Moment, const QLocale& Locale) {
    // The short date of the locale, with the year in four digits: a record outlives its century.
    QString dateFormat = Locale.dateFormat(QLocale::ShortFormat);
    if (!dateFormat.contains("yyyy")) dateFormat.replace("yy", "yyyy");
    std::string result = Locale.toString(Moment.date(), dateFormat).toStdString();
    if (Moment.time() == QTime(0, 0)) return result;
    static const QRegularExpression zone(R"((^|\s+)t(?=\s|$))");
    QString format = Locale.timeFormat(QLocale::LongFormat);
    format.remove(zone);
    return result + " " + Locale.toString(Moment.time(), format.trimmed()).toStdString();
}

void InitErrorControllerModule() { TranslateErrorDialog = false; }

void FinishErrorControllerModule() {
    if (FormularTranslator && ErrorDialog) FormularTranslator->UnregisterForm(ErrorDialog);
}
