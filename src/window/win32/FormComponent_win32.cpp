// The form support's view of the Windows module: a component is a window, its owned
// components are its child windows in Z order (the tab order), its name the control's name.
#include "forms/FormComponent.h"

#include "window/win32/Win32.h"

std::vector<TFormComponent> OwnedComponents(TFormComponent Component) {
    std::vector<TFormComponent> owned;
    if (!Component) return owned;
    for (HWND child = GetWindow(Component, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        owned.push_back(child);
    return owned;
}

std::string ComponentName(TFormComponent Component) {
    const char* name = Win32::ControlName(Component);
    return name ? name : "";
}
