#pragma once
// Growable array of fixed-size elements, stored by value in insertion order. Storage grows and
// shrinks in blocks of 64 elements. Not locked: each list belongs to one thread.

struct List {
    void* elements;    // null until the first add
    int count;
    int element_size;  // 0: never created
    int capacity;      // bytes allocated for elements
};

void list_create(List* list, int element_size);
int list_created(List* list);
void* list_add(List* list, const void* element);
void list_remove(List* list, int index);
void list_clear(List* list);
void* list_get(List* list, int index);
int list_size(List* list);
void list_sort(List* list, int (*compare)(const void*, const void*));
// Frees the storage; the list is created again with the same element size.
void list_free(List* list);
