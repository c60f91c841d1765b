// The database error.
#include "data/DataDriver.h"

#include <algorithm>

namespace {

// The record that says best what went wrong: the server's own (a native error number) before
// the driver's and the driver manager's, which for a refused login only add "Unable to connect".
std::string failureText(const std::vector<TDiagnostic>& records)
{
    if (records.empty())
        return "Unknown database error";
    const auto server = std::find_if(records.begin(), records.end(),
                                     [](const TDiagnostic& record) { return record.NativeError != 0; });
    return WithoutDriverTags(server != records.end() ? server->Message : records.front().Message);
}

} // namespace

bool HasServerError(const std::exception& E, long Number)
{
    const auto* database = dynamic_cast<const EDatabaseError*>(&E);
    if (!database)
        return false;
    for (const TDiagnostic& record : database->Records)
        if (record.NativeError == Number)
            return true;
    return false;
}

std::string WithoutDriverTags(const std::string& message)
{
    std::string::size_type start = 0;
    while (start < message.size() && message[start] == '[') {
        const auto close = message.find(']', start);
        if (close == std::string::npos || message.find('[', start + 1) < close)
            break;
        const std::string tag = message.substr(start + 1, close - start - 1);
        start = close + 1;
        // The server's text follows its tag, and may itself begin with a bracket.
        if (tag == "SQL Server")
            break;
    }
    return start < message.size() ? message.substr(start) : message;
}

EDatabaseError::EDatabaseError(std::vector<TDiagnostic> records)
    : Exception(failureText(records)), Records(std::move(records))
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
