// Trace lines of the data layer (kind 1 on the global log). Internal to the data layer.
#pragma once

#include <string>

void DataTraceMethod(const std::string& method, const std::string& message);
void DataTrace(const std::string& message);
