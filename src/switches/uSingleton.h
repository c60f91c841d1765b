// Shared instances: at most one object per class in the process, counted by its holders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>

// Base of the classes whose objects are shared. Obtain one with NewInstance<T>() and give it
// back with FreeInstance(); never delete it directly. One-time set-up goes into InitShared
// (it runs once, when the instance comes into being), clean-up into DoneShared (once, before
// the last release destroys it). Both run while the instance lock is held.
// Creation and release may happen on any thread; nothing else of a descendant is guarded.
class TSingleton {
public:
    TSingleton() = default;
    TSingleton(const TSingleton&) = delete;
    TSingleton& operator=(const TSingleton&) = delete;
    virtual ~TSingleton() = default;

    virtual void InitShared() {}
    virtual void DoneShared() {}

    // The number of holders; 1 after the first NewInstance.
    int32_t RefCount = 0;
};

namespace SingletonDetail {
using Factory = TSingleton* (*)();
TSingleton* NewInstance(const std::string& ClassName, Factory Create);
bool HasInstance(const std::string& ClassName);
} // namespace SingletonDetail

// The shared instance of T: the existing one with one more holder, or a fresh one whose
// InitShared has run. When InitShared fails the fresh instance is destroyed and the failure
// passes on.
template <class T> T* NewInstance() {
    return static_cast<T*>(
        SingletonDetail::NewInstance(typeid(T).name(), []() -> TSingleton* { return new T(); }));
}

// One holder less; the last release runs DoneShared and destroys the instance.
void FreeInstance(TSingleton* Instance);

// True while T has a shared instance.
template <class T> bool HasSharedInstance() {
    return SingletonDetail::HasInstance(typeid(T).name());
}

// The number of classes that have a shared instance now.
std::size_t SharedInstanceCount();

// Module start and finish. The finish releases every instance still held, as often as it
// is held, from the last class to the first.
void SingletonModuleInitialize();
void SingletonModuleFinalize();
