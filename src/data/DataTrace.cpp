// Trace lines of the data layer go to the global log with kind 1, empty user and machine.
#include "data/DataTrace.h"

#include "log/uLog.h"

void DataTraceMethod(const std::string& method, const std::string& message)
{
    if (GlobalLog)
        GlobalLog->LogMethod(method, message, lkTrace);
}

void DataTrace(const std::string& message)
{
    if (GlobalLog)
        GlobalLog->Log(message, lkTrace);
}
