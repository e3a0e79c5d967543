// host_win32_internal.h -- what the two files of the Windows host share: the sharing every
// handle grants, a stream's handle, exclusive creation, and names for the wide calls
#ifndef KQ_CORE_HOST_WIN32_INTERNAL_H
#define KQ_CORE_HOST_WIN32_INTERNAL_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "core/host.h"

namespace kq::host::win32 {

// Other programs may read, write, rename and remove what the library holds
// open, as they may on POSIX.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handle a stream reads and writes; bytes it still buffers are not
// flushed.
HANDLE StreamFile(const Stream *stream);

// CreateStreamExclusive with flags joined to the creation's;
// FILE_FLAG_OPEN_REPARSE_POINT where a link at name must not be followed.
Stream *CreateExclusive(const char *name, DWORD flags);

}  // namespace kq::host::win32

#endif
