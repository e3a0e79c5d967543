// paths.h -- path, name and file utilities shared by the archive operations,
// one header per concern; this one gathers them for the archive layer
#ifndef KQ_UTIL_PATHS_H
#define KQ_UTIL_PATHS_H

#include "util/file_ops.h"
#include "util/member_names.h"
#include "util/name_compare.h"
#include "util/path_syntax.h"
#include "util/work_names.h"

#endif
