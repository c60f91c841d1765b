// The ODBC driver: unixODBC with FreeTDS on Linux, the system's driver manager on Windows.
#pragma once

#include "data/ConnectionString.h"
#include "data/DataDriver.h"

#include <memory>

// A driver that translates each connection string for Settings and opens it through ODBC.
std::shared_ptr<IDataDriver> CreateOdbcDriver(const TOdbcSettings& settings);
