#pragma once
// Blocking FIFO queue of fixed-size elements between threads: a ring that doubles when full,
// keeping the order. Any number of producers and consumers.
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct Channel {
    int32_t element_size;
    int32_t capacity;     // slots in storage
    int32_t count;        // elements queued
    int32_t write_index;  // slot of the next put
    int32_t read_index;   // slot of the oldest element
    uint8_t* storage;     // capacity * element_size bytes
    std::mutex lock;
    std::condition_variable signal;
};

// 1 on success, 0 when the storage cannot be made (nothing is kept then).
int channel_create(Channel* channel, int element_size, int capacity);
// Copies the element in (growing the storage when full; failure to grow is fatal) and wakes
// one waiting taker.
void channel_put(Channel* channel, const void* element);
// The same for `count` elements in a row, in their order, waking every waiting taker once.
void channel_put_many(Channel* channel, const void* elements, int count);
// Waits while the channel is empty, then copies the oldest element out.
void channel_await(Channel* channel, void* out);
// Copies the oldest element out without waiting: 1 when there was one, 0 when empty.
int channel_take(Channel* channel, void* out);
int channel_size(Channel* channel);
// Drops every queued element.
void channel_clear(Channel* channel);
void channel_free(Channel* channel);
