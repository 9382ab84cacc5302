// The stored PIN: a 256-byte block holding the PIN, protected by the platform's data protection.
#include "engine/pinprotect.h"

#include <cstring>
#include <vector>

#include "common/strutil.h"
#include "platform/plat.h"

namespace {

// Keeps one PIN in process memory as a protected blob and gives it back as plain text on request.
// ProtectPin pads the PIN into a fixed block, has the platform protect it and swaps the result
// into the single PinStore. UnprotectPin reverses this and finds the length by the first NUL. The
// store's lock guards the blob, and an empty blob means that nothing is stored.
constexpr DWORD kProtectFlags = 0x20000000u;  // local machine, no user interface
constexpr size_t kPinBlockSize = 256;         // the protected block; the PIN length is not visible in the blob

struct PinStore {
    plat::CriticalSection lock;
    std::vector<uint8_t> blob;  // empty: nothing stored
};

PinStore& Store()
{
    static PinStore s;
    return s;
}

void Wipe(std::vector<uint8_t>& v)
{
    // Zeroing has to come before clear(), which sets the size to 0 and leaves the old bytes in the
    // buffer.
    SecureZero(v.data(), v.size());
    v.clear();
}

}  // namespace

void SecureZero(void* p, size_t n)
{
    volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        b[i] = 0;
    }
}

void ClearProtectedPin()
{
    PinStore& s = Store();
    plat::AutoCriticalSection guard(s.lock);
    Wipe(s.blob);
}

BOOL ProtectPin(const char* pin)
{
    if (pin == nullptr || pin[0] == 0) {
        ClearProtectedPin();
        return TRUE;
    }
    size_t len = StrNLen(pin, kPinBlockSize);
    // A PIN of 256 characters would fill the block and leave no NUL for UnprotectPin to stop at.
    if (len >= kPinBlockSize) {
        ClearProtectedPin();
        return FALSE;
    }
    unsigned char block[kPinBlockSize] = {};
    std::memcpy(block, pin, len);
    std::vector<uint8_t> blob;
    bool ok = plat::ProtectData(block, kPinBlockSize, kProtectFlags, &blob);
    SecureZero(block, sizeof(block));
    PinStore& s = Store();
    plat::AutoCriticalSection guard(s.lock);
    Wipe(s.blob);
    if (!ok || blob.empty()) {
        return FALSE;
    }
    s.blob.swap(blob);
    return TRUE;
}

BOOL UnprotectPin(char* buf, size_t size)
{
    if (buf == nullptr || size == 0) {
        return FALSE;
    }
    buf[0] = 0;
    std::vector<uint8_t> plain;
    bool ok;
    {
        PinStore& s = Store();
        plat::AutoCriticalSection guard(s.lock);
        if (s.blob.empty()) {
            return FALSE;
        }
        ok = plat::UnprotectData(s.blob.data(), static_cast<DWORD>(s.blob.size()), kProtectFlags, &plain);
    }
    if (!ok) {
        Wipe(plain);
        return FALSE;
    }
    size_t len = 0;
    while (len < plain.size() && plain[len] != 0) {
        ++len;
    }
    // The NUL needs room too: a 4-digit PIN needs a size of at least 5.
    if (len == 0 || len + 1 > size) {
        Wipe(plain);
        return FALSE;
    }
    std::memcpy(buf, plain.data(), len);
    buf[len] = 0;
    Wipe(plain);
    return TRUE;
}
