// The job cycle of a batch job.
#include "job/uExport.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "switches/uProgramSwitch.h"
#include "platform/Platform.h"

namespace {

TEndProcessHandler& endProcessHandler() {
    static TEndProcessHandler handler;
    return handler;
}

// True when Text holds nothing but blanks and control characters (codes 0 to 32).
bool isBlank(const std::string& Text) {
    for (unsigned char c : Text)
        if (c > 32) return false;
    return true;
}

// A report file that cannot take lines would otherwise fail silently for a whole scheduled
// run: say so once, on standard error, and go on without it.
void warnWhenUnwritable(const char* Which, const TFileLogWriter& Writer) {
    const std::string problem = Writer.TargetProblem();
    if (!problem.empty())
        std::cerr << Which << " \"" << Writer.Target << "\" kann nicht fortgeschrieben werden: "
                  << problem << "; ihre Zeilen gehen verloren\n";
}

}  // namespace

void SetEndProcessHandler(TEndProcessHandler Handler) { endProcessHandler() = std::move(Handler); }

std::string DefaultReportFile() {
    const std::string besideProgram = Platform::ChangeFileExt(Platform::ProgramPath(), ".rep");
    const std::string programFolder = Platform::ExtractFilePath(besideProgram);
    // A packaged program's folder holds programs only, even for root: its reports go to the
    // package's variable-data folder for whoever may write there.
    const std::string packageData = Platform::PackageDataFolder(programFolder);
    if (!packageData.empty()) {
        if (Platform::FolderWritable(packageData))
            return packageData + Platform::ExtractFileName(besideProgram);
    } else if (Platform::FolderWritable(programFolder)) {
        return besideProgram;
    }
    // An installed program's folder is not the operator's to write: the report goes to the
    // operator's state folder under the same name instead of being lost.
    const std::string stateFolder = Platform::UserStateFolder();
    if (stateFolder.empty()) return besideProgram;
    return stateFolder + Platform::ExtractFileName(besideProgram);
}

std::unique_ptr<TFileLogWriter> ReportFileWriter(const std::string& Path) {
    const std::string folder = Platform::ExtractFilePath(Path);
    // A user's own state folder is no one else's: its files are for the owner alone.
    const bool privateFolder = !folder.empty() && folder == Platform::UserStateFolder();
    if (privateFolder) Platform::CreateFolders(folder);
    auto writer = std::make_unique<TFileLogWriter>(Path);
    writer->CreateMode = privateFolder ? Platform::PrivateReportFileMode : Platform::ReportFileMode;
    return writer;
}

std::string ReportFileSetting() {
    const std::string given = ProgramSwitch().GetSwitch("ReportFile").AsString();
    return isBlank(given) ? DefaultReportFile() : given;
}

TExport::TExport() : ErrorLog(std::make_unique<TLog>()), ReportLog(std::make_unique<TLog>()) {
    ErrorLog->SetLevel(llImportant);
    ReportLog->SetLevel(llImportant);
}

TExport::~TExport() {
    WriteMessage(FinishLine(), false);
    ErrorLog.reset();
    ReportLog.reset();
}

void TExport::Init() {
    ReportFileName = ReportFileSetting();
    auto reportWriter = ReportFileWriter(ReportFileName);
    reportWriter->Level = llImportant;
    warnWhenUnwritable("Die Berichtsdatei", *reportWriter);
    ReportLog->AddWriter(reportWriter.release(), true);

    ErrorFileName = Platform::ChangeFileExt(ReportFileName, ".err");
    auto errorWriter = ReportFileWriter(ErrorFileName);
    errorWriter->Level = llImportant;
    warnWhenUnwritable("Die Fehlerdatei", *errorWriter);
    ErrorLog->AddWriter(errorWriter.release(), true);

    VersionText = GetVersion();
    WriteMessage(StartLine(), false);
    AutoStart = ProgramSwitch().GetSwitch("AutoStart").AsBoolean();
    CheckSettings();
}

void TExport::CheckSettings() {
    Destination = ProgramSwitch().GetSwitch("Destination").AsString();
    if (Destination.empty() && AutoStart) {
        RefuseSettings("Ziel (Destination) muss angegeben sein, wenn AutoStart erwünscht ist!");
    }
}

void TExport::WriteMessage(const std::string& Text, bool AlsoError) {
    ReportLog->Log(Text, lkImportant, "", "");
    if (AlsoError) ErrorLog->Log(Text, lkImportant, "", "");
}

void TExport::Run() {
    Init();
    if (AutoStart) {
        Execute();
    } else {
        ShowWindow();
        AfterShow();
    }
}

std::string TExport::StartLine() const { return Platform::ApplicationTitle() + " " + VersionText + " gestartet"; }

std::string TExport::FinishLine() const { return Platform::ApplicationTitle() + " " + VersionText + " beendet"; }

void TExport::RefuseSettings(const std::string& Text) {
    WriteMessage(Text, true);
    std::cerr << Text << '\n';
    EndAtOnce(1);
}

void TExport::EndAtOnce(int ExitCode) {
    WriteMessage(FinishLine(), false);
    if (const TEndProcessHandler& handler = endProcessHandler()) handler(ExitCode);
    std::fflush(nullptr);
    std::_Exit(ExitCode);
}
