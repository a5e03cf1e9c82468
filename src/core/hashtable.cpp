/*
 * Maps fixed-size keys to fixed-size values through bucket chains, using the hash and compare
 * functions held in the table. Lookups and inserts share find, and an entry's chain depends on the
 * current bucket count, so a new count means relinking the entries through resize. ht_setup has to
 * run first; a table without buckets answers lookups with null and refuses inserts.
 */
#include "core/hashtable.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t MIN_BUCKETS = 8;

uint32_t index_of(const HashTable* table, const void* key) {
    return table->hash(key, (size_t)table->key_size) % (uint32_t)table->bucket_count;
}

HashEntry* find(const HashTable* table, const void* key) {
    if (!table->buckets) return nullptr;
    for (HashEntry* e = table->buckets[index_of(table, key)]; e; e = e->next)
        if (table->compare(ht_entry_key(e), key, (size_t)table->key_size) == 0) return e;
    return nullptr;
}

// Moves every entry into a new bucket array of `size` buckets (at least 8). -1 when the array
// cannot be had; the table is then unchanged.
int resize(HashTable* table, int32_t size) {
    if (size < MIN_BUCKETS) size = MIN_BUCKETS;
    auto** buckets = (HashEntry**)calloc((size_t)size, sizeof(HashEntry*));
    if (!buckets) return -1;
    HashEntry** old = table->buckets;
    int32_t old_count = table->bucket_count;
    // index_of reads bucket_count from the table, so the new size must be in place before the loop
    // rehashes. Going from 8 to 16 buckets, a hash of 13 moves from bucket 5 to bucket 13.
    table->buckets = buckets;
    table->bucket_count = size;
    table->grow_hint = 5 * size;
    for (int32_t b = 0; b < old_count; b++) {
        HashEntry* e = old[b];
        while (e) {
            HashEntry* next = e->next;
            uint32_t i = index_of(table, ht_entry_key(e));
            // Relinks the existing record without copying it, so value pointers from ht_get
            // survive a resize.
            e->next = buckets[i];
            buckets[i] = e;
            e = next;
        }
    }
    free(old);
    return 0;
}

void free_entries(HashTable* table) {
    for (int32_t b = 0; b < table->bucket_count; b++) {
        HashEntry* e = table->buckets[b];
        while (e) {
            HashEntry* next = e->next;
            free(e);
            e = next;
        }
        table->buckets[b] = nullptr;
    }
    table->count = 0;
}

}  // namespace

uint32_t ht_hash_default(const void* key, size_t key_size) {
    const auto* bytes = (const int8_t*)key;
    uint32_t h = 5381;
    // Bytes are sign-extended, so 0xFF flips all 32 bits. The single key byte 97 gives 177573 ^ 97
    // = 177604.
    for (size_t i = 0; i < key_size; i++) h = (h * 33) ^ (uint32_t)(int32_t)bytes[i];
    return h;
}

// Compares raw bytes, so padding inside a struct key must be filled alike for equal keys to match.
int ht_compare_default(const void* a, const void* b, size_t key_size) { return memcmp(a, b, key_size); }

uint32_t ht_hash_int(const void* key, size_t) {
    uint32_t k;
    memcpy(&k, key, 4);
    k = (k ^ (k >> 16)) * 0x45d9f3bu;
    k = (k ^ (k >> 16)) * 0x45d9f3bu;
    return k ^ (k >> 16);
}

int ht_compare_int(const void* a, const void* b, size_t) {
    uint32_t x, y;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    return x != y;
}

int ht_setup(HashTable* table, int key_size, int value_size, int initial_buckets) {
    table->count = 0;
    table->key_size = key_size;
    table->value_size = value_size;
    table->compare = ht_compare_default;
    table->hash = ht_hash_default;
    // resize reads the old array and count, so both must be empty here. A different hash has to be
    // set after this call and before the first insert, or entries already stored sit in the wrong
    // chains.
    table->buckets = nullptr;
    table->bucket_count = 0;
    table->grow_hint = 0;
    return resize(table, initial_buckets);
}

// Growth comes before the bucket is chosen because it changes the index: with 8 buckets and 8
// entries, the next insert first doubles to 16, even if it only overwrites a value.
int ht_insert(HashTable* table, const void* key, const void* value) {
    if (!table->buckets) return -1;
    // Growing can fail without harm: the entry then goes into a longer chain.
    if (table->count == table->bucket_count) resize(table, 2 * table->count);
    if (HashEntry* e = find(table, key)) {
        memcpy(ht_entry_value(table, e), value, (size_t)table->value_size);
        return 1;
    }
    // One block holds link, key, padding and value; a 4-byte key puts its value 8 bytes past the
    // record.
    auto* e = (HashEntry*)malloc(sizeof(HashEntry) + ht_value_offset(table) + (size_t)table->value_size);
    if (!e) return -1;
    memcpy(ht_entry_key(e), key, (size_t)table->key_size);
    memcpy(ht_entry_value(table, e), value, (size_t)table->value_size);
    uint32_t i = index_of(table, key);
    e->next = table->buckets[i];
    table->buckets[i] = e;
    table->count++;
    return 0;
}

int ht_contains(const HashTable* table, const void* key) { return find(table, key) != nullptr; }

void* ht_get(const HashTable* table, const void* key) {
    HashEntry* e = find(table, key);
    return e ? ht_entry_value(table, e) : nullptr;
}

void ht_iterate(HashTable* table, void (*callback)(void* key, void* value, void* user), void* user) {
    ht_for_each(table, [&](void* key, void* value) { callback(key, value, user); });
}

void ht_clear(HashTable* table) {
    if (!table->buckets) return;
    free_entries(table);
    // The entries are already freed, so resize has nothing to move; if it fails, the old, emptied
    // array stays in use.
    if (table->bucket_count != MIN_BUCKETS) resize(table, MIN_BUCKETS);
}

void ht_destroy(HashTable* table) {
    if (!table->buckets) return;
    free_entries(table);
    free(table->buckets);
    table->buckets = nullptr;
    table->bucket_count = 0;
    table->grow_hint = 0;
}
