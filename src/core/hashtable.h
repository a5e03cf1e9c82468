#pragma once
// Chained hash table of fixed-size keys and values, stored by copy. Grows to twice its entries
// when it holds as many entries as buckets. Not locked: each table belongs to one thread.
#include <cstddef>
#include <cstdint>

struct HashEntry {
    HashEntry* next;
    // key_size bytes of key, then (at the next multiple of 8) value_size bytes of value, follow
    // the record, so that values of any type can be read in place
};

struct HashTable {
    int32_t count;         // entries
    int32_t grow_hint;     // 5 * bucket_count
    int32_t bucket_count;
    int32_t key_size;
    int32_t value_size;
    int (*compare)(const void* a, const void* b, size_t key_size);  // 0 when equal
    uint32_t (*hash)(const void* key, size_t key_size);
    HashEntry** buckets;   // chain heads
};

// h = 5381, then h = h * 33 ^ (signed byte) per key byte.
uint32_t ht_hash_default(const void* key, size_t key_size);
int ht_compare_default(const void* a, const void* b, size_t key_size);
// For 4-byte integer keys: an integer mix, and "keys differ".
uint32_t ht_hash_int(const void* key, size_t key_size);
int ht_compare_int(const void* a, const void* b, size_t key_size);

// At least 8 buckets, default hash and compare. -1 when memory is missing, else 0.
int ht_setup(HashTable* table, int key_size, int value_size, int initial_buckets);
// 1 when the key was present (value overwritten), 0 when added, -1 when memory is missing.
int ht_insert(HashTable* table, const void* key, const void* value);
int ht_contains(const HashTable* table, const void* key);
// The stored value of the key, or null.
void* ht_get(const HashTable* table, const void* key);
// Every entry, bucket by bucket, each chain from its head.
void ht_iterate(HashTable* table, void (*callback)(void* key, void* value, void* user), void* user);
// Removes every entry; the table starts again with 8 empty buckets.
void ht_clear(HashTable* table);
// Removes every entry and frees the buckets; ht_setup makes the table usable again.
void ht_destroy(HashTable* table);

inline void* ht_entry_key(HashEntry* entry) { return entry + 1; }
inline size_t ht_value_offset(const HashTable* table) { return ((size_t)table->key_size + 7) & ~(size_t)7; }
inline void* ht_entry_value(const HashTable* table, HashEntry* entry) {
    return (char*)(entry + 1) + ht_value_offset(table);
}

// ht_iterate for a lambda: f(void* key, void* value).
template <class F>
void ht_for_each(const HashTable* table, F&& f) {
    for (int32_t b = 0; b < table->bucket_count; b++)
        for (HashEntry* e = table->buckets[b]; e; e = e->next) f(ht_entry_key(e), ht_entry_value(table, e));
}
