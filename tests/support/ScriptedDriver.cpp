// The scripted in-process driver.
#include "ScriptedDriver.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

bool containsNoCase(const std::string& text, const std::string& part)
{
    const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                [](unsigned char a, unsigned char b) {
                                    return std::tolower(a) == std::tolower(b);
                                });
    return it != text.end();
}

std::vector<TDiagnostic> records(const std::vector<std::string>& messages)
{
    std::vector<TDiagnostic> result;
    for (const auto& message : messages)
        result.push_back(TDiagnostic{message, "42000", 0});
    return result;
}

} // namespace

struct TScriptedDriver::TState {
    struct TConnectionRule {
        std::string Contains;
        bool Accept;
        std::vector<std::string> Messages;
    };
    struct TStatementRule {
        std::string Contains;
        std::string WhenConnection;
        std::optional<std::vector<std::string>> Failure;
        TResultSet Rows;
    };

    std::vector<TConnectionRule> ConnectionRules;
    std::optional<std::vector<std::string>> RefuseUnmatched;
    std::vector<TStatementRule> StatementRules;
    bool OpenInTransaction = false;
    std::vector<TScriptedEvent> Events;
    std::vector<std::pair<std::string, std::string>> StatementsWithConnection;
    int Open = 0;
    int LastLoginTimeout = -1;
    int LastCommandTimeout = -1;

    const TStatementRule* Match(const std::string& sql, const std::string& connection) const
    {
        for (const auto& rule : StatementRules)
            if (containsNoCase(sql, rule.Contains) &&
                (rule.WhenConnection.empty() || connection.find(rule.WhenConnection) != std::string::npos))
                return &rule;
        return nullptr;
    }
};

namespace {

class TScriptedConnection : public IDriverConnection {
public:
    TScriptedConnection(std::shared_ptr<TScriptedDriver::TState> state, std::string connectionString)
        : FState(std::move(state)), FConnectionString(std::move(connectionString)),
          FInTransaction(FState->OpenInTransaction)
    {
        ++FState->Open;
    }
    ~TScriptedConnection() override
    {
        --FState->Open;
        FState->Events.push_back({TScriptedEvent::TKind::Close, FConnectionString});
    }

    void Execute(const std::string& sql, int timeoutSeconds) override
    {
        Run(TScriptedEvent::TKind::Execute, sql, timeoutSeconds);
    }

    TResultSet Query(const std::string& sql, int timeoutSeconds) override
    {
        return Run(TScriptedEvent::TKind::Query, sql, timeoutSeconds);
    }

    bool InTransaction() const override { return FInTransaction; }
    void BeginTransaction() override
    {
        FState->Events.push_back({TScriptedEvent::TKind::Begin, FConnectionString});
        FInTransaction = true;
    }
    void CommitTransaction() override
    {
        FState->Events.push_back({TScriptedEvent::TKind::Commit, FConnectionString});
        FInTransaction = false;
    }
    void RollbackTransaction() override
    {
        FState->Events.push_back({TScriptedEvent::TKind::Rollback, FConnectionString});
        FInTransaction = false;
    }

private:
    TResultSet Run(TScriptedEvent::TKind kind, const std::string& sql, int timeoutSeconds)
    {
        FState->Events.push_back({kind, sql});
        FState->StatementsWithConnection.emplace_back(FConnectionString, sql);
        FState->LastCommandTimeout = timeoutSeconds;
        const auto* rule = FState->Match(sql, FConnectionString);
        if (rule == nullptr)
            return TResultSet();
        if (rule->Failure) {
            FState->Events.push_back({TScriptedEvent::TKind::Failed, sql});
            throw EDatabaseError(records(*rule->Failure));
        }
        return rule->Rows;
    }

    std::shared_ptr<TScriptedDriver::TState> FState;
    std::string FConnectionString;
    bool FInTransaction;
};

} // namespace

TScriptedDriver::TScriptedDriver() : FState(std::make_shared<TState>()) {}

TScriptedDriver::~TScriptedDriver() = default;

void TScriptedDriver::AcceptConnection(const std::string& contains)
{
    FState->ConnectionRules.push_back({contains, true, {}});
}

void TScriptedDriver::RefuseConnection(const std::string& contains, std::vector<std::string> messages)
{
    FState->ConnectionRules.push_back({contains, false, std::move(messages)});
}

void TScriptedDriver::RefuseUnmatched(std::vector<std::string> messages)
{
    FState->RefuseUnmatched = std::move(messages);
}

void TScriptedDriver::FailStatement(const std::string& contains, std::vector<std::string> messages,
                                    const std::string& whenConnection)
{
    FState->StatementRules.push_back({contains, whenConnection, std::move(messages), {}});
}

void TScriptedDriver::ReturnRows(const std::string& contains, TResultSet rows,
                                 const std::string& whenConnection)
{
    FState->StatementRules.push_back({contains, whenConnection, std::nullopt, std::move(rows)});
}

void TScriptedDriver::OpenInTransaction(bool open)
{
    FState->OpenInTransaction = open;
}

std::unique_ptr<IDriverConnection> TScriptedDriver::Connect(const std::string& connectionString,
                                                            int loginTimeoutSeconds)
{
    FState->LastLoginTimeout = loginTimeoutSeconds;
    std::optional<std::vector<std::string>> refusal;
    bool decided = false;
    for (const auto& rule : FState->ConnectionRules) {
        if (connectionString.find(rule.Contains) == std::string::npos)
            continue;
        if (!rule.Accept)
            refusal = rule.Messages;
        decided = true;
        break;
    }
    if (!decided && FState->RefuseUnmatched)
        refusal = FState->RefuseUnmatched;
    if (refusal) {
        FState->Events.push_back({TScriptedEvent::TKind::OpenRefused, connectionString});
        auto diagnostics = records(*refusal);
        if (diagnostics.empty())
            diagnostics.push_back(TDiagnostic{"Login failed", "28000", 18456});
        throw EDatabaseError(std::move(diagnostics));
    }
    FState->Events.push_back({TScriptedEvent::TKind::Open, connectionString});
    return std::make_unique<TScriptedConnection>(FState, connectionString);
}

std::vector<TScriptedEvent> TScriptedDriver::Events() const
{
    return FState->Events;
}

std::vector<std::string> TScriptedDriver::ConnectionStrings() const
{
    std::vector<std::string> result;
    for (const auto& event : FState->Events)
        if (event.Kind == TScriptedEvent::TKind::Open || event.Kind == TScriptedEvent::TKind::OpenRefused)
            result.push_back(event.Text);
    return result;
}

std::vector<std::string> TScriptedDriver::Statements() const
{
    std::vector<std::string> result;
    for (const auto& [connection, sql] : FState->StatementsWithConnection)
        result.push_back(sql);
    return result;
}

std::vector<std::string> TScriptedDriver::StatementsOn(const std::string& connectionContains) const
{
    std::vector<std::string> result;
    for (const auto& [connection, sql] : FState->StatementsWithConnection)
        if (connection.find(connectionContains) != std::string::npos)
            result.push_back(sql);
    return result;
}

int TScriptedDriver::OpenConnections() const
{
    return FState->Open;
}

int TScriptedDriver::LastLoginTimeout() const
{
    return FState->LastLoginTimeout;
}

int TScriptedDriver::LastCommandTimeout() const
{
    return FState->LastCommandTimeout;
}
