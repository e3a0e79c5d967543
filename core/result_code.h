// result_code.h -- passing a failure up under the caller's own result code
#ifndef KQ_CORE_RESULT_CODE_H
#define KQ_CORE_RESULT_CODE_H

#include <cstdint>

#include "kq.h"

namespace kq {

// A result from a call below, as the code the caller documents for it:
// KQ_ERR_NO_MEMORY passes up unchanged, since a refused heap is no fault of
// the file or archive and every caller names it apart, and any other result
// becomes otherwise.
constexpr std::int16_t NoMemoryOr(std::int64_t result, std::int16_t otherwise) {
    return result == KQ_ERR_NO_MEMORY ? static_cast<std::int16_t>(KQ_ERR_NO_MEMORY) : otherwise;
}

}  // namespace kq

#endif
