/*
 * Checks a chained hash table with fixed key and value sizes: its hash functions, its growth, and
 * the order in which it visits entries. Expected hashes are recomputed by hand, and bucket counts
 * are compared after each phase to pin down when the table resizes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/hashtable.h"

namespace {

// Puts every key in the same bucket, so that they form a single chain.
uint32_t same_hash(const void*, size_t) { return 3; }

std::vector<int> keys_in_order(HashTable* t) {
    std::vector<int> keys;
    // The callback captures nothing; the vector reaches it through the user pointer.
    ht_iterate(
        t,
        [](void* key, void*, void* user) {
            int k;
            memcpy(&k, key, 4);
            ((std::vector<int>*)user)->push_back(k);
        },
        &keys);
    return keys;
}

}  // namespace

TEST(HashTable, Hashes) {
    // 5381, then h * 33 ^ byte, bytes taken as signed.
    const uint8_t a[] = {'a', 'b'};
    EXPECT_EQ(ht_hash_default(a, 2), ((5381u * 33) ^ 'a') * 33 ^ 'b');
    const uint8_t high[] = {0xFF};
    // As a signed byte 0xFF is -1, which widens to 32 set bits; taken as unsigned it would flip
    // only the low eight.
    EXPECT_EQ(ht_hash_default(high, 1), (5381u * 33) ^ 0xFFFFFFFFu);
    EXPECT_EQ(ht_hash_default(a, 0), 5381u);
    uint32_t k = 0x12345678, h = k;
    h = (h ^ (h >> 16)) * 0x45d9f3bu;
    h = (h ^ (h >> 16)) * 0x45d9f3bu;
    h ^= h >> 16;
    EXPECT_EQ(ht_hash_int(&k, 4), h);
    uint32_t other = 0x12345679;
    EXPECT_EQ(ht_compare_int(&k, &k, 4), 0);
    EXPECT_NE(ht_compare_int(&k, &other, 4), 0);
}

TEST(HashTable, InsertOverwriteGrowClear) {
    HashTable t;
    ASSERT_EQ(ht_setup(&t, 4, 8, 2), 0);
    EXPECT_EQ(t.bucket_count, 8);  // at least 8
    for (int i = 0; i < 8; i++) {
        double v = i * 1.5;
        EXPECT_EQ(ht_insert(&t, &i, &v), 0);
    }
    EXPECT_EQ(t.bucket_count, 8);
    int key = 3;
    double v = -1;
    // Even an overwrite grows a full table: count stays 8 while the buckets double.
    EXPECT_EQ(ht_insert(&t, &key, &v), 1);  // present: value overwritten
    EXPECT_EQ(t.count, 8);
    EXPECT_EQ(t.bucket_count, 16);  // count equalled the buckets before this insert
    EXPECT_EQ(t.grow_hint, 80);
    // Values sit right after their key, so a double may be unaligned: copy it out.
    double stored = 0;
    memcpy(&stored, ht_get(&t, &key), sizeof stored);
    EXPECT_EQ(stored, -1.0);
    for (int i = 8; i < 40; i++) ht_insert(&t, &i, &v);
    EXPECT_EQ(t.count, 40);
    // Doubling happens on the inserts that find 16 and then 32 entries, giving 32 and then 64
    // buckets.
    EXPECT_EQ(t.bucket_count, 64);
    for (int i = 0; i < 40; i++) EXPECT_TRUE(ht_contains(&t, &i)) << i;
    key = 40;
    EXPECT_FALSE(ht_contains(&t, &key));
    EXPECT_EQ(ht_get(&t, &key), nullptr);
    std::vector<int> seen = keys_in_order(&t);
    EXPECT_EQ(seen.size(), 40u);
    ht_clear(&t);
    EXPECT_EQ(t.count, 0);
    EXPECT_EQ(t.bucket_count, 8);
    EXPECT_TRUE(keys_in_order(&t).empty());
    key = 5;
    EXPECT_EQ(ht_insert(&t, &key, &v), 0);
    ht_destroy(&t);
    EXPECT_EQ(t.buckets, nullptr);
    EXPECT_EQ(ht_insert(&t, &key, &v), -1);  // a destroyed table refuses
}

TEST(HashTable, ChainsIterateFromTheirHead) {
    HashTable t;
    ASSERT_EQ(ht_setup(&t, 4, 4, 8), 0);
    // Set before the first insert, because entries are placed by their hash.
    t.hash = same_hash;
    // Five entries in eight buckets cause no growth, which could reorder the chain.
    for (int i = 1; i <= 5; i++) ht_insert(&t, &i, &i);
    // New entries go to the head of their chain.
    EXPECT_EQ(keys_in_order(&t), (std::vector<int>{5, 4, 3, 2, 1}));
    int sum = 0;
    ht_for_each(&t, [&](void*, void* value) { sum += *(int*)value; });
    EXPECT_EQ(sum, 15);
    ht_destroy(&t);
}
