// archive_state.h -- the OperationQueue of the open archive
#ifndef KQ_ARCHIVE_ARCHIVE_STATE_H
#define KQ_ARCHIVE_ARCHIVE_STATE_H

#include <cstdint>

namespace kq {

constexpr std::int32_t kOperationSettled = 0;
constexpr std::int32_t kOperationAdd = 1;
constexpr std::int32_t kOperationDelete = 2;
constexpr std::int32_t kOperationExtract = 3;

struct PendingOperation {
    char *pattern = nullptr;      // as the application passed it
    char *destination = nullptr;  // extraction target directory, or none
    std::int32_t operation = 0;
    PendingOperation *next = nullptr;
};

}  // namespace kq

#endif
