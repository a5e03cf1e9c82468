/*
 * Keeps elements side by side in one reallocated block, with count in elements and capacity in
 * bytes. list_create must come first, as offsets and growth steps derive from the element size it
 * stores. Adding, removing and clearing may move the block, so pointers from list_add and list_get
 * must not be kept across those calls.
 */
#include "core/list.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

void list_create(List* list, int element_size) {
    list->elements = nullptr;
    list->count = 0;
    list->element_size = element_size;
    list->capacity = 0;
}

int list_created(List* list) { return list->element_size != 0; }

void* list_add(List* list, const void* element) {
    int size = list->element_size;
    // With 12-byte elements the first add allocates 768 bytes; the 65th needs 780 and grows the
    // block to 1536.
    if (list->capacity < size * (list->count + 1)) {
        int grown = list->capacity + size * 64;
        void* storage = realloc(list->elements, (size_t)grown);
        if (!storage) log_alloc_failure("list_add", __FILE__, __LINE__);
        list->elements = storage;
        list->capacity = grown;
    }
    char* slot = (char*)list->elements + (size_t)size * list->count;
    if (element)
        memcpy(slot, element, (size_t)size);
    else
        memset(slot, 0, (size_t)size);
    list->count++;
    return slot;
}

void list_remove(List* list, int index) {
    int size = list->element_size;
    int before = list->count;
    char* base = (char*)list->elements;
    // Closes the gap and keeps the order; index must lie in 0 to count - 1. Removing index 1 of 5
    // shifts three elements.
    memmove(base + (size_t)size * index, base + (size_t)size * (index + 1), (size_t)size * (before - index - 1));
    list->count--;
    // The slack avoids repeated reallocation around a block edge: room for 128 shrinks to 64 only
    // if fewer than 32 elements were held before the removal.
    if (list->capacity != size * 64 && before * size < list->capacity - 96 * size) {
        int shrunk = list->capacity - size * 64;
        void* storage = realloc(list->elements, (size_t)shrunk);
        if (!storage) log_alloc_failure("list_remove", __FILE__, __LINE__);
        list->elements = storage;
        list->capacity = shrunk;
    }
}

void list_clear(List* list) {
    int wanted = list->element_size * 64;
    void* storage = realloc(list->elements, (size_t)wanted);
    // If realloc fails, the old block and its capacity stay valid, and only the count drops to
    // zero.
    if (storage) {
        list->elements = storage;
        list->capacity = wanted;
    }
    list->count = 0;
}

void* list_get(List* list, int index) { return (char*)list->elements + (size_t)list->element_size * index; }

int list_size(List* list) { return list->count; }

void list_sort(List* list, int (*compare)(const void*, const void*)) {
    if (list->count > 1) qsort(list->elements, (size_t)list->count, (size_t)list->element_size, compare);
}

void list_free(List* list) {
    free(list->elements);
    list_create(list, list->element_size);
}
