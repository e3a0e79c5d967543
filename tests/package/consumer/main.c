/* main.c -- a program outside the project, built against an installed kq */
#include <kq.h>
#include <stdio.h>

/* Only include/ is public: the library's internal headers stay out of reach. */
#if defined(__has_include)
#if __has_include("core/heap.h") || __has_include(<core/heap.h>)
#error "an internal header of kq is visible to its users"
#endif
#endif

int main(void) {
    static const char check[] = "123456789";
    kqInit();
    uint32_t crc = kqBufCRC32(check, 9);
    kqCleanup();
    if (crc != 0xCBF43926u) {
        printf("wrong CRC %08x\n", (unsigned)crc);
        return 1;
    }
    printf("kq %s works\n", KQ_VERSION_STRING);
    return 0;
}
