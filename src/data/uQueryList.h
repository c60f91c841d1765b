// TQueryList: a typed list of queries that does not own its entries.
#pragma once

#include <cstddef>
#include <vector>

class TADOQuery;

class TQueryList {
public:
    void Add(TADOQuery* query) { FItems.push_back(query); }
    TADOQuery* Items(int index) const { return FItems.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(FItems.size()); }
    void Delete(int index) { FItems.erase(FItems.begin() + index); }
    bool Contains(const TADOQuery* query) const;
    int IndexOf(const TADOQuery* query) const;

private:
    std::vector<TADOQuery*> FItems;
};
