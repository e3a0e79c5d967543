/* load_library_test.c -- a plain C program that loads kq.dll at run time, as an
 * application built by another compiler would: exports found by their plain
 * names, called through __stdcall pointers, a __stdcall callback.
 *
 * Usage: load_library_test FIXTURE, where FIXTURE is canterbury/alice29.txt.
 * Every call is made at each of the four stack offsets a caller that keeps
 * only 4-byte alignment can give it. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kq.h"

/* Loads kq.dll by name and drives its exports through CallSkewed, which builds each 32-bit x86
   stack frame by hand. main reads the fixture, then runs one round for each value of the shared
   skew: ReferenceStream checks buffer compression, and ArchiveRoundTrip packs and unpacks a small
   tree in a temporary directory that RemoveTree then deletes. The library handle must be set
   before the first Export. Failed CHECKs are only counted, so a round goes on after one, and main
   turns the count into the exit code. */
typedef int16_t(__stdcall *VoidFn)(void);
typedef int16_t(__stdcall *RegisterFn)(int32_t, kqCallback);
typedef int32_t(__stdcall *CompressFn)(const void *, void *, int32_t);
typedef int16_t(__stdcall *ExpandFn)(const void *, void *, int32_t, int32_t);
typedef uint32_t(__stdcall *CrcFn)(const void *, int32_t);
typedef int16_t(__stdcall *OpenArchiveFn)(const char *, int32_t);
typedef int16_t(__stdcall *PatternFn)(const char *);
typedef int16_t(__stdcall *ExtractFn)(const char *, const char *);
typedef const char *(__stdcall *FormatFn)(int32_t);
typedef int16_t(__stdcall *NameFn)(const char *);

static int failures = 0;
/* The condition often is the library call itself, so it must be evaluated exactly once and never
   compiled out. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

static HMODULE library;

/* A missing export ends the program with code 1, so callers pass the result straight on without
   testing for null. */
static void *Export(const char *name) {
    void *address = (void *)GetProcAddress(library, name);
    if (address == NULL) {
        fprintf(stderr, "kq.dll exports no %s\n", name);
        exit(1);
    }
    return address;
}

/* Calls fn with count 32-bit arguments, the stack pointer moved skew bytes
 * (0, 4, 8 or 12) below a 16-byte boundary first, so that the export starts
 * with each of the four alignments in turn.  fn is __stdcall: it removes its
 * arguments itself, and the saved stack pointer puts everything back. */
static uint32_t CallSkewed(void *fn, uint32_t skew, uint32_t count, const uint32_t *args) {
    /* Takes the whole of eax. Callers narrow it to the export's return type where that is shorter. */
    uint32_t result;
    const uint32_t *next = args; /* edx: the callee may change it */
    /* Arguments are pushed last to first, ecx counting down to 0. With skew 4 and three arguments,
       esp goes from 16k-4 to 16k-16 before the call. Every operand sits in a register, so moving
       esp cannot disturb one. edi holds the old esp because __stdcall callees preserve it, as they
       do ebx and esi; ecx and edx may change and are therefore outputs. The memory clobber is
       needed because the callee reads the argument array and writes through pointers in it. */
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %[skew], %%esp\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "decl %%ecx\n\t"
        "pushl (%[args],%%ecx,4)\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%[fn]\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(result), "+c"(count), [args] "+d"(next)
        : [fn] "b"(fn), [skew] "S"(skew)
        : "edi", "memory", "cc");
    return result;
}

/* CALL0 and CALL pick this up implicitly; main steps it through 0, 4, 8 and 12. */
static uint32_t skew = 0;
#define ARGS(...) ((const uint32_t[]){__VA_ARGS__})
#define CALL0(fn) CallSkewed((void *)(fn), skew, 0, NULL)
#define CALL(fn, n, ...) CallSkewed((void *)(fn), skew, n, ARGS(__VA_ARGS__))
#define P(x) ((uint32_t)(uintptr_t)(x))

static int notifications = 0;

