/*
 * Exercises a growable array that stores elements of a fixed size by copying their bytes. The
 * fixture creates a list of Item before each test and frees it afterwards, and fill() appends
 * numbered items so that order and capacity can be checked after adding, removing, clearing and
 * sorting.
 */
#include "core/list.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Item {
    int a;
    int b;
};

struct ListTest : ::testing::Test {
    List list;
    void SetUp() override { list_create(&list, sizeof(Item)); }
    void TearDown() override { list_free(&list); }
    // The list keeps its capacity in bytes, so it is divided by the element size here.
    int capacity_in_elements() const { return list.capacity / (int)sizeof(Item); }
    void fill(int n) {
        for (int i = 0; i < n; i++) {
            Item item{i, -i};
            list_add(&list, &item);
        }
    }
};

TEST_F(ListTest, FreshListIsCreatedAndEmpty) {
    EXPECT_TRUE(list_created(&list));
    EXPECT_EQ(list.elements, nullptr);
    EXPECT_EQ(list_size(&list), 0);
    EXPECT_EQ(list.capacity, 0);
    List never{};
    EXPECT_FALSE(list_created(&never));
}

TEST_F(ListTest, GrowsInBlocksOf64Elements) {
    fill(1);
    EXPECT_EQ(capacity_in_elements(), 64);
    fill(63);
    EXPECT_EQ(capacity_in_elements(), 64);
    fill(1);
    EXPECT_EQ(capacity_in_elements(), 128);
    EXPECT_EQ(list_size(&list), 65);
    EXPECT_EQ(((Item*)list_get(&list, 63))->a, 62);  // fill(63) after fill(1) counts from 0 again
    EXPECT_EQ(((Item*)list_get(&list, 64))->a, 0);
}

// The test for shrinking looks at the size before the removal: with 32 elements 128 - 32 = 96 are
// free, which is not enough, and with 31 it is 97.
TEST_F(ListTest, ShrinksOnlyWhenMoreThan96ElementsAreFree) {
    fill(100);
    ASSERT_EQ(capacity_in_elements(), 128);
    while (list_size(&list) > 31) {
        list_remove(&list, list_size(&list) - 1);
        ASSERT_EQ(capacity_in_elements(), 128) << "after removing down to " << list_size(&list);
    }
    // The removal that starts at 31 elements frees the top block.
    list_remove(&list, 0);
    EXPECT_EQ(capacity_in_elements(), 64);
    // A list of exactly 64 elements' capacity never shrinks.
    while (list_size(&list) > 0) list_remove(&list, 0);
    EXPECT_EQ(capacity_in_elements(), 64);
}

TEST_F(ListTest, RemoveKeepsOrderOfTheRest) {
    fill(5);
    list_remove(&list, 1);
    // The index refers to the list after the first removal: 0 2 3 4 remain, so index 3 is the item
    // 4.
    list_remove(&list, 3);
    ASSERT_EQ(list_size(&list), 3);
    int expected[] = {0, 2, 3};
    for (int i = 0; i < 3; i++) EXPECT_EQ(((Item*)list_get(&list, i))->a, expected[i]);
}

// The returned pointer refers to the new element inside the list, so it can be filled in place.
TEST_F(ListTest, AddWithoutElementAppendsZeroes) {
    fill(1);
    Item* item = (Item*)list_add(&list, nullptr);
    EXPECT_EQ(item, list_get(&list, 1));
    EXPECT_EQ(item->a, 0);
    EXPECT_EQ(item->b, 0);
}

// 200 elements need four blocks, 256 places, and clearing goes back to one block.
TEST_F(ListTest, ClearLeavesRoomForExactly64) {
    fill(200);
    list_clear(&list);
    EXPECT_EQ(list_size(&list), 0);
    EXPECT_EQ(capacity_in_elements(), 64);
    fill(64);
    EXPECT_EQ(capacity_in_elements(), 64);
}

TEST_F(ListTest, SortOrdersByTheComparison) {
    int values[] = {5, -1, 3, 3, 0};
    for (int v : values) {
        Item item{v, 0};
        list_add(&list, &item);
    }
    list_sort(&list, [](const void* x, const void* y) {
        int a = ((const Item*)x)->a, b = ((const Item*)y)->a;
        // Comparing twice gives -1, 0 or 1 without the overflow a subtraction could have.
        return (a > b) - (a < b);
    });
    int sorted[] = {-1, 0, 3, 3, 5};
    for (int i = 0; i < 5; i++) EXPECT_EQ(((Item*)list_get(&list, i))->a, sorted[i]);
}

}  // namespace
