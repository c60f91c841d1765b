// The query pool.
#include "data/uQueryFactory.h"

#include "data/ADODB.h"
#include "data/DataTrace.h"

#include <algorithm>

TQueryFactory::~TQueryFactory()
{
    FreeQueries(Used);
    FreeQueries(Free);
    // Queries that were created but never reached a list (a failure in between).
    FOwned.clear();
}

TADOQuery* TQueryFactory::createQuery()
{
    struct TraceOnExit {
        ~TraceOnExit() { DataTrace("TQueryFactory.createQuery created"); }
    } traceOnExit;

    auto query = std::make_unique<TADOQuery>();
    ++Counter;
    query->Name = "ADOQuery" + std::to_string(Counter);
    query->CommandTimeout = 0;
    query->SetConnection(Connection);
    query->Close();
    FOwned.push_back(std::move(query));
    return FOwned.back().get();
}

TADOQuery* TQueryFactory::TakeQuery()
{
    if (Free.Count() == 0)
        return createQuery();
    const int last = Free.Count() - 1;
    TADOQuery* query = Free.Items(last);
    query->Close();
    query->ClearSQL();
    query->ExecuteOptions = TExecuteOption::None;
    query->Filter.clear();
    query->Filtered = false;
    Free.Delete(last);
    return query;
}

TADOQuery* TQueryFactory::GetQuery()
{
    TADOQuery* query = TakeQuery();
    Used.Add(query);
    return query;
}

void TQueryFactory::ReleaseQuery(TADOQuery* query)
{
    if (query == nullptr)
        return;
    query->Close();
    query->ClearSQL();
    for (int i = Used.Count() - 1; i >= 0; --i) {
        try {
            if (Used.Items(i) == query) {
                Free.Add(query);
                Used.Delete(i);
            }
        } catch (...) {
            // A failure with one entry does not stop the search through the others.
        }
    }
}

void TQueryFactory::FreeQueries(TQueryList& list)
{
    while (list.Count() > 0) {
        TADOQuery* query = list.Items(0);
        try {
            query->Close();
            const auto it = std::find_if(FOwned.begin(), FOwned.end(),
                                         [query](const auto& owned) { return owned.get() == query; });
            if (it != FOwned.end())
                FOwned.erase(it);
        } catch (...) {
            // The loop must end even when a query fails to close.
        }
        list.Delete(0);
    }
}
