#include "core/channel.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"

int channel_create(Channel* channel, int element_size, int capacity) {
    if (element_size <= 0 || capacity <= 0) {
        log_error("channel of %i elements of %i bytes cannot be made", capacity, element_size);
        return 0;
    }
    std::lock_guard<std::mutex> guard(channel->lock);
    channel->storage = (uint8_t*)malloc((size_t)element_size * (size_t)capacity);
    if (!channel->storage) {
        log_error("channel of %i elements of %i bytes: out of memory", capacity, element_size);
        return 0;
    }
    channel->element_size = element_size;
    channel->capacity = capacity;
    channel->count = 0;
    channel->write_index = 0;
    channel->read_index = 0;
    return 1;
}

// One element in; the lock is held.
static void put_locked(Channel* channel, std::unique_lock<std::mutex>& guard, const void* element) {
    size_t size = (size_t)channel->element_size;
    if (channel->count == channel->capacity) {
        int32_t old = channel->capacity;
        auto* grown = (uint8_t*)realloc(channel->storage, size * (size_t)old * 2);
        if (!grown) {
            // A worker stops for good on a fatal failure: it must not keep the queue locked.
            guard.unlock();
            CHECK_ALLOCATION(grown);
        }
        // The slots from read_index to the old end move to the end of the larger ring, so the
        // oldest element stays first also when the ring had wrapped around.
        int32_t tail = old - channel->read_index;
        memmove(grown + size * (size_t)(2 * old - tail), grown + size * (size_t)channel->read_index, size * (size_t)tail);
        channel->storage = grown;
        channel->capacity = 2 * old;
        channel->read_index = 2 * old - tail;
        // A full ring has write_index == read_index (old value); the free slots now lie there.
    }
    memcpy(channel->storage + size * (size_t)channel->write_index, element, size);
    channel->count++;
    channel->write_index = (channel->write_index + 1) % channel->capacity;
}

void channel_put(Channel* channel, const void* element) {
    std::unique_lock<std::mutex> guard(channel->lock);
    put_locked(channel, guard, element);
    channel->signal.notify_one();
}

void channel_put_many(Channel* channel, const void* elements, int count) {
    if (count <= 0) return;
    std::unique_lock<std::mutex> guard(channel->lock);
    for (int i = 0; i < count; i++)
        put_locked(channel, guard, (const uint8_t*)elements + (size_t)i * (size_t)channel->element_size);
    channel->signal.notify_all();
}

// The oldest element out; the lock is held and the channel is not empty.
static void take_oldest(Channel* channel, void* out) {
    size_t size = (size_t)channel->element_size;
    memcpy(out, channel->storage + size * (size_t)channel->read_index, size);
    channel->count--;
    channel->read_index = (channel->read_index + 1) % channel->capacity;
    channel->signal.notify_one();
}

void channel_await(Channel* channel, void* out) {
    std::unique_lock<std::mutex> guard(channel->lock);
    channel->signal.wait(guard, [channel] { return channel->count > 0; });
    take_oldest(channel, out);
}

int channel_take(Channel* channel, void* out) {
    std::lock_guard<std::mutex> guard(channel->lock);
    if (channel->count == 0) return 0;
    take_oldest(channel, out);
    return 1;
}

int channel_size(Channel* channel) {
    std::lock_guard<std::mutex> guard(channel->lock);
    return channel->count;
}

void channel_clear(Channel* channel) {
    std::lock_guard<std::mutex> guard(channel->lock);
    channel->count = 0;
    channel->write_index = 0;
    channel->read_index = 0;
    channel->signal.notify_one();
}

void channel_free(Channel* channel) {
    std::lock_guard<std::mutex> guard(channel->lock);
    free(channel->storage);
    channel->storage = nullptr;
    channel->capacity = 0;
    channel->count = 0;
    channel->write_index = 0;
    channel->read_index = 0;
}
