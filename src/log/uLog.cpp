// The log, its writers and the time stamp.
#include "log/uLog.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>

std::unique_ptr<TLog> GlobalLog;

std::string LogTimeStamp(const std::tm& Time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", Time.tm_year + 1900,
                  Time.tm_mon + 1, Time.tm_mday, Time.tm_hour, Time.tm_min, Time.tm_sec);
    return text;
}

std::string LogTimeStamp(std::chrono::system_clock::time_point Time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(Time);
    // The program has one thread; the shared result is copied at once.
    const std::tm* local = std::localtime(&seconds);
    if (local == nullptr)
        return LogTimeStamp(std::tm{});
    const std::tm copy = *local;
    return LogTimeStamp(copy);
}

// --- TLogWriter -------------------------------------------------------------------------

TLogWriter::TLogWriter(const std::string& Target) {
    Level = llOff;
    Decorated = true;
    TLogWriter::SetTarget(Target);
    Owned = false;
}

void TLogWriter::SetTarget(const std::string& Name) {
    Target = Name;
}

bool TLogWriter::Accepts(TLogKind Kind) const {
    switch (Level) {
    case llNormal:
        return Kind == lkInfo || Kind == lkImportant;
    case llTrace:
        return Kind == lkInfo || Kind == lkTrace || Kind == lkImportant;
    case llImportant:
        return Kind == lkImportant;
    default:
        return false;
    }
}

void TLogWriter::FormatLine(std::string& Line, const std::string& Method, const std::string& User,
                            const std::string& Machine) const {
    if (!Decorated)
        return;
    Line = LogTimeStamp(std::chrono::system_clock::now()) + ": " + Line;
    if (!Method.empty())
        Line += " (Method: " + Method + ")";
    if (!User.empty())
        Line += " (User: " + User + ")";
    if (!Machine.empty())
        Line += " (Machine: " + Machine + ")";
}

// --- TFileLogWriter ---------------------------------------------------------------------

bool TFileLogWriter::ClearTarget() {
    return std::remove(Platform::ToSystemText(Target).c_str()) == 0;
}

void TFileLogWriter::Write(int32_t /*Number*/, const std::string& Method,
                           const std::string& Message, TLogKind Kind, const std::string& User,
                           const std::string& Machine) {
    if (!Accepts(Kind))
        return;
    std::string line = Message;
    FormatLine(line, Method, User, Machine);
    line += "\r\n";

    // The files are in the system's code page, so that old and new lines read alike.
    // Any failure loses the line; TargetProblem says why once, when the program starts.
    (void)Platform::AppendToFile(Target, Platform::ToSystemText(line), CreateMode);
}

std::string TFileLogWriter::TargetProblem() const {
    return Platform::AppendFileProblem(Target);
}

// --- TLog -------------------------------------------------------------------------------

TLog::TLog() {
    SetLevel(llOff);
    Count = 0;
}

TLog::~TLog() {
    TLog::RemoveAll();
}

void TLog::RemoveAll() {
    while (!entries.empty())
        RemoveWriter(entries.front().writer);
}

int32_t TLog::AddWriter(TLogWriter* Writer, bool Owns) {
    if (Writer == nullptr)
        return -1;
    auto found = std::find_if(entries.begin(), entries.end(),
                              [Writer](const Entry& e) { return e.writer == Writer; });
    if (found != entries.end())
        return static_cast<int32_t>(found - entries.begin());
    Writer->Level = Level;
    entries.push_back(Entry{Writer, Owns ? std::unique_ptr<TLogWriter>(Writer) : nullptr});
    Writer->Owned = Owns;
    return static_cast<int32_t>(entries.size() - 1);
}

int32_t TLog::AddWriter(std::unique_ptr<TLogWriter> Writer) {
    TLogWriter* writer = Writer.get();
    auto found = std::find_if(entries.begin(), entries.end(),
                              [writer](const Entry& e) { return e.writer == writer; });
    if (found != entries.end()) {
        // Already held: the log keeps it alive from now on, and never frees it twice.
        if (found->owned)
            (void)Writer.release();
        else {
            found->owned = std::move(Writer);
            writer->Owned = true;
        }
        return static_cast<int32_t>(found - entries.begin());
    }
    return AddWriter(Writer.release(), true);
}

void TLog::RemoveWriter(TLogWriter* Writer) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [Writer](const Entry& e) { return e.writer == Writer; });
    if (found == entries.end())
        return; // a writer this log does not hold is not this log's to destroy
    std::unique_ptr<TLogWriter> owned = std::move(found->owned);
    entries.erase(found);
    // `owned`, when set, destroys the writer here.
}

void TLog::EnterMethod(const std::string& Method) {
    LogMethod(Method, "Enter method", lkTrace);
}

void TLog::ExitMethod(const std::string& Method) {
    LogMethod(Method, "Exit method", lkTrace);
}

void TLog::Log(const std::string& Message, TLogKind Kind, const std::string& User,
               const std::string& Machine) {
    LogMethod("", Message, Kind, User, Machine);
}

void TLog::LogMethod(const std::string& Method, const std::string& Message, TLogKind Kind,
                     const std::string& User, const std::string& Machine) {
    ++Count;
    if (!User.empty())
        this->User = User;
    if (!Machine.empty())
        this->Machine = Machine;
    // By index, so that a list changed during a Write never leaves a stale iterator.
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].writer->Write(Count, Method, Message, Kind, this->User, this->Machine);
}

void TLog::SetLevel(TLogLevel NewLevel) {
    Level = NewLevel;
    for (Entry& e : entries)
        e.writer->Level = NewLevel;
}

std::vector<TLogWriter*> TLog::Writers() const {
    std::vector<TLogWriter*> list;
    list.reserve(entries.size());
    for (const Entry& e : entries)
        list.push_back(e.writer);
    return list;
}

void LogModuleInitialize() {
    if (!GlobalLog)
        GlobalLog = std::make_unique<TLog>();
}

void LogModuleFinalize() {
    GlobalLog.reset();
}
