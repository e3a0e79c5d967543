/* member_block_layout.c -- prints MemberBlock's size and the offset of each
 * field as the C compiler lays it out, for the Python bindings to compare
 * with their ctypes record. */
#include <stdio.h>

#include "kq.h"

#define FIELD(name) printf(#name " %u\n", (unsigned)offsetof(MemberBlock, name))

int main(void) {
    printf("sizeof %u\n", (unsigned)sizeof(MemberBlock));
    FIELD(inputHandle);
    FIELD(outputHandle);
    FIELD(versionMadeBy);
    FIELD(versionNeeded);
    FIELD(nameLength);
    FIELD(fileTime);
    FIELD(fileMode);
    FIELD(ownerId);
    FIELD(groupId);
    FIELD(compressedSize);
    FIELD(uncompressedSize);
    FIELD(storedCrc);
    FIELD(method);
    FIELD(hostSystem);
    FIELD(flags);
    FIELD(reservedByte);
    FIELD(extraLength);
    FIELD(headerBytes);
    FIELD(cancel);
    FIELD(name);
    return 0;
}
