// TScriptedDriver: an in-process driver for tests. It is told which connection strings open,
// which statements fail (with which messages) and which return rows, and records everything
// it was asked.
#pragma once

#include "data/DataDriver.h"

#include <memory>
#include <string>
#include <vector>

// One thing the driver was asked to do, in order.
struct TScriptedEvent {
    enum class TKind { Open, OpenRefused, Close, Execute, Query, Failed, Begin, Commit, Rollback };
    TKind Kind;
    std::string Text;  // the connection string or the statement text
    bool operator==(const TScriptedEvent&) const = default;
};

class TScriptedDriver : public IDataDriver {
public:
    TScriptedDriver();
    ~TScriptedDriver() override;

    // Connection strings. Rules are tried in the order they were given; the first whose
    // text occurs in the connection string decides. With no matching rule the string opens,
    // unless RefuseUnmatched was called.
    void AcceptConnection(const std::string& contains);
    void RefuseConnection(const std::string& contains, std::vector<std::string> messages);
    void RefuseUnmatched(std::vector<std::string> messages);

    // Statements. A statement text that contains Contains (any letter case) fails with one
    // diagnostic record per message, in order, or returns Rows. WhenConnection, if not
    // empty, limits the rule to connections whose string contains it. First matching rule
    // wins; with none the statement succeeds with no rows.
    void FailStatement(const std::string& contains, std::vector<std::string> messages,
                       const std::string& whenConnection = std::string());
    void ReturnRows(const std::string& contains, TResultSet rows,
                    const std::string& whenConnection = std::string());

    // Connections opened from now on start inside a transaction.
    void OpenInTransaction(bool open);

    std::string ProviderName() const override { return "Scripted"; }
    std::unique_ptr<IDriverConnection> Connect(const std::string& connectionString,
                                               int loginTimeoutSeconds) override;

    // What the driver saw.
    std::vector<TScriptedEvent> Events() const;
    std::vector<std::string> ConnectionStrings() const;   // every Connect, opened or refused
    std::vector<std::string> Statements() const;          // every Execute and Query text
    std::vector<std::string> StatementsOn(const std::string& connectionContains) const;
    int OpenConnections() const;                          // connections alive now
    int LastLoginTimeout() const;
    int LastCommandTimeout() const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};
