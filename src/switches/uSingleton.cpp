// Shared instances, counted by holders and guarded by one re-entrant lock.
#include "switches/uSingleton.h"

#include <iterator>
#include <map>
#include <memory>
#include <mutex>

namespace {

std::recursive_mutex& instanceLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Class name -> its shared instance, sorted by name.
std::map<std::string, TSingleton*>& instances() {
    static std::map<std::string, TSingleton*> list;
    return list;
}

// Runs DoneShared, then takes the entry out of the list and destroys the instance, also when
// DoneShared fails. The lock is held by the caller.
void destroyInstance(const std::string& className, TSingleton* instance) {
    std::unique_ptr<TSingleton> owned(instance);
    struct Remover {
        const std::string& Name;
        ~Remover() { instances().erase(Name); }
    } remover{className};
    owned->DoneShared();
}

} // namespace

namespace SingletonDetail {

TSingleton* NewInstance(const std::string& ClassName, Factory Create) {
    std::lock_guard<std::recursive_mutex> guard(instanceLock());
    auto found = instances().find(ClassName);
    TSingleton* instance = nullptr;
    if (found != instances().end()) {
        instance = found->second;
    } else {
        std::unique_ptr<TSingleton> fresh(Create());
        instances()[ClassName] = fresh.get();
        try {
            fresh->InitShared();
        } catch (...) {
            instances().erase(ClassName);
            throw;
        }
        instance = fresh.release();
    }
    ++instance->RefCount;
    return instance;
}

bool HasInstance(const std::string& ClassName) {
    std::lock_guard<std::recursive_mutex> guard(instanceLock());
    return instances().count(ClassName) != 0;
}

} // namespace SingletonDetail

void FreeInstance(TSingleton* Instance) {
    if (!Instance)
        return;
    std::lock_guard<std::recursive_mutex> guard(instanceLock());
    if (--Instance->RefCount > 0)
        return;
    for (const auto& [name, instance] : instances()) {
        if (instance == Instance) {
            std::string className = name;
            destroyInstance(className, Instance);
            return;
        }
    }
}

std::size_t SharedInstanceCount() {
    std::lock_guard<std::recursive_mutex> guard(instanceLock());
    return instances().size();
}

void SingletonModuleInitialize() {
    instanceLock();
    instances();
}

void SingletonModuleFinalize() {
    std::lock_guard<std::recursive_mutex> guard(instanceLock());
    while (!instances().empty()) {
        const std::string name = std::prev(instances().end())->first;
        TSingleton* instance = std::prev(instances().end())->second;
        for (;;) {
            auto entry = instances().find(name);
            if (entry == instances().end() || entry->second != instance)
                break;
            FreeInstance(instance);
        }
    }
}
