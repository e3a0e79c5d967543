/* msvc_link_test.c -- a C program built as a Visual C++ project builds it:
 * compiled in MSVC mode (under /Zp1, /Zp2 or the default packing, as C89, C99
 * or C11), linked with /SAFESEH against the installed kq.lib, and run.
 *
 * It needs no C runtime (none comes with the cross tools): the entry point
 * is its own and its output goes through WriteFile.  Exit code 0 when every
 * check holds. */
#include "kq.h"

typedef void *Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void *data, unsigned long count,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int failures = 0;

static void Say(const char *text) {
    unsigned long length = 0;
    unsigned long written = 0;
    while (text[length] != '\0')
        ++length;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void Check(int condition, const char *what) {
    if (!condition) {
        Say("failed: ");
        Say(what);
        Say("\n");
        ++failures;
    }
}

static int Same(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

/* A callback the library calls through its __stdcall pointer. */
static int16_t KQ_API Progress(MemberBlock *block, int32_t code, uint32_t value) {
    (void)block;
    (void)code;
    (void)value;
    return 0;
}

void __stdcall Entry(void) {
    MemberBlock block;
    static const char digits[] = "123456789";
    /* The layout the DLL was built with, whatever this unit's packing. */
    Check(sizeof(MemberBlock) == 348, "sizeof(MemberBlock) == 348");
    Check(offsetof(MemberBlock, fileMode) == 24, "fileMode at 24");
    Check(offsetof(MemberBlock, ownerId) == 28, "ownerId at 28");
    Check(offsetof(MemberBlock, cancel) == 74, "cancel at 74");
    Check(offsetof(MemberBlock, name) == 76, "name at 76");
    Check(kqInit() == KQ_OK, "kqInit");
    Check(kqRegisterFunction(KQ_CALLBACK_PROGRESS, Progress) == KQ_OK, "kqRegisterFunction");
    Check(kqBufCRC32(digits, 9) == 0xCBF43926u, "kqBufCRC32 of 123456789");
    Check(Same(kqFormatLong(1234567), "1,234,567"), "kqFormatLong(1234567)");
    block.compressedSize = 25;
    block.uncompressedSize = 100;
    Check(kqRatio(&block) == 25, "kqRatio of 25 in 100");
    Check(kqCleanup() == KQ_OK, "kqCleanup");
    Say(failures == 0 ? "linked and ran: 0 failures\n" : "linked and ran with failures\n");
    ExitProcess(failures == 0 ? 0u : 1u);
}
