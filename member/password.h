// password.h -- password checks of enciphered members
#ifndef KQ_MEMBER_PASSWORD_H
#define KQ_MEMBER_PASSWORD_H

#include <cstdint>

#include "kq.h"

namespace kq {

// True when a password is stored and is not empty.
bool HavePassword();
// True when member is not enciphered or the current password reproduces
// its check bytes.
bool PasswordFits(const MemberBlock *member);
// Computes and stores member's check bytes from its storedCrc.
void MakeCheckBytes(MemberBlock *member);

}  // namespace kq

#endif
