// The connection opener.
#include "data/DBExtender.h"

#include "data/ADODB.h"
#include "data/ConnectionString.h"
#include "data/DataTrace.h"
#include "errors/uError.h"

TDBExtender::TDBExtender(TADOConnection* connection, const std::string& connectionString,
                         int loginTimeoutSeconds)
{
    DataTraceMethod("TDBExtender.create", MaskConnectionStringPassword(connectionString));
    if (connection == nullptr)
        throw EDatabaseError("Missing connection");
    connection->CommandTimeout = 0;
    connection->ConnectionTimeout = loginTimeoutSeconds;
    OpenConnection(connection, connectionString);
    DataTraceMethod("TDBExtender.create", "Exit");
}

TDBExtender::~TDBExtender() = default;

void TDBExtender::OpenConnection(TADOConnection* connection, const std::string& connectionString)
{
    DataTraceMethod("TDBExtender.OpenConnection", "enter");
    if (connection->InTransaction()) {
        DataTraceMethod("TDBExtender.OpenConnection", "Exception Transaction Active");
        RaiseApplicationError(nullptr, "Transaction in Progress");
    }
    connection->Close();
    connection->SetConnectionString(connectionString);
    connection->Open();
    DataTrace(MaskConnectionStringPassword(connection->ConnectionString()));
    DataTrace(connection->Provider());
    for (const char* setting : SessionSettings) {
        try {
            connection->Execute(setting);
        } catch (...) {
            // A session setting the server refuses is not worth failing the connection for.
        }
    }
    DataTraceMethod("TDBExtender.OpenConnection", connection->Name + " Opened");
    Connection = connection;
    DataTraceMethod("TDBExtender.OpenConnection", "exit");
}

TQueryFactory& TDBExtender::QueryFactory()
{
    if (!FQueryFactory) {
        FQueryFactory = std::make_unique<TQueryFactory>();
        FQueryFactory->SetConnection(Connection);
    }
    return *FQueryFactory;
}

void TDBExtender::ReleaseQuery(TADOQuery* query)
{
    QueryFactory().ReleaseQuery(query);
}
