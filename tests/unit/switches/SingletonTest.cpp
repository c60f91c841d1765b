// Shared instances: counting, one-time set-up and clean-up, the module finish, the lock.
#include "errors/Exception.h"
#include "switches/uSingleton.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

int initCount = 0;
int doneCount = 0;

struct Counted : TSingleton {
    void InitShared() override { ++initCount; }
    void DoneShared() override { ++doneCount; }
};
struct Other : TSingleton {};
struct FailingSetUp : TSingleton {
    void InitShared() override { throw Exception("set-up failed"); }
};
// Takes another shared instance inside its own set-up: the lock must be re-entrant.
struct Nested : TSingleton {
    void InitShared() override { Inner = NewInstance<Other>(); }
    void DoneShared() override { FreeInstance(Inner); }
    Other* Inner = nullptr;
};

class SingletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        SingletonModuleInitialize();
        initCount = 0;
        doneCount = 0;
    }
    void TearDown() override { SingletonModuleFinalize(); }
};

TEST_F(SingletonTest, HoldersAreCountedAndTheLastReleaseDestroys) {
    Counted* first = NewInstance<Counted>();
    Counted* second = NewInstance<Counted>();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->RefCount, 2);
    EXPECT_EQ(initCount, 1);

    FreeInstance(first);
    EXPECT_TRUE(HasSharedInstance<Counted>());
    EXPECT_EQ(second->RefCount, 1);
    EXPECT_EQ(doneCount, 0);

    FreeInstance(second);
    EXPECT_FALSE(HasSharedInstance<Counted>());
    EXPECT_EQ(doneCount, 1);

    // A later request creates a fresh instance and sets it up again.
    Counted* fresh = NewInstance<Counted>();
    EXPECT_EQ(fresh->RefCount, 1);
    EXPECT_EQ(initCount, 2);
    FreeInstance(fresh);
}

TEST_F(SingletonTest, EachClassHasItsOwnInstance) {
    Counted* counted = NewInstance<Counted>();
    Other* other = NewInstance<Other>();
    EXPECT_NE(static_cast<TSingleton*>(counted), static_cast<TSingleton*>(other));
    EXPECT_EQ(SharedInstanceCount(), 2u);
    FreeInstance(other);
    EXPECT_EQ(SharedInstanceCount(), 1u);
    EXPECT_TRUE(HasSharedInstance<Counted>());
    FreeInstance(counted);
}

TEST_F(SingletonTest, ModuleFinishReleasesWhatIsStillHeld) {
    NewInstance<Counted>();
    NewInstance<Counted>();
    NewInstance<Other>();
    SingletonModuleFinalize();
    EXPECT_EQ(SharedInstanceCount(), 0u);
    EXPECT_EQ(doneCount, 1);
}

TEST_F(SingletonTest, FailedSetUpLeavesNoInstance) {
    EXPECT_THROW(NewInstance<FailingSetUp>(), Exception);
    EXPECT_FALSE(HasSharedInstance<FailingSetUp>());
    EXPECT_EQ(SharedInstanceCount(), 0u);
}

TEST_F(SingletonTest, SetUpMayTakeOtherInstances) {
    Nested* nested = NewInstance<Nested>();
    ASSERT_NE(nested->Inner, nullptr);
    EXPECT_TRUE(HasSharedInstance<Other>());
    FreeInstance(nested);
    EXPECT_EQ(SharedInstanceCount(), 0u);

    NewInstance<Nested>();
    SingletonModuleFinalize();
    EXPECT_EQ(SharedInstanceCount(), 0u);
}

TEST_F(SingletonTest, ThreadsShareOneInstance) {
    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::vector<std::thread> workers;
    std::vector<Counted*> seen(threads);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &seen] {
            for (int i = 0; i < rounds; ++i)
                seen[t] = NewInstance<Counted>();
        });
    for (std::thread& worker : workers)
        worker.join();
    for (Counted* instance : seen)
        EXPECT_EQ(instance, seen[0]);
    EXPECT_EQ(seen[0]->RefCount, threads * rounds);
    EXPECT_EQ(initCount, 1);
}

} // namespace
