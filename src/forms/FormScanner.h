// The form scanner: runs named action handlers over a form and the components it owns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/FormComponent.h"
#include "forms/cActionHandler.h"

// A component's owned components are those the toolkit lists for it (FormComponent.h). Handlers are shared: a handler may serve several scanners (the form translator
// hands its one translation handler to each); a scanner keeps a handler alive while it holds
// it. Used on the UI thread only; a handler or an event must not change the handler list or
// free components while a walk runs.
class TFormScanner {
public:
    using THandler = std::shared_ptr<TActionHandler>;
    using TComponentFound = std::function<void(TFormComponent Component)>;
    using TBeforeAction =
        std::function<void(TFormComponent Component, const std::string& ActionName, bool& DoIt)>;

    explicit TFormScanner(TFormComponent Form);
    ~TFormScanner();

    TFormScanner(const TFormScanner&) = delete;
    TFormScanner& operator=(const TFormScanner&) = delete;

    // Runs every handler's action over the whole form, in list order.
    void DoActions();
    // Releases every handler, first to last.
    void Clear();
    // Walks the form for one action name.
    void DoSpecificAction(const std::string& ActionName);
    // Releases every handler of that name (walking the list from its end).
    void DeleteHandler(const std::string& ActionName);
    // Takes every handler of that name out of the list and hands them back to the caller.
    std::vector<THandler> RemoveHandler(const std::string& ActionName);
    // Appends the handler unless one of the same name is in the list already; true when
    // it was added.
    bool AddHandler(THandler Handler);
    // The handlers' action names in list order, or the one line "Kein Actionhandler in Liste".
    std::vector<std::string> ShowHandler() const;
    // The first handler of that name, or null.
    TActionHandler* findHandler(const std::string& ActionName) const;

    const std::vector<THandler>& Handlers() const { return FHandlers; }
    TFormComponent Form() const { return FForm; }

    TComponentFound OnComponentFound;
    TBeforeAction OnBeforeAction;

private:
    void ScanComponent(TFormComponent Component, const std::string& ActionName);
    // Offers one component to every enabled handler of that name; true when any matched.
    bool OfferComponent(TFormComponent Component, const std::string& ActionName);

    std::vector<THandler> FHandlers;
    TFormComponent FForm;
};
