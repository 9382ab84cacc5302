// The last SIM PIN entered, kept so that the driver can enter it again after a modem reset.
//
// The PIN is held only in a blob protected by the platform's data-protection service; the plain text exists
// only in the caller's buffers, and every temporary copy is wiped. Nothing here traces, logs or journals the PIN
// or its length. Thread-safe (one lock around the stored blob).
#pragma once

#include <cstddef>

#include "ril/types.h"

// Protects pin (up to its NUL, at most 255 characters) and stores the blob in place of the previous one; a null
// or empty pin clears the store. FALSE when protection fails (the store is then cleared).
BOOL ProtectPin(const char* pin);

// Writes the stored PIN, terminated, into buf (size bytes). When nothing is stored, unprotection fails or the PIN
// and its NUL do not fit, writes an empty string (size > 0) and returns FALSE.
BOOL UnprotectPin(char* buf, size_t size);

// Clears the store (same as ProtectPin(nullptr)).
void ClearProtectedPin();

// Overwrites n bytes at p in a way the compiler does not remove.
void SecureZero(void* p, size_t n);
