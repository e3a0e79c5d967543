/* archive_tree.c -- adds a directory tree to an archive, lists it and extracts it elsewhere */
#include <stdio.h>
#include <string.h>

#include "kq.h"

/* A wrong password and a stop show only here, never in a result. */
static int16_t KQ_API OnProgress(MemberBlock *block, int32_t code, uint32_t value) {
    (void)value;
    if (code == KQ_NOTE_BAD_PASSWORD || code == KQ_NOTE_UNSAFE_NAME)
        fprintf(stderr, "%s: not extracted (note %d)\n", block->name, (int)code);
    return 0;
}

/* Every member, with its sizes: member by member on a stream of our own. */
static int List(const char *archive) {
    int32_t handle = kqOpenFile(archive, KQ_OPEN_READ);
    if (handle < 0) return handle;
    MemberBlock block;
    memset(&block, 0, sizeof block);
    block.inputHandle = handle;
    int16_t r = kqFirst(&block);
    for (; r == KQ_OK; r = kqNext(&block)) {
        printf("%12s ", kqFormatLong((int32_t)block.uncompressedSize));
        printf("%12s %3d%%  %s\n", kqFormatLong((int32_t)block.compressedSize), kqRatio(&block),
               block.name);
    }
    kqCloseFile(handle);
    return r == KQ_ERR_END_OF_ARCHIVE ? KQ_OK : r;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s ARCHIVE DIRECTORY DESTINATION\n", argv[0]);
        return 2;
    }
    const char *archive = argv[1];
    char pattern[1024];
    snprintf(pattern, sizeof pattern, "%s/*", argv[2]);
    kqInit();
    kqRegisterFunction(KQ_CALLBACK_PROGRESS, OnProgress);

    /* Add: one queued request, one run, and the close puts the new archive
     * in place.  With KQ_ARCHIVE_SUBDIRECTORIES the tree keeps its paths. */
    int16_t r = kqOpenArchive(archive, KQ_ARCHIVE_SUBDIRECTORIES);
    if (r == KQ_OK) r = kqAdd(pattern);
    if (r == KQ_OK) r = kqProcessArchive();
    int16_t closed = kqCloseArchive();
    if (r == KQ_OK) r = closed;
    if (r == KQ_OK) r = (int16_t)List(archive);

    /* Extract everything under DESTINATION; without an OverwriteCallback
     * existing files there would be replaced. */
    if (r == KQ_OK) r = kqOpenArchive(archive, KQ_ARCHIVE_SUBDIRECTORIES | KQ_ARCHIVE_EXTRACT_ONLY);
    if (r == KQ_OK) r = kqExtract("*", argv[3]);
    if (r == KQ_OK) r = kqProcessArchive();
    kqCloseArchive();
    kqCleanup();
    if (r != KQ_OK) {
        fprintf(stderr, "%s: failed with result %d\n", archive, (int)r);
        return 1;
    }
    return 0;
}