/* Being __stdcall, it must remove its own three arguments, or the library's stack would be off
   after each notification. */
static int16_t __stdcall Progress(MemberBlock *block, int32_t code, uint32_t value) {
    (void)block;
    (void)code;
    (void)value;
    ++notifications;
    return 0;
}

/* The caller frees the result. Null means the file could not be opened, the allocation failed or
   the read came up short. Binary mode keeps the byte count equal to the file's size. */
static unsigned char *ReadWhole(const char *name, long *size) {
    FILE *file = fopen(name, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    *size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char *bytes = malloc((size_t)*size);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(file);
    return bytes;
}

static void WriteText(const char *name, const char *text) {
    /* Text mode would write each "\n" as "\r\n", and SameText would then see different bytes. */
    FILE *file = fopen(name, "wb");
    fputs(text, file);
    fclose(file);
}

static int SameText(const char *name, const char *text) {
    long size = 0;
    unsigned char *bytes = ReadWhole(name, &size);
    /* The length is compared first, so memcmp stays inside both buffers. */
    int same = bytes != NULL && size == (long)strlen(text) && memcmp(bytes, text, size) == 0;
    free(bytes);
    return same;
}

/* The pinned compressed form of alice29.txt. */
static void ReferenceStream(const unsigned char *plain, long size) {
    CHECK(CALL0(Export("kqInit")) == KQ_OK);
    CHECK(CALL0(Export("kqBuf2BufInit")) == KQ_OK);
    unsigned char *packed = malloc((size_t)size);
    unsigned char *back = malloc((size_t)size);
    int32_t n = (int32_t)CALL(Export("kqBuf2BufCompress"), 3, P(plain), P(packed), (uint32_t)size);
    /* Size and CRC together pin the exact output, so a change to the compressor that still
       round-trips fails here. */
    CHECK(n == 61910);
    CHECK(CALL(Export("kqBufCRC32"), 2, P(packed), (uint32_t)n) == 0x19B42741u);
    CHECK((int16_t)CALL(Export("kqBuf2BufExpand"), 4, P(packed), P(back), (uint32_t)size,
                        (uint32_t)n) == KQ_OK);
    CHECK(memcmp(plain, back, (size_t)size) == 0);
    CHECK(CALL0(Export("kqBuf2BufClose")) == KQ_OK);
    /* 1234567 splits into the groups 001, 234 and 567; the first loses its leading zeros and the
       minus sign goes in front. */
    CHECK(strcmp((const char *)CALL(Export("kqFormatLong"), 1, (uint32_t)-1234567), "-1,234,567") ==
          0);
    free(packed);
    free(back);
    CHECK(CALL0(Export("kqCleanup")) == KQ_OK);
}

/* Adds a tree named with drive and backslashes, then extracts it elsewhere. */
static void ArchiveRoundTrip(const char *root) {
    char path[MAX_PATH], pattern[MAX_PATH], out[MAX_PATH];
    snprintf(path, sizeof path, "%s\\src", root);
    /* CreateDirectoryA makes only the last component, so src must exist before src\sub. */
    CreateDirectoryA(path, NULL);
    snprintf(path, sizeof path, "%s\\src\\sub", root);
    CreateDirectoryA(path, NULL);
    snprintf(path, sizeof path, "%s\\src\\a.txt", root);
    WriteText(path, "first file\r\n");
    snprintf(path, sizeof path, "%s\\src\\sub\\b.txt", root);
    WriteText(path, "second file, one level down\n");

    CHECK(CALL0(Export("kqInit")) == KQ_OK);
    /* Reset each round, or notifications from an earlier skew would satisfy the check below. */
    notifications = 0;
    CHECK(CALL(Export("kqRegisterFunction"), 2, KQ_CALLBACK_PROGRESS, P(Progress)) == KQ_OK);
    /* Given without an extension; the archive is looked for as data.arq afterwards. */
    snprintf(path, sizeof path, "%s\\data", root);
    snprintf(pattern, sizeof pattern, "%s\\src\\*.txt", root);
    CHECK((int16_t)CALL(Export("kqOpenArchive"), 2, P(path), KQ_ARCHIVE_SUBDIRECTORIES) == KQ_OK);
    CHECK((int16_t)CALL(Export("kqAdd"), 1, P(pattern)) == KQ_OK);
    CHECK((int16_t)CALL0(Export("kqProcessArchive")) == KQ_OK);
    CHECK((int16_t)CALL0(Export("kqCloseArchive")) == KQ_OK);
    CHECK(notifications > 0);

    snprintf(path, sizeof path, "%s\\data.arq", root);
    CHECK((int16_t)CALL(Export("kqIsArchive"), 1, P(path)) == KQ_OK);
    /* The test never creates out or out\sub, so extraction has to make both. */
    snprintf(out, sizeof out, "%s\\out", root);
    CHECK((int16_t)CALL(Export("kqOpenArchive"), 2, P(path),
                        KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_EXTRACT_ONLY) == KQ_OK);
    CHECK((int16_t)CALL(Export("kqExtract"), 2, P("*"), P(out)) == KQ_OK);
    CHECK((int16_t)CALL0(Export("kqProcessArchive")) == KQ_OK);
    CHECK((int16_t)CALL0(Export("kqCloseArchive")) == KQ_OK);
    CHECK(CALL(Export("kqRegisterFunction"), 2, KQ_CALLBACK_PROGRESS, 0) == KQ_OK);
    CHECK(CALL0(Export("kqCleanup")) == KQ_OK);

    snprintf(path, sizeof path, "%s\\out\\a.txt", root);
    CHECK(SameText(path, "first file\r\n"));
    snprintf(path, sizeof path, "%s\\out\\sub\\b.txt", root);
    CHECK(SameText(path, "second file, one level down\n"));
    /* A bare drive is answered without asking the host, so no drive Q: need exist. */
    CHECK((int16_t)CALL(Export("kqIsDirectory"), 1, P("Q:")) == 1);
}

static void RemoveTree(const char *directory) {
    char pattern[MAX_PATH];
    snprintf(pattern, sizeof pattern, "%s\\*", directory);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            /* Following these entries would recurse into the same directory or delete the parent's
               contents. In a do-while, continue still runs FindNextFileA. */
            if (strcmp(data.cFileName, ".") == 0 || strcmp(data.cFileName, "..") == 0) continue;
            char path[MAX_PATH];
            snprintf(path, sizeof path, "%s\\%s", directory, data.cFileName);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path);
        } while (FindNextFileA(find, &data));
        /* An open search handle keeps the directory in use, and RemoveDirectoryA also needs it
           empty, so this comes after the loop and before the removal. */
        FindClose(find);
    }
    RemoveDirectoryA(directory);
}

/* Exits with 2 for bad usage or an unreadable fixture, 1 for a library that will not load, a
   missing export or failed checks, and 0 otherwise. */
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s canterbury/alice29.txt\n", argv[0]);
        return 2;
    }
    long size = 0;
    unsigned char *plain = ReadWhole(argv[1], &size);
    if (plain == NULL) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 2;
    }
    library = LoadLibraryA("kq.dll");
    if (library == NULL) {
        fprintf(stderr, "cannot load kq.dll (%lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    for (skew = 0; skew < 16; skew += 4) {
        ReferenceStream(plain, size);
        char root[MAX_PATH];
        /* GetTempPathA ends its path with a backslash, so none is added. Process id and skew keep
           concurrent runs and successive rounds apart. */
        snprintf(root, sizeof root, "%skq-load-%lu-%u", temp, (unsigned long)GetCurrentProcessId(),
                 (unsigned)skew);
        CreateDirectoryA(root, NULL);
        ArchiveRoundTrip(root);
        RemoveTree(root);
    }
    FreeLibrary(library);
    free(plain);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("kq.dll through LoadLibraryA: all checks passed at the four stack offsets\n");
    return 0;
}
