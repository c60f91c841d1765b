// The form scanner's handler list and its walk over the object tree.
#include "forms/FormScanner.h"

#include "forms/uTranslationConstants.h"

TFormScanner::TFormScanner(TFormComponent Form) : FForm(Form) {}

TFormScanner::~TFormScanner() { Clear(); }

void TFormScanner::DoActions() {
    const size_t count = FHandlers.size();
    for (size_t i = 0; i < count && i < FHandlers.size(); ++i) {
        const std::string name = FHandlers[i]->ActionName();
        DoSpecificAction(name);
    }
}

void TFormScanner::Clear() {
    for (auto& handler : FHandlers) handler.reset();
    FHandlers.clear();
}

void TFormScanner::DoSpecificAction(const std::string& ActionName) { ScanComponent(FForm, ActionName); }

void TFormScanner::DeleteHandler(const std::string& ActionName) {
    for (size_t i = FHandlers.size(); i-- > 0;) {
        if (FHandlers[i]->ActionName() == ActionName) FHandlers.erase(FHandlers.begin() + static_cast<long>(i));
    }
}

std::vector<TFormScanner::THandler> TFormScanner::RemoveHandler(const std::string& ActionName) {
    std::vector<THandler> removed;
    for (size_t i = FHandlers.size(); i-- > 0;) {
        if (FHandlers[i]->ActionName() == ActionName) {
            removed.push_back(std::move(FHandlers[i]));
            FHandlers.erase(FHandlers.begin() + static_cast<long>(i));
        }
    }
    return removed;
}

bool TFormScanner::AddHandler(THandler Handler) {
    if (!Handler || findHandler(Handler->ActionName())) return false;
    FHandlers.push_back(std::move(Handler));
    return true;
}

std::vector<std::string> TFormScanner::ShowHandler() const {
    std::vector<std::string> names;
    for (const auto& handler : FHandlers) names.push_back(handler->ActionName());
    if (names.empty()) names.emplace_back(NoActionHandlerText);
    return names;
}

TActionHandler* TFormScanner::findHandler(const std::string& ActionName) const {
    for (const auto& handler : FHandlers) {
        if (handler->ActionName() == ActionName) return handler.get();
    }
    return nullptr;
}

bool TFormScanner::OfferComponent(TFormComponent Component, const std::string& ActionName) {
    bool matched = false;
    const size_t count = FHandlers.size();
    for (size_t i = 0; i < count && i < FHandlers.size(); ++i) {
        // Hold the handler for the call: an event may not drop it, but keep it safe anyway.
        THandler handler = FHandlers[i];
        if (handler->ActionName() != ActionName || !handler->Enabled()) continue;
        matched = true;
        bool doIt = true;
        if (OnBeforeAction) OnBeforeAction(Component, ActionName, doIt);
        if (doIt) handler->Execute(Component);
    }
    return matched;
}

void TFormScanner::ScanComponent(TFormComponent Component, const std::string& ActionName) {
    if (!Component) return;
    if (OnComponentFound) OnComponentFound(Component);
    OfferComponent(Component, ActionName);

    const std::vector<TFormComponent> owned = OwnedComponents(Component);
    for (TFormComponent child : owned) {
        if (OnComponentFound) OnComponentFound(child);
        if (!OfferComponent(child, ActionName)) continue;
        // A matched child is walked in full; a failure down there ends only this child's walk.
        try {
            const std::vector<TFormComponent> grandChildren = OwnedComponents(child);
            for (TFormComponent grandChild : grandChildren) ScanComponent(grandChild, ActionName);
        } catch (...) {
        }
    }
}
