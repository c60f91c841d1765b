// The log with pluggable writers, the file writer, the global log and the time stamp.
//
// Used from the program's one thread; nothing here takes a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Message kinds.
using TLogKind = uint8_t;
inline constexpr TLogKind lkInfo = 0;      // ordinary information
inline constexpr TLogKind lkTrace = 1;     // method entry/exit, data-access trace
inline constexpr TLogKind lkImportant = 2; // report and error lines of a job

// Levels of logs and writers.
using TLogLevel = uint8_t;
inline constexpr TLogLevel llNormal = 0;    // kinds 0 and 2
inline constexpr TLogLevel llTrace = 1;     // kinds 0, 1 and 2
inline constexpr TLogLevel llImportant = 2; // kind 2 only
inline constexpr TLogLevel llOff = 3;       // nothing

// "yyyy-mm-dd hh:nn:ss" of a broken-down local time.
std::string LogTimeStamp(const std::tm& Time);
// The same for a point in time, read in local time.
std::string LogTimeStamp(std::chrono::system_clock::time_point Time);

class TLog;

// A destination of log lines. Abstract: a descendant says how a line is stored.
class TLogWriter {
public:
    explicit TLogWriter(const std::string& Target);
    virtual ~TLogWriter() = default;
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    virtual void SetTarget(const std::string& Name);
    // Empties the target; true when that succeeded.
    virtual bool ClearTarget() = 0;
    // Handles one message. Number is the log's running message number; Method, User and
    // Machine may be empty.
    virtual void Write(int32_t Number, const std::string& Method, const std::string& Message,
                       TLogKind Kind, const std::string& User, const std::string& Machine) = 0;

    // Whether this writer's level admits a message of this kind.
    bool Accepts(TLogKind Kind) const;
    // Adds the time stamp and the method, user and machine parts to Line (when Decorated).
    void FormatLine(std::string& Line, const std::string& Method, const std::string& User,
                    const std::string& Machine) const;

    bool Owned = false;    // true while a log holds and owns this writer
    bool Decorated = true; // stamp and context parts added by FormatLine
    std::string Target;    // where the writer writes (file writer: the file's path)
    TLogLevel Level = llOff;
};

// Appends one line (CR LF ended) per accepted message to the file named by Target, creating
// it when missing. The file is opened and closed for each line; a line that cannot be
// written is lost without a message.
class TFileLogWriter : public TLogWriter {
public:
    explicit TFileLogWriter(const std::string& Target) : TLogWriter(Target) {}
    // The permissions a missing file is created with (less the umask; not on Windows): owner
    // and group, as the lines name logins.
    unsigned CreateMode = 0640;

    // Deletes the file; true when it was deleted.
    bool ClearTarget() override;
    void Write(int32_t Number, const std::string& Method, const std::string& Message, TLogKind Kind,
               const std::string& User, const std::string& Machine) override;

    // Why the target cannot be appended to, in the system's words; "" when it can. A target
    // that is not a regular file (a folder, a FIFO, a device) is never opened, here or by
    // Write, so that no line can block the program.
    std::string TargetProblem() const;
};

// Hands every message to each of its writers in the order they were added. The log itself
// filters nothing; each writer decides by its own level.
class TLog {
public:
    TLog();
    virtual ~TLog(); // removes all writers: owned ones are destroyed, the others detached
    TLog(const TLog&) = delete;
    TLog& operator=(const TLog&) = delete;

    virtual void RemoveAll();
    // Adds a writer and gives it the log's level; with Owns the log destroys it on removal.
    // A writer already in the list keeps its place, level and ownership: its index is
    // returned and nothing changes.
    virtual int32_t AddWriter(TLogWriter* Writer, bool Owns);
    // Adds a writer that the log owns from now on.
    int32_t AddWriter(std::unique_ptr<TLogWriter> Writer);
    // Detaches the writer; destroys it when this log owns it.
    virtual void RemoveWriter(TLogWriter* Writer);
    virtual void EnterMethod(const std::string& Method);
    virtual void ExitMethod(const std::string& Method);
    virtual void Log(const std::string& Message, TLogKind Kind, const std::string& User = {},
                     const std::string& Machine = {});
    virtual void LogMethod(const std::string& Method, const std::string& Message, TLogKind Kind,
                           const std::string& User = {}, const std::string& Machine = {});

    // Sets the level of the log and of every writer now in it.
    void SetLevel(TLogLevel NewLevel);

    // The writers in the order they were added (not owning).
    std::vector<TLogWriter*> Writers() const;

    std::string User;    // the last non-empty user name given with a message
    std::string Machine; // the last non-empty machine name given with a message
    TLogLevel Level = llOff;
    int32_t Count = 0; // messages logged so far

private:
    struct Entry {
        TLogWriter* writer;
        std::unique_ptr<TLogWriter> owned; // set when this log owns the writer
    };
    std::vector<Entry> entries;
};

// The program-wide log: null before LogModuleInitialize and after LogModuleFinalize.
extern std::unique_ptr<TLog> GlobalLog;

// Creates GlobalLog (level off, no writers) unless it exists.
void LogModuleInitialize();
// Destroys GlobalLog and any owned writers still attached to it.
void LogModuleFinalize();
