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

// A name for the wide calls.  The library's names are bytes in the caller's
// code page (CP_ACP; UTF-8 for the archiver, through its manifest), turned
// into UTF-16 here.  A name whose full path comes near MAX_PATH is made
// absolute and normalised and given the \\?\ prefix (\\?\UNC\ for a
// share), which lifts that limit to 32,767 characters; every shorter name
// goes to the operating system as written, to be read exactly as the ANSI
// calls read it.
class WideName {
  public:
    // With asWritten, a long name is not made full and prefixed either.
    explicit WideName(const char *name, bool asWritten = false);
    ~WideName();
    WideName(const WideName &) = delete;
    WideName &operator=(const WideName &) = delete;
    // Null when the name could not be made; the last error says why.
    const wchar_t *text() const { return text_; }

  private:
    wchar_t written_[MAX_PATH];     // the name converted, when it fits
    wchar_t *converted_ = nullptr;  // or from the process heap
    wchar_t *full_ = nullptr;       // the prefixed full path, from the process heap
    const wchar_t *text_ = nullptr;
};

// The full path of name in a new block from the process heap, after room
// characters left free, its length (without the NUL) in length; null when
// it cannot be made.  The block goes back with FreeCharacters.
wchar_t *FullPathOf(const wchar_t *name, std::size_t room, DWORD &length);
void FreeCharacters(wchar_t *block);

// The wide calls by name, for names in the caller's code page; each fails
// as the call would, with the last error set, when the name cannot be made.
HANDLE OpenByName(const char *name, DWORD access, DWORD share, DWORD disposition, DWORD flags);
DWORD AttributesByName(const char *name);
bool SetAttributesByName(const char *name, DWORD attributes);
bool DeleteByName(const char *name);

// CreateStreamExclusive with flags joined to the creation's;
// FILE_FLAG_OPEN_REPARSE_POINT where a link at name must not be followed.
Stream *CreateExclusive(const char *name, DWORD flags);

}  // namespace kq::host::win32

#endif
