/* Compares commands run in turn, one run of each after the other, for
 * differences of a few per cent on a machine whose speed drifts: a block
 * of runs of one command and then one of the next (as hyperfine runs them)
 * sees the drift as a difference. Each round runs every command once, the
 * order turned by one each round; standard output and error go to
 * /dev/null. It prints each command's median wall time and the median of
 * its per-round ratios to the first command (and the command, cut to 72
 * characters).
 *
 *   cc -O2 -o interleave bench/interleave.c
 *   ./interleave ROUNDS 'COMMAND A' 'COMMAND B' ...
 *
 * A command is a program and its arguments split at spaces, the program
 * named by its path (no shell, no PATH search).
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { MAX_COMMANDS = 16, MAX_ARGS = 4096, WARM_UP_ROUNDS = 3 };

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(double* values, int n) {
    qsort(values, (size_t)n, sizeof *values, by_value);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/* One run of `argv`; its wall time in ms, or a negative number when it
 * could not be started or did not exit with status 0. */
static double run(char** argv, const posix_spawn_file_actions_t* quiet) {
    pid_t pid;
    const double start = now_ms();
    if (posix_spawn(&pid, argv[0], quiet, NULL, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double took = now_ms() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

int main(int argc, char** argv) {
    const int rounds = argc >= 3 ? atoi(argv[1]) : 0;
    const int count = argc - 2;
    if (rounds < 1 || count < 1 || count > MAX_COMMANDS) {
        fprintf(stderr, "usage: interleave ROUNDS 'COMMAND A' 'COMMAND B' ... (at most %d)\n", MAX_COMMANDS);
        return 2;
    }
    static char* commands[MAX_COMMANDS][MAX_ARGS];
    for (int c = 0; c < count; ++c) {
        char* words = strdup(argv[c + 2]);
        int n = 0;
        for (char* w = strtok(words, " "); w != NULL && n < MAX_ARGS - 1; w = strtok(NULL, " ")) commands[c][n++] = w;
        if (n == 0) {
            fprintf(stderr, "interleave: an empty command\n");
            return 2;
        }
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (int r = 0; r < WARM_UP_ROUNDS; ++r) {
        for (int c = 0; c < count; ++c) {
            if (run(commands[c], &quiet) < 0) {
                fprintf(stderr, "interleave: %s failed\n", argv[c + 2]);
                return 1;
            }
        }
    }
    double* times = malloc(sizeof(double) * (size_t)rounds * (size_t)count);
    double* column = malloc(sizeof(double) * (size_t)rounds);
    if (times == NULL || column == NULL) return 1;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < count; ++k) {
            const int c = (k + r) % count;
            const double took = run(commands[c], &quiet);
            if (took < 0) {
                fprintf(stderr, "interleave: %s failed\n", argv[c + 2]);
                return 1;
            }
            times[r * count + c] = took;
        }
    }
    for (int c = 0; c < count; ++c) {
        for (int r = 0; r < rounds; ++r) column[r] = times[r * count + c];
        const double wall = median(column, rounds);
        for (int r = 0; r < rounds; ++r) column[r] = times[r * count + c] / times[r * count];
        const char* command = argv[c + 2];
        const int cut = strlen(command) > 72;  /* a long one is cut, with "..." */
        printf("%9.3f ms  %.3f  %.*s%s\n", wall, median(column, rounds), cut ? 69 : 72, command, cut ? "..." : "");
    }
    return 0;
}
