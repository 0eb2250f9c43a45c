/* What reading headers on many threads costs at the least, on this
 * machine: THREADS threads take the files of LIST one at a time and, for
 * each, open it, read its DOS header and its NT headers with one pread
 * each, and close it. Nothing is decoded, checked or printed: what a
 * scanner on as many threads does besides, velmo-scan --jobs N among them,
 * is what it costs beyond this.
 *
 *   cc -O2 -pthread -o threads_floor bench/threads_floor.c
 *   ./threads_floor THREADS LIST
 *
 * LIST names one file per line (bench/run-bench writes build-bench/real.txt).
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { MAX_FILES = 1 << 20, MAX_THREADS = 256 };

static char* paths[MAX_FILES];
static int count;
static atomic_int next_file;
static atomic_uint sink;

static void* reader(void* unused) {
    (void)unused;
    unsigned char dos[64], nt[24 + 240];
    unsigned seen = 0;
    for (;;) {
        const int i = atomic_fetch_add(&next_file, 1);
        if (i >= count) break;
        const int fd = open(paths[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (pread(fd, dos, sizeof dos, 0) == (ssize_t)sizeof dos) {
            const unsigned lfanew = dos[60] | dos[61] << 8 | dos[62] << 16 | (unsigned)dos[63] << 24;
            if (pread(fd, nt, sizeof nt, lfanew) > 0) seen += nt[4];
        }
        close(fd);
    }
    atomic_fetch_add(&sink, seen);
    return NULL;
}

int main(int argc, char** argv) {
    const int threads = argc == 3 ? atoi(argv[1]) : 0;
    if (threads < 1 || threads > MAX_THREADS) {
        fprintf(stderr, "usage: threads_floor THREADS LIST\n");
        return 2;
    }
    FILE* list = fopen(argv[2], "r");
    if (list == NULL) {
        perror(argv[2]);
        return 2;
    }
    char line[4096];
    while (count < MAX_FILES && fgets(line, sizeof line, list) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] != '\0') paths[count++] = strdup(line);
    }
    fclose(list);
    pthread_t started[MAX_THREADS];
    int running = 0;
    for (; running < threads; ++running) {
        if (pthread_create(&started[running], NULL, reader, NULL) != 0) break;
    }
    if (running == 0) return 1;
    for (int t = 0; t < running; ++t) pthread_join(started[t], NULL);
    return atomic_load(&sink) == 0xFFFFFFFFu; /* keeps the reads from being dropped */
}
