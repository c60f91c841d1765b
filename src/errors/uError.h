// The application error: an exception that keeps the messages of the failures below it.
#pragma once

#include "errors/Exception.h"

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

// A failure that carries the database engine's own messages (one per diagnostic record).
// The data layer's database error implements it; wrapping keeps these messages as a detail
// list without the error module knowing the data layer.
class IEngineErrors {
public:
    virtual ~IEngineErrors() = default;
    // The engine's messages in the engine's order, first to last.
    virtual std::vector<std::string> EngineMessages() const = 0;
};

// One line of an error: a message of a failure below it, with the engine's messages attached
// when that failure was a database engine error. Lines are values: copying an error copies
// its lines and detail lists, so no two errors ever share one.
struct TErrorLine {
    std::string Text;
    std::optional<std::vector<std::string>> Details;

    bool operator==(const TErrorLine&) const = default;
};

// What the error module calls to create the error dialog at start-up. The window side fills
// these in; without them no dialog exists and EnsureDialog does nothing.
struct TErrorDialogHooks {
    std::function<bool()> Exists;  // whether the error dialog has been created
    std::function<void()> Create;  // creates the error dialog
};

class EError : public Exception {
public:
    explicit EError(std::string message) : Exception(std::move(message)) {}
    ~EError() override = default;

    std::string ClassName() const override { return "EError"; }

    // Appends Text as a line without a detail list.
    void AddLine(std::string text);

    // An error with n lines has n + 1 levels, numbered from 1: level k (k <= n) is line k - 1,
    // level n + 1 is the error's own Message.
    int LevelCount() const { return static_cast<int>(Lines.size()) + 1; }
    // The text of a level; throws std::out_of_range outside 1..LevelCount().
    const std::string& LevelText(int level) const;
    // The detail list of a level, or null when it has none (the top level never has one).
    const std::vector<std::string>* LevelDetails(int level) const;

    // Innermost cause first.
    std::vector<TErrorLine> Lines;

    static bool DialogExists();
    static void EnsureDialog();
    // Installs (or, with empty hooks, removes) the dialog hooks.
    static void SetDialogHooks(TErrorDialogHooks hooks);
};

class EApplicationError : public EError {
public:
    explicit EApplicationError(std::string message) : EError(std::move(message)) {}
    std::string ClassName() const override { return "EApplicationError"; }
};

// The name of a failure's type as error lines show it: ClassName() for an Exception, the
// C++ type name otherwise.
std::string ErrorTypeName(const std::exception& error);

// Gives Target the lines that wrapping Cause adds (nothing when Cause is null).
void WrapCause(EError& target, const std::exception* cause);

// Raises a new ErrorClass (EError or a descendant) with Message that keeps the messages of
// Cause (may be null) as its lines. Never returns.
template <class ErrorClass = EError>
[[noreturn]] void RaiseWrapped(const std::exception* cause, const std::string& message)
{
    static_assert(std::is_base_of_v<EError, ErrorClass>, "ErrorClass must be an EError");
    ErrorClass error(message);
    WrapCause(error, cause);
    throw error;
}

// RaiseWrapped with EApplicationError.
[[noreturn]] void RaiseApplicationError(const std::exception* cause, const std::string& message);
