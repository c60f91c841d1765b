// The database error.
#include "data/DataDriver.h"

namespace {

std::string firstMessage(const std::vector<TDiagnostic>& records)
{
    return records.empty() ? std::string("Unknown database error") : records.front().Message;
}

} // namespace

EDatabaseError::EDatabaseError(std::vector<TDiagnostic> records)
    : Exception(firstMessage(records)), Records(std::move(records))
{
}

EDatabaseError::EDatabaseError(const std::string& message)
    : Exception(message), Records{TDiagnostic{message, std::string(), 0}}
{
}

std::vector<std::string> EDatabaseError::EngineMessages() const
{
    std::vector<std::string> messages;
    messages.reserve(Records.size());
    for (const auto& record : Records)
        messages.push_back(record.Message);
    return messages;
}
