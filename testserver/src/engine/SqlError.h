// A server error as the client sees it: number, class, state and text.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace testserver {

class SqlError : public std::runtime_error {
public:
    SqlError(int number, std::string text, int cls = 16, int state = 1, bool endsBatch = false)
        : std::runtime_error(text), number(number), cls(cls), state(state), endsBatch(endsBatch) {}

    int number;
    int cls;
    int state;
    bool endsBatch;  // a compile-type error: the rest of the batch is not run
    // Errors the same statement reported before this one (SQL Server sends 5133 before 1802).
    struct Earlier {
        int number;
        int cls;
        std::string text;
    };
    std::vector<Earlier> earlier;
};

// An ATTENTION from the client ended the statement: nothing of it stays, the batch ends, and
// the client hears no error, only the acknowledgement.
class Attention : public SqlError {
public:
    Attention() : SqlError(3980, "The request failed to run because the batch is aborted.", 16, 1, true) {}
};

inline SqlError syntaxError(const std::string& near) {
    return SqlError(102, "Incorrect syntax near '" + near + "'.", 15, 1, true);
}

// 916: the login has no way into the database (no user there, not its owner, not sysadmin).
inline SqlError noAccessError(const std::string& login, const std::string& database) {
    return SqlError(916, "The server principal \"" + login + "\" is not able to access the database \"" + database +
                             "\" under the current security context.", 14, 1, true);
}

inline SqlError invalidObject(const std::string& name) {
    return SqlError(208, "Invalid object name '" + name + "'.", 16, 1, true);
}

}  // namespace testserver
