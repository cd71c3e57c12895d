// Threads beside the join, over POSIX threads, one for each core the run may
// use (its affinity, so that taskset counts). Each is started with its first
// work and then waits for the next; the process ends them when it exits. Each
// does its works in the order given, from a queue of its own.
#include "platform.h"

#include <pthread.h>
#include <sched.h>

#include <cstdint>

constexpr std::uint64_t queue_room = 64;
struct worker {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    void (*works[queue_room])(void*);
    void* arguments[queue_room];
    std::uint64_t given, done;
    bool started, failed;
};
static worker workers[threads_max];

int threads_beside()
{
    static int count = -1;
    if (count < 0) {
        cpu_set_t cores;
        CPU_ZERO(&cores);
        count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        count = count < 1 ? 1 : count > threads_max ? threads_max : count;
    }
    return count;
}

static void* work_beside(void* argument)
{
    worker& w = *static_cast<worker*>(argument);
    pthread_mutex_lock(&w.lock);
    for (;;) {
        while (w.done == w.given)
            pthread_cond_wait(&w.changed, &w.lock);
        const std::uint64_t next = w.done % queue_room;
        void (*work)(void*) = w.works[next];
        void* work_argument = w.arguments[next];
        pthread_mutex_unlock(&w.lock);
        work(work_argument);
        pthread_mutex_lock(&w.lock);
        ++w.done;
        pthread_cond_broadcast(&w.changed);
    }
}

static bool start_worker(worker& w)
{
    if (w.started || w.failed)
        return w.started;
    w.failed = pthread_mutex_init(&w.lock, nullptr) != 0 ||
               pthread_cond_init(&w.changed, nullptr) != 0;
    pthread_t thread;
    w.failed = w.failed || pthread_create(&thread, nullptr, work_beside, &w) != 0;
    w.started = !w.failed;
    if (w.started)
        pthread_detach(thread);
    return w.started;
}

std::uint64_t give_work(int thread, void (*work)(void*), void* argument)
{
    worker& w = workers[thread];
    if (!start_worker(w)) {
        work(argument);
        return 0;
    }
    pthread_mutex_lock(&w.lock);
    while (w.given - w.done >= queue_room)
        pthread_cond_wait(&w.changed, &w.lock);
    w.works[w.given % queue_room] = work;
    w.arguments[w.given % queue_room] = argument;
    const std::uint64_t number = ++w.given;
    pthread_cond_broadcast(&w.changed);
    pthread_mutex_unlock(&w.lock);
    return number;
}

void wait_for_work(int thread, std::uint64_t number)
{
    worker& w = workers[thread];
    if (!w.started)
        return;
    pthread_mutex_lock(&w.lock);
    while (w.done < number)
        pthread_cond_wait(&w.changed, &w.lock);
    pthread_mutex_unlock(&w.lock);
}
