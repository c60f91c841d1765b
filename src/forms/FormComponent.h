// What the form support sees of a window toolkit: a component, the components it owns and
// its name. The Qt module walks QObjects, the Windows module its controls' window handles.
#pragma once

#include <string>
#include <vector>

#if defined(BOOSTER_FORMS_WIN32)
struct HWND__;
// A form or a control: its window handle.
using TFormComponent = HWND__*;
#else
class QObject;
using TFormComponent = QObject*;
#endif

// The components that Component owns, in the order the toolkit keeps them (Qt: the child
// objects; Windows: the child windows in their Z order, which is the tab order).
std::vector<TFormComponent> OwnedComponents(TFormComponent Component);
// The component's name ("" when it has none): the key under which a form is registered.
std::string ComponentName(TFormComponent Component);
