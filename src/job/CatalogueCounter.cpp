// The copy's rows from the catalogue, on a connection beside the run's.
#include "job/CatalogueCounter.h"

#include <utility>

#include "data/ADODB.h"
#include "data/DBExtender.h"
#include "data/DataDriver.h"
#include "errors/Exception.h"

TCatalogueCounter::TCatalogueCounter(std::shared_ptr<IDataDriver> Driver, std::string ConnectionString,
                                     int LoginTimeout)
    : FConnection(std::make_unique<TADOConnection>(std::move(Driver))),
      FConnectionString(std::move(ConnectionString)),
      FLoginTimeout(LoginTimeout) {
    FConnection->LoginPrompt = false;
}

TCatalogueCounter::~TCatalogueCounter() = default;

void TCatalogueCounter::Open() {
    TDBExtender opener(FConnection.get(), FConnectionString, FLoginTimeout);
    for (const char* setting : CounterSessionSettings) {
        try {
            FConnection->Execute(setting);
        } catch (const std::exception&) {
            // A server that cannot read uncommitted rows still counts committed ones; one
            // that cannot set the time-out to 0 is not asked at all.
            if (FConnection->Cancelled() || setting == CounterSessionSettings[0]) throw;
        }
    }
}

std::optional<long long> TCatalogueCounter::Count(const char* Sql) {
    TADOQuery query;
    query.SetConnection(FConnection.get());
    query.SetSQL(Sql);
    query.Open();
    if (query.Eof() || query.FieldIsNull("CountedRows")) return std::nullopt;
    const std::string text = query.FieldAsString("CountedRows");
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        throw Exception("Keine Zeilenzahl: " + text);
    }
}

std::optional<long long> TCatalogueCounter::SourceRows() { return Count(SourceRowsQuery); }

std::optional<long long> TCatalogueCounter::CopiedRows() {
    try {
        FLastCopied = Count(CopiedRowsQuery);
    } catch (const std::exception& E) {
        if (!HasServerError(E, 1222) || FConnection->Cancelled()) throw;
    }
    return FLastCopied;
}

void TCatalogueCounter::Cancel() { FConnection->Cancel(); }
