// How late this machine wakes a thread that only sleeps: one thread per
// processor sleeps 1 ms again and again and prints each wake more than
// 30 ms after the last, with the part of it the thread spent ready to run
// but waiting for a processor (the kernel's count). The rest was neither
// running nor queued: the processor itself was taken away (a virtual
// machine's host running something else), which no program here can
// change. Run it beside bench/ads/run.sh to tell such gaps from the
// player's own stalls.
//   cc -O2 -pthread bench/ads/late-wakes.c -o late-wakes && ./late-wakes 60
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double seconds;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static double queued(void) {
    FILE* file = fopen("/proc/thread-self/schedstat", "r");
    unsigned long long running = 0, waiting = 0;
    if (!file) return 0;
    if (fscanf(file, "%llu %llu", &running, &waiting) != 2) waiting = 0;
    fclose(file);
    return waiting / 1e9;
}

static void* watch(void* arg) {
    const long cpu = (long)arg;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    const double end = now() + seconds;
    double last = now(), lastQueued = queued();
    while (last < end) {
        const struct timespec ms = {0, 1000000};
        nanosleep(&ms, NULL);
        const double t = now(), q = queued();
        if (t - last > 0.030)
            printf("cpu %ld at %.3f: woke %.1f ms after the last, %.1f ms of it queued\n", cpu, t, (t - last) * 1000,
                   (q - lastQueued) * 1000);
        last = t;
        lastQueued = q;
    }
    return NULL;
}

int main(int argc, char** argv) {
    seconds = argc > 1 ? atof(argv[1]) : 30;
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    pthread_t threads[256];
    long n = cpus < 256 ? cpus : 256;
    for (long i = 0; i < n; ++i) pthread_create(&threads[i], NULL, watch, (void*)i);
    for (long i = 0; i < n; ++i) pthread_join(threads[i], NULL);
    return 0;
}
