/* What each part of velmo's whole-file image buffer costs per file, on
 * this machine: the open, fstat, pread and close that any reader pays; a
 * private mapping of the file and its unmapping; a header page of its own
 * put over a fresh mapping's first page; and velmo's way, one place kept
 * for reuse whose first page stays, the file mapped after it and the
 * reservation put back over the file. And, by file size, what velmo's
 * mapping costs against reading the file whole. The variants take turns
 * pass by pass, so that a drifting machine slows them alike.
 *
 *   cc -O2 -o mapping_cost bench/mapping_cost.c && ./mapping_cost LIST
 *
 * LIST names one file per line (bench/run-bench writes build-bench/real.txt).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { PASSES = 30, MAX_FILES = 4096, MAP_THRESHOLD = 64 * 1024 };

static char* paths[MAX_FILES];
static size_t sizes[MAX_FILES];
static int count;
static volatile unsigned sink;
static unsigned char page[4096];
enum { PLACE_SPAN = 256 << 20 };
static unsigned char* place; /* PLACE_SPAN reserved bytes, the first page usable */

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

/* The file mapped into the kept place, its first page read; false when it
 * is too large for the place. */
static int map_into_place(int fd, size_t size) {
    if (size > PLACE_SPAN) return 0;
    if (mmap(place + 4096, size - 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE | MAP_FIXED, fd, 4096) ==
        MAP_FAILED)
        exit(1);
    if (pread(fd, place, 4096, 0) < 0) exit(1);
    sink += place[60];
    return 1;
}

static void give_back_place(size_t size) {
    if (mmap(place + 4096, size - 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) ==
        MAP_FAILED)
        exit(1);
}

/* 0: open, fstat, pread of the first page, close.
 * 1: the same with the file mapped and unmapped around it.
 * 2: the same with a page of its own over the mapping's first page, filled
 *    by the pread.
 * 3: the file mapped into the kept place instead: velmo's buffer.
 * Files below MAP_THRESHOLD are read as in 0. */
static void pass(int variant) {
    for (int i = 0; i < count; ++i) {
        const int fd = open(paths[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) exit(1);
        const size_t size = (size_t)st.st_size;
        if (variant == 0 || size < MAP_THRESHOLD) {
            if (pread(fd, page, sizeof page, 0) < 0) exit(1);
            sink += page[60];
            close(fd);
            continue;
        }
        if (variant == 3 && map_into_place(fd, size)) {
            close(fd);
            give_back_place(size);
            continue;
        }
        unsigned char* m = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE, fd, 0);
        if (m == MAP_FAILED) exit(1);
        unsigned char* into = page;
        if (variant == 2) {
            if (mmap(m, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) exit(1);
            into = m;
        }
        if (pread(fd, into, 4096, 0) < 0) exit(1);
        sink += into[60];
        close(fd);
        munmap(m, size);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mapping_cost LIST\n");
        return 2;
    }
    FILE* list = fopen(argv[1], "r");
    if (list == NULL) return 2;
    char line[4096];
    while (count < MAX_FILES && fgets(line, sizeof line, list) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        struct stat st;
        if (line[0] == '\0' || stat(line, &st) != 0) continue;
        paths[count] = strdup(line);
        sizes[count++] = (size_t)st.st_size;
    }
    fclose(list);

    place = mmap(NULL, PLACE_SPAN, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (place == MAP_FAILED || mprotect(place, 4096, PROT_READ | PROT_WRITE) != 0) return 1;
    double total[4] = {0, 0, 0, 0};
    for (int p = 0; p < PASSES; ++p) {
        for (int v = 0; v < 4; ++v) {
            const double t0 = now();
            pass(v);
            total[v] += now() - t0;
        }
    }
    const char* names[] = {"open, fstat, pread, close", "+ mapping and unmapping", "+ a header page of its own",
                           "mapped into the kept place"};
    for (int v = 0; v < 4; ++v) printf("%-28s %6.2f us a file\n", names[v], total[v] / PASSES * 1e6 / count);

    /* Mapped (as velmo does) against read whole, by size. */
    static const size_t limits[] = {96 << 10, 128 << 10, 192 << 10, 256 << 10, 512 << 10, 1 << 20};
    enum { BUCKETS = sizeof limits / sizeof limits[0] };
    double mapped[BUCKETS] = {0}, whole[BUCKETS] = {0};
    int in_bucket[BUCKETS] = {0};
    unsigned char* buffer = malloc(1 << 20);
    if (buffer == NULL) return 1;
    memset(buffer, 1, 1 << 20); /* its pages are made before the timing */
    for (int p = 0; p < PASSES; ++p) {
        for (int i = 0; i < count; ++i) {
            if (sizes[i] < MAP_THRESHOLD || sizes[i] >= (1 << 20)) continue;
            int b = 0;
            while (sizes[i] >= limits[b]) ++b;
            const double t0 = now();
            int fd = open(paths[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0) exit(1);
            if (!map_into_place(fd, sizes[i])) exit(1);
            close(fd);
            give_back_place(sizes[i]);
            const double t1 = now();
            fd = open(paths[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 || fstat(fd, &st) != 0) exit(1);
            if (pread(fd, buffer, sizes[i], 0) < 0) exit(1);
            sink += buffer[60];
            close(fd);
            mapped[b] += t1 - t0;
            whole[b] += now() - t1;
            if (p == 0) ++in_bucket[b];
        }
    }
    size_t from = MAP_THRESHOLD;
    for (int b = 0; b < BUCKETS; ++b) {
        if (in_bucket[b] > 0) {
            printf("%4zu to %4zu KiB, %3d files: mapped %6.1f us, read whole %6.1f us\n", from >> 10, limits[b] >> 10,
                   in_bucket[b], mapped[b] / PASSES * 1e6 / in_bucket[b], whole[b] / PASSES * 1e6 / in_bucket[b]);
        }
        from = limits[b];
    }
    free(buffer);
    return 0;
}
