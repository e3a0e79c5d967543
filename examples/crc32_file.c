/* crc32_file.c -- prints the CRC-32 of a file read through kq's stream table */
#include <stdio.h>

#include "kq.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    kqInit();
    int32_t handle = kqOpenFile(argv[1], KQ_OPEN_READ);
    if (handle < 0) {
        fprintf(stderr, "%s: cannot open (%d)\n", argv[1], (int)handle);
        /* Both exits after kqInit call kqCleanup, which frees the CRC table. */
        kqCleanup();
        return 1;
    }
    unsigned char buffer[65536];
    /* The accumulator starts at all ones and is inverted only for printing, so each block
       continues from the last one's result; an empty file prints 00000000. */
    uint32_t crc = 0xFFFFFFFFu;
    int64_t total = 0;
    int32_t n;
    while ((n = kqRead(handle, buffer, (int32_t)sizeof buffer)) > 0) {
        crc = kq_ComputeCRC32Block(crc, buffer, (uint32_t)n);
        total += n;
    }
    kqCloseFile(handle);
    printf("%08X  %s bytes  %s\n", (unsigned)~crc, kqFormatLong((int32_t)total), argv[1]);
    kqCleanup();
    return 0;
}
