/*
 * Checks a blocking FIFO queue of fixed-size elements, first on one thread and then between
 * threads. Jobs carry increasing numbers, so a lost, repeated or reordered element shows as a
 * wrong value when it comes out. The threaded test passes jobs through two channels, from
 * producers to workers and from workers back to the main thread, which counts them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/channel.h"

namespace {

struct Job {
    int a, b, c;
};

void put(Channel* ch, Job j) { channel_put(ch, &j); }

}  // namespace

TEST(Channel, FifoAcrossGrowthAndWrapAround) {
    // Growth with the ring wrapped (read_index in the middle) and unwrapped (read_index 0), the
    // later elements put one by one or all in one call.
    for (auto [taken_first, many] : {std::pair{0, false}, {3, false}, {0, true}, {3, true}}) {
        // Names the failing case: 0, 3, 10 or 13, the tens digit standing for the single bulk put.
        SCOPED_TRACE(taken_first + 10 * many);
        Channel ch;
        ASSERT_EQ(channel_create(&ch, sizeof(Job), 4), 1);
        int next_in = 0, next_out = 0;
        for (int i = 0; i < 4; i++, next_in++) put(&ch, Job{next_in, -next_in, 7});
        for (int i = 0; i < taken_first; i++, next_out++) {
            Job j;
            channel_await(&ch, &j);
            EXPECT_EQ(j.a, next_out);
        }
        if (many) {
            std::vector<Job> jobs;
            for (int i = 0; i < 11; i++, next_in++) jobs.push_back(Job{next_in, -next_in, 7});
            channel_put_many(&ch, jobs.data(), (int)jobs.size());
        } else {
            for (int i = 0; i < 11; i++, next_in++) put(&ch, Job{next_in, -next_in, 7});
        }
        // 15 jobs went in, so 15 or 12 remain, more than the initial capacity of 4.
        EXPECT_EQ(channel_size(&ch), next_in - next_out);
        EXPECT_GE(ch.capacity, 8);
        while (next_out < next_in) {
            Job j;
            channel_await(&ch, &j);
            EXPECT_EQ(j.a, next_out);
            EXPECT_EQ(j.b, -next_out);
            next_out++;
        }
        EXPECT_EQ(channel_size(&ch), 0);
        channel_free(&ch);
    }
}

TEST(Channel, ClearDropsEverythingTakeDoesNotWait) {
    Channel ch;
    ASSERT_EQ(channel_create(&ch, 4, 2), 1);
    for (int i = 0; i < 5; i++) channel_put(&ch, &i);
    channel_clear(&ch);
    EXPECT_EQ(channel_size(&ch), 0);
    int v = 42, out = 0;
    EXPECT_EQ(channel_take(&ch, &out), 0);
    channel_put(&ch, &v);
    // Changing v after the put must not alter the queued element: 42 still comes out first.
    v = 43;
    channel_put(&ch, &v);
    EXPECT_EQ(channel_take(&ch, &out), 1);
    EXPECT_EQ(out, 42);
    channel_await(&ch, &out);
    EXPECT_EQ(out, 43);
    EXPECT_EQ(channel_take(&ch, &out), 0);
    channel_free(&ch);
    Channel bad;
    // An element size of zero is refused, so there is nothing to free.
    EXPECT_EQ(channel_create(&bad, 0, 4), 0);
}

// Workers block on an empty channel and take every job once; each producer's jobs stay in order.
TEST(Channel, ProducersAndConsumersOnThreads) {
    Channel jobs, results;
    ASSERT_EQ(channel_create(&jobs, sizeof(Job), 2), 1);
    ASSERT_EQ(channel_create(&results, sizeof(Job), 2), 1);
    constexpr int WORKERS = 3, PER_PRODUCER = 500;
    std::vector<std::thread> workers;
    for (int w = 0; w < WORKERS; w++)
        workers.emplace_back([&] {
            for (;;) {
                Job j;
                channel_await(&jobs, &j);
                if (j.c == 0) return;  // the ending job
                channel_put(&results, &j);
            }
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; p++)
        producers.emplace_back([&, p] {
            for (int i = 0; i < PER_PRODUCER; i++) put(&jobs, Job{p, i, 1});
        });
    for (auto& t : producers) t.join();
    std::vector<int> count(2 * PER_PRODUCER, 0);
    for (int i = 0; i < 2 * PER_PRODUCER; i++) {
        Job j;
        // Blocks until a result arrives, so a lost job hangs the test here instead of failing a
        // check.
        channel_await(&results, &j);
        // One slot per job: producer 1's job 20 lands in slot 520.
        count[j.a * PER_PRODUCER + j.b]++;
    }
    // One ending job per worker, since each returns after taking one. They go in after the
    // producers are joined, so they queue behind all real work.
    for (int w = 0; w < WORKERS; w++) put(&jobs, Job{0, 0, 0});
    for (auto& t : workers) t.join();
    for (int c : count) EXPECT_EQ(c, 1);
    EXPECT_EQ(channel_size(&results), 0);
    channel_free(&jobs);
    channel_free(&results);
}
