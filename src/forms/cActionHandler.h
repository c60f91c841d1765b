// The action handler: a named operation that a form scanner runs on the components of a form.
#pragma once

#include <string>

#include "forms/FormComponent.h"

// A handler answers to one action name (compared exactly, case-sensitive) and acts on one
// component at a time. Used on the UI thread only.
class TActionHandler {
public:
    explicit TActionHandler(std::string ActionName, bool Enabled = true);
    virtual ~TActionHandler() = default;

    TActionHandler(const TActionHandler&) = delete;
    TActionHandler& operator=(const TActionHandler&) = delete;

    const std::string& ActionName() const { return FActionName; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value) { FEnabled = Value; }

    // Called once before a handler is used on a form; nothing in the scanner calls it.
    virtual void Prepare() {}
    // Performs the action on one component.
    virtual void Execute(TFormComponent Component) = 0;

private:
    std::string FActionName;
    bool FEnabled;
};
