// The installed window factory.
#include "window/WindowSeam.h"

#include <utility>

namespace {
TWindowFactory& factorySlot() {
    static TWindowFactory factory;
    return factory;
}
}  // namespace

void InstallWindowFactory(TWindowFactory Factory) { factorySlot() = std::move(Factory); }

const TWindowFactory& InstalledWindowFactory() { return factorySlot(); }
