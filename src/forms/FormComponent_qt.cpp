// The form support's view of Qt: a component's owned components are its child objects.
#include "forms/FormComponent.h"

#include <QObject>

std::vector<TFormComponent> OwnedComponents(TFormComponent Component) {
    if (!Component) return {};
    const QObjectList children = Component->children();
    return {children.begin(), children.end()};
}

std::string ComponentName(TFormComponent Component) {
    return Component ? Component->objectName().toStdString() : std::string();
}
