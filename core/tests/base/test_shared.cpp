#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tarvox/base/shared.hpp"

using tarvox::Shared;
using tarvox::SharedList;

// A holder of the storage (a view handed out to Python, say) must keep reading
// the elements it saw, whatever happens to the list afterwards: replacement,
// copy, move construction and move assignment. Under AddressSanitizer a
// use-after-free shows here as a crash; without it, as a wrong value.
TEST(SharedList, HoldersKeepTheirElementsThroughEveryOperation) {
    using List = SharedList<std::string>;
    struct Case {
        const char* name;
        void (*operation)(List& list);
    };
    static List sink;
    const Case cases[] = {
        {"replace", [](List& list) { list = std::vector<std::string>{"x"}; }},
        {"copy-assign", [](List& list) { list = List(std::vector<std::string>{"y"}); }},
        {"move-construct", [](List& list) { List taken(std::move(list)); }},
        {"move-assign", [](List& list) { sink = std::move(list); }},
        {"move-assign-then-destroy",
         [](List& list) {
             List other;
             other = std::move(list);
         }},
        {"self-move",
         [](List& list) {
             List& alias = list;
             list = std::move(alias);
         }},
    };
    for (const auto& c : cases) {
        List list(std::vector<std::string>{"a long enough string to live on the heap", "b"});
        const std::shared_ptr<std::vector<std::string>> held = list.storage();
        c.operation(list);
        ASSERT_EQ(held->size(), 2u) << c.name;
        EXPECT_EQ((*held)[0], "a long enough string to live on the heap") << c.name;
        EXPECT_EQ((*held)[1], "b") << c.name;
    }
}

TEST(SharedList, MoveHandsTheStorageOverAndLeavesTheSourceEmpty) {
    SharedList<int> list(std::vector<int>{1, 2, 3});
    const auto storage = list.storage();
    SharedList<int> moved(std::move(list));
    EXPECT_EQ(moved.storage(), storage);  // views follow the list
    EXPECT_TRUE(list.empty());            // NOLINT: the source is usable after a move
    EXPECT_NE(list.storage(), storage);
    list = std::vector<int>{4};
    EXPECT_EQ(storage->size(), 3u);

    SharedList<int> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.storage(), storage);
    EXPECT_TRUE(moved.empty());  // NOLINT
}

TEST(SharedList, CopiesAreDeepAndElementsChangeInPlace) {
    SharedList<int> list(std::vector<int>{1, 2});
    SharedList<int> copy(list);
    EXPECT_NE(copy.storage(), list.storage());
    const auto storage = list.storage();
    list[0] = 7;
    EXPECT_EQ((*storage)[0], 7);
    EXPECT_EQ(copy[0], 1);
}

TEST(Shared, AssignmentMakesNewStorageAndHoldersKeepTheOldValue) {
    Shared<std::string> value(std::string("first value, long enough for the heap"));
    const std::shared_ptr<std::string> held = value.storage();
    value = std::string("second");
    EXPECT_EQ(*held, "first value, long enough for the heap");
    EXPECT_EQ(*value, "second");
    EXPECT_NE(value.storage(), held);

    // Changes in place are seen by holders of the current storage.
    const auto current = value.storage();
    value->append("!");
    value.value() += "?";
    EXPECT_EQ(*current, "second!?");
}

TEST(Shared, MovesNeverEmptyStorageThatOthersHold) {
    Shared<std::vector<int>> value(std::vector<int>{1, 2, 3});
    const auto held = value.storage();
    Shared<std::vector<int>> moved(std::move(value));
    EXPECT_EQ(moved.storage(), held);
    EXPECT_EQ(held->size(), 3u);
    EXPECT_TRUE(value->empty());  // NOLINT: fresh storage of its own
    EXPECT_NE(value.storage(), held);

    Shared<std::vector<int>> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.storage(), held);
    EXPECT_EQ(held->size(), 3u);

    Shared<std::vector<int>> copy(assigned);
    EXPECT_NE(copy.storage(), held);
    EXPECT_EQ(*copy, *assigned);
}

TEST(Shared, ValueWithoutDefaultIsCopiedOnMove) {
    struct NoDefault {
        explicit NoDefault(int v) : value(v) {}
        int value;
    };
    Shared<NoDefault> value(NoDefault(5));
    const auto held = value.storage();
    Shared<NoDefault> moved(std::move(value));
    EXPECT_EQ(held->value, 5);
    EXPECT_EQ(moved->value, 5);
    EXPECT_EQ(value->value, 5);  // NOLINT: the source keeps a value of its own
}
