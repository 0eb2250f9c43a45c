/* The floor for Velmo's benchmark: the least work that prints the same
 * report. Per file it opens the file, reads the DOS header and the NT
 * headers with one pread each, closes it and prints. It checks nothing
 * that the report does not need.
 *
 *   cc -O2 -o floor floor.c && ./floor -f a.exe -f b.exe ...
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Builds the value byte by byte, lowest first, so neither the alignment of `p` nor the host's byte
   order matters. The bytes 64 86 give 0x64 | 0x86 << 8 = 0x8664. Widening before the shift is
   needed for 8-byte fields, where a shift of 32 or more would overflow an int. `width` may be at
   most 8. */
static uint64_t le(const unsigned char* p, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= (uint64_t)p[i] << (8 * i);
    return v;
}

/* Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), so the order of both tables matters. */
static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static void report(const char* path) {
    /* `nt` holds the 4-byte signature, the 20-byte file header and 112 bytes of optional header.
       The furthest field read below ends at byte 108 of the latter. */
    unsigned char dos[64], nt[24 + 112];
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    const ssize_t got_dos = pread(fd, dos, sizeof dos, 0);
    if (got_dos != (ssize_t)sizeof dos || dos[0] != 'M' || dos[1] != 'Z') {
        close(fd);
        return;
    }
    /* A file may end inside the optional header. The fields beyond its end then print as zeros
       instead of stack contents. */
    memset(nt, 0, sizeof nt);
    const ssize_t got_nt = pread(fd, nt, sizeof nt, (off_t)le(dos + 0x3C, 4));
    close(fd);
    /* Also catches a failed read (-1) and a header offset past the end of the file (0 bytes). */
    if (got_nt < 24 || memcmp(nt, "PE\0\0", 4) != 0) return;
    const unsigned char* f = nt + 4;
    const unsigned char* o = nt + 24;
    const unsigned machine = (unsigned)le(f, 2);
    if (machine != 0x14C && machine != 0x8664) return;
    /* The layout follows the machine; the optional header's magic is only printed. */
    const int wide = machine == 0x8664;

    printf("FILE HEADER VALUES\n");
    printf("    %16x machine\n", machine);
    printf("    %16d number of sections\n", (int)le(f + 2, 2));
    const uint32_t stamp = (uint32_t)le(f + 4, 4);
    printf("    %16x time date stamp (", stamp);
    struct tm t;
    /* Stamps from 0x80000000 up turn negative here, and their parentheses stay empty. */
    const time_t seconds = (int32_t)stamp;
    if ((int32_t)stamp >= 0 && localtime_r(&seconds, &t) != NULL)
        printf("%s %s %d %2d:%2d:%2d %d", days[t.tm_wday], months[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min,
               t.tm_sec, t.tm_year + 1900);
    printf(")\n");
    printf("    %16x file pointer to symbol table\n", (unsigned)le(f + 8, 4));
    /* Shown signed: 0xFFFFFFFF prints as -1. */
    printf("    %16d number of symbols\n", (int)(uint32_t)le(f + 12, 4));
    printf("    %16x size of optional header\n", (unsigned)le(f + 16, 2));
    printf("    %16x characteristics\n", (unsigned)le(f + 18, 2));
    printf("\n");

    printf("OPTIONAL HEADER VALUES\n");
    printf("    %16x magic #\n", (unsigned)le(o, 2));
    printf("    %16.2f linker version\n", (double)o[2]);
    printf("    %16x size of code \n", (unsigned)le(o + 4, 4));
    printf("    %16x size of initialized data\n", (unsigned)le(o + 8, 4));
    printf("    %16x size of uninitialized data\n", (unsigned)le(o + 12, 4));
    printf("    %16x entry point\n", (unsigned)le(o + 16, 4));
    printf("    %16x base of code\n", (unsigned)le(o + 20, 4));
    /* The 64-bit layout has no base of data: its image base fills bytes 24 to 31, which the 32-bit
       one splits in two. Both go on at 32. */
    if (wide) {
        printf("    %16llx image base\n", (unsigned long long)le(o + 24, 8));
    } else {
        printf("    %16x base of data\n", (unsigned)le(o + 24, 4));
        printf("    %16x image base\n", (unsigned)le(o + 28, 4));
    }
    printf("    %16x section alignment\n", (unsigned)le(o + 32, 4));
    printf("    %16x file alignment\n", (unsigned)le(o + 36, 4));
    /* 13 columns, a dot and two digits make the 16 columns of the other values; 6 and 1 print as
       6.01. */
    printf("    %13d.%02d operating system version\n", (int)le(o + 40, 2), (int)le(o + 42, 2));
    printf("    %13d.%02d image version\n", (int)le(o + 44, 2), (int)le(o + 46, 2));
    printf("    %13d.%02d subsystem version\n", (int)le(o + 48, 2), (int)le(o + 50, 2));
    printf("    %16d Win32 version\n", (int)(uint32_t)le(o + 52, 4));
    printf("    %16x size of image\n", (unsigned)le(o + 56, 4));
    printf("    %16x size of hdrs\n", (unsigned)le(o + 60, 4));
    printf("    %16x checksum\n", (unsigned)le(o + 64, 4));
    printf("    %16d subsystem\n", (int)le(o + 68, 2));
    printf("    %16x DLL characteristics\n", (unsigned)le(o + 70, 2));
    /* Four sizes of 8 bytes instead of 4 move the loader flags from 88 to 104. */
    if (wide) {
        printf("    %16llx size of stack reserve\n", (unsigned long long)le(o + 72, 8));
        printf("    %16llx size of stack commit\n", (unsigned long long)le(o + 80, 8));
        printf("    %16llx size of heap reserve\n", (unsigned long long)le(o + 88, 8));
        printf("    %16llx size of heap commit\n", (unsigned long long)le(o + 96, 8));
        printf("    %16x loader flags\n", (unsigned)le(o + 104, 4));
    } else {
        printf("    %16x size of stack reserve\n", (unsigned)le(o + 72, 4));
        printf("    %16x size of stack commit\n", (unsigned)le(o + 76, 4));
        printf("    %16x size of heap reserve\n", (unsigned)le(o + 80, 4));
        printf("    %16x size of heap commit\n", (unsigned)le(o + 84, 4));
        printf("    %16x loader flags\n", (unsigned)le(o + 88, 4));
    }
    printf("\n");
}

int main(int argc, char** argv) {
    /* Words are taken in pairs, so a last word without a partner is ignored. */
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "-f") == 0) report(argv[i + 1]);
    }
    return 0;
}
