// The action handler's construction.
#include "forms/cActionHandler.h"

#include <utility>

TActionHandler::TActionHandler(std::string ActionName, bool Enabled)
    : FActionName(std::move(ActionName)), FEnabled(Enabled) {}
