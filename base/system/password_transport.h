// Inside the password transport form: the scrambling step with its clock and random letters
// given, so that a form can be made for a known time.
#pragma once

#include <cstdint>

namespace vek::tqs {

// Writes the transport form of password made at time now, with first and last as the two
// random letters. Returns its length (0 for an empty password).
int scramble_password(const char* password, char* transport, uint32_t now, char first, char last);

}  // namespace vek::tqs
