// TADOConnection and TADOQuery on the driver seam.
#include "data/ADODB.h"

#include "platform/TextCase.h"

#include <algorithm>
#include <cctype>

TADOConnection::TADOConnection(std::shared_ptr<IDataDriver> driver) : FDriver(std::move(driver))
{
    if (!FDriver)
        throw EDatabaseError("No database driver");
}

TADOConnection::~TADOConnection()
{
    for (TADOQuery* query : FQueries) {
        query->FActive = false;
        query->FResult = TResultSet();
        query->FConnection = nullptr;
    }
    FQueries.clear();
    Close();
}

void TADOConnection::SetConnectionString(const std::string& text)
{
    if (Connected())
        Close();
    FConnectionString = text;
}

void TADOConnection::Open()
{
    if (Connected())
        return;
    if (FConnectionString.empty())
        throw EDatabaseError("Missing connection string");
    std::unique_ptr<IDriverConnection> opened = FLoginGuard.Connect(FDriver, FConnectionString, ConnectionTimeout);
    std::lock_guard<std::mutex> lock(FCancelLock);
    FConnection = std::move(opened);
}

void TADOConnection::Open(const std::string&, const std::string&)
{
    Open();
}

void TADOConnection::Close()
{
    for (TADOQuery* query : FQueries)
        query->Close();
    std::unique_ptr<IDriverConnection> closing;
    {
        std::lock_guard<std::mutex> lock(FCancelLock);
        closing = std::move(FConnection);
    }
    // Disconnecting may take its time; a Cancel meanwhile must not wait for it.
    closing.reset();
}

void TADOConnection::Cancel()
{
    FCancelled = true;
    FLoginGuard.Cancel();
    std::lock_guard<std::mutex> lock(FCancelLock);
    if (FConnection)
        FConnection->Cancel();
}

bool TADOConnection::InTransaction() const
{
    return FConnection && FConnection->InTransaction();
}

void TADOConnection::BeginTrans()
{
    DriverConnection().BeginTransaction();
}

std::string TADOConnection::Provider() const
{
    return FDriver->ProviderName();
}

void TADOConnection::Execute(const std::string& sql)
{
    StatementConnection().Execute(sql, CommandTimeout);
}

IDriverConnection& TADOConnection::DriverConnection()
{
    if (!FConnection)
        throw EDatabaseError("Connection is not open");
    return *FConnection;
}

IDriverConnection& TADOConnection::StatementConnection()
{
    IDriverConnection& connection = DriverConnection();
    if (FCancelled)
        throw EDatabaseError(std::vector<TDiagnostic>{TDiagnostic{StatementCancelledText, "HY008", 0}});
    return connection;
}

void TADOConnection::Attach(TADOQuery* query)
{
    FQueries.insert(query);
}

void TADOConnection::Detach(TADOQuery* query)
{
    FQueries.erase(query);
}

TADOQuery::~TADOQuery()
{
    if (FConnection)
        FConnection->Detach(this);
}

void TADOQuery::SetConnection(TADOConnection* connection)
{
    if (connection == FConnection)
        return;
    Close();
    if (FConnection)
        FConnection->Detach(this);
    FConnection = connection;
    if (FConnection)
        FConnection->Attach(this);
}

void TADOQuery::SetSQL(const std::string& text)
{
    Close();
    FSQL = text;
}

void TADOQuery::ExecSQL()
{
    if (!FConnection)
        throw EDatabaseError("Missing connection");
    Close();
    FConnection->StatementConnection().Execute(FSQL, CommandTimeout);
}

void TADOQuery::Open()
{
    if (FActive)
        return;
    if (!FConnection)
        throw EDatabaseError("Missing connection");
    TResultSet result = FConnection->StatementConnection().Query(FSQL, CommandTimeout);
    if (result.Columns.empty())
        throw EDatabaseError("The statement returned no result set");
    FResult = std::move(result);
    FRow = 0;
    FActive = true;
}

void TADOQuery::Close()
{
    FActive = false;
    FResult = TResultSet();
    FRow = 0;
}

bool TADOQuery::Eof() const
{
    return !FActive || FRow >= FResult.Rows.size();
}

void TADOQuery::Next()
{
    if (!Eof())
        ++FRow;
}

size_t TADOQuery::columnIndex(const std::string& fieldName) const
{
    if (!FActive)
        throw EDatabaseError("Query is not open");
    for (size_t i = 0; i < FResult.Columns.size(); ++i)
        if (SameText(FResult.Columns[i], fieldName))
            return i;
    throw EDatabaseError(Name + ": Field '" + fieldName + "' not found");
}

std::string TADOQuery::FieldAsString(const std::string& fieldName) const
{
    const size_t column = columnIndex(fieldName);
    if (Eof())
        return std::string();
    const TCell& cell = FResult.Rows[FRow].at(column);
    return cell ? *cell : std::string();
}

bool TADOQuery::FieldIsNull(const std::string& fieldName) const
{
    const size_t column = columnIndex(fieldName);
    return Eof() || !FResult.Rows[FRow].at(column).has_value();
}
