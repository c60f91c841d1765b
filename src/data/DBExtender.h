// TDBExtender: opens a connection with its session settings and owns the query pool on it.
#pragma once

#include "data/uQueryFactory.h"

#include <memory>
#include <string>

class TADOConnection;
class TADOQuery;

// The seconds a login may take unless the caller says otherwise.
inline constexpr int DefaultLoginTimeout = 600;

// The session settings every opened connection receives, in this order, each as a batch.
inline constexpr const char* SessionSettings[] = {
    "set lock_timeout 1800000", "set deadlock_priority low", "set implicit_transactions off"};

// One thread. The connection belongs to the caller.
class TDBExtender {
public:
    // Opens Connection with ConnectionString, the login waiting at most LoginTimeoutSeconds;
    // raises the driver's error when it cannot, and EApplicationError "Transaction in
    // Progress" when a transaction is open on it.
    TDBExtender(TADOConnection* connection, const std::string& connectionString,
                int loginTimeoutSeconds = DefaultLoginTimeout);
    // Destroys the pool and every query in it; the connection is neither closed nor destroyed.
    ~TDBExtender();
    TDBExtender(const TDBExtender&) = delete;
    TDBExtender& operator=(const TDBExtender&) = delete;

    void OpenConnection(TADOConnection* connection, const std::string& connectionString);

    // The pool, created on first use and bound to Connection.
    TQueryFactory& QueryFactory();
    bool HasQueryFactory() const { return FQueryFactory != nullptr; }
    void ReleaseQuery(TADOQuery* query);

    TADOConnection* Connection = nullptr;  // not owned

private:
    std::unique_ptr<TQueryFactory> FQueryFactory;
};
