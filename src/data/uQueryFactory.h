// TQueryFactory: hands out queries bound to one connection and takes them back for reuse.
#pragma once

#include "data/uQueryList.h"

#include <memory>
#include <vector>

class TADOConnection;
class TADOQuery;

// One thread. Owns every query it created until it is destroyed.
class TQueryFactory {
public:
    TQueryFactory() = default;
    ~TQueryFactory();
    TQueryFactory(const TQueryFactory&) = delete;
    TQueryFactory& operator=(const TQueryFactory&) = delete;

    void SetConnection(TADOConnection* connection) { Connection = connection; }

    // A query for the caller, registered in Used; the last one given back is reused first.
    TADOQuery* GetQuery();
    // Closes Query and clears its SQL text; a query of Used moves to Free.
    void ReleaseQuery(TADOQuery* query);

    TADOQuery* createQuery();
    TADOQuery* TakeQuery();

    int Counter = 0;
    TQueryList Used;
    TQueryList Free;
    TADOConnection* Connection = nullptr;  // not owned

private:
    void FreeQueries(TQueryList& list);
    std::vector<std::unique_ptr<TADOQuery>> FOwned;
};
