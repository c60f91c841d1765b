// TQueryList lookups.
#include "data/uQueryList.h"

#include <algorithm>

bool TQueryList::Contains(const TADOQuery* query) const
{
    return IndexOf(query) >= 0;
}

int TQueryList::IndexOf(const TADOQuery* query) const
{
    const auto it = std::find(FItems.begin(), FItems.end(), query);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}
