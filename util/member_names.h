// member_names.h -- the form a file's name takes when it is stored as a member
#ifndef KQ_UTIL_MEMBER_NAMES_H
#define KQ_UTIL_MEMBER_NAMES_H

namespace kq {

// Where a name's stored form begins: past a leading drive (on hosts with
// drive letters), then past every leading "./" or ".\", every leading "../"
// or "..\" and every leading separator, so the result never starts with a
// separator or climbs upwards ("./../x" gives "x").  A dot that begins a file
// name stays: ".profile" is kept whole.
const char *StoredNameStart(const char *name);

}  // namespace kq

#endif
