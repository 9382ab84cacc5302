// Registry access rules for settings.
#include "common/regaccess.h"
#include "common/strutil.h"

#include <cstring>

#include "platform/plat.h"

namespace {

// Opens (creating when missing) the key; the caller closes it.
bool OpenKey(plat::RegRoot root, std::u16string_view path, plat::Handle* key)
{
    // A success code with a null handle counts as failure too, so callers return at once on false
    // and close the key only after true.
    return plat::RegCreateKey(root, path, key) == plat::kErrorSuccess && *key != nullptr;
}

}  // namespace

bool ReadRegistryDword(plat::RegRoot root, std::u16string_view path, std::u16string_view name, DWORD* value)
{
    if (value == nullptr) {
        return false;
    }
    plat::Handle key = nullptr;
    if (!OpenKey(root, path, &key)) {
        return false;
    }
    // The query fills locals, so *value is stored only after both the error code and the size
    // pass. A 2-byte value would fill just half of data, and the size test rejects it.
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    DWORD err = plat::RegQueryValue(key, name, &type, &data, &size);
    plat::RegCloseKey(key);
    if (err != plat::kErrorSuccess || size != sizeof(DWORD)) {
        return false;
    }
    *value = data;
    return true;
}

bool ReadRegistryString(plat::RegRoot root, std::u16string_view path, std::u16string_view name, char16_t* buf,
                        size_t capacity)
{
    // The upper limit keeps capacity * 2 within 0x7FFFFFFF, so the byte count below fits a DWORD.
    if (buf == nullptr || capacity == 0 || capacity > 0x7FFFFFFFu / sizeof(char16_t)) {
        return false;
    }
    buf[capacity - 1] = 0;
    plat::Handle key = nullptr;
    if (!OpenKey(root, path, &key)) {
        return false;
    }
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(capacity * sizeof(char16_t));
    DWORD err = plat::RegQueryValue(key, name, &type, buf, &size);
    plat::RegCloseKey(key);
    // The query may have overwritten the NUL stored above, so it is set again, ahead of the error
    // check that can return early.
    buf[capacity - 1] = 0;
    if (err != plat::kErrorSuccess) {
        return false;
    }
    // A value stored without its terminator ends where its data ends, not at stale buffer content.
    size_t chars = size / sizeof(char16_t);
    // An odd last byte is lost in the division: 5 bytes give chars 2, and buf[2] becomes the NUL.
    if (chars < capacity) {
        buf[chars] = 0;
    }
    return true;
}

bool ReadRegistryFlag(plat::RegRoot root, std::u16string_view path, std::u16string_view name, BYTE* flag)
{
    DWORD v = 0;
    if (flag == nullptr || !ReadRegistryDword(root, path, name, &v)) {
        return false;
    }
    *flag = v != 0 ? 1 : 0;
    return true;
}

bool WriteRegistryDword(plat::RegRoot root, std::u16string_view path, std::u16string_view name, DWORD value)
{
    plat::Handle key = nullptr;
    if (!OpenKey(root, path, &key)) {
        return false;
    }
    DWORD err = plat::RegSetValue(key, name, plat::kRegDword, &value, sizeof(value));
    plat::RegCloseKey(key);
    return err == plat::kErrorSuccess;
}

bool WriteRegistryString(plat::RegRoot root, std::u16string_view path, std::u16string_view name,
                         const char16_t* text)
{
    if (text == nullptr) {
        return false;
    }
    size_t len = WStrLen(text);
    // The largest accepted len, 0x3FFFFFFE, gives 0x7FFFFFFE bytes with the terminator, which
    // still fits the DWORD size.
    if (len >= 0x7FFFFFFFu / sizeof(char16_t)) {
        return false;
    }
    plat::Handle key = nullptr;
    if (!OpenKey(root, path, &key)) {
        return false;
    }
    DWORD err =
        plat::RegSetValue(key, name, plat::kRegSz, text, static_cast<DWORD>((len + 1) * sizeof(char16_t)));
    plat::RegCloseKey(key);
    return err == plat::kErrorSuccess;
}

bool ReadSwitchIsOne(plat::RegRoot root, std::u16string_view path, std::u16string_view name)
{
    // A failed read leaves v at 0, so a missing or wrongly sized value reads as off. A stored 2 is
    // off here but on in ReadSwitchIsNonZero.
    DWORD v = 0;
    ReadRegistryDword(root, path, name, &v);
    return IsOne(v);
}

bool ReadSwitchIsNonZero(plat::RegRoot root, std::u16string_view path, std::u16string_view name)
{
    DWORD v = 0;
    ReadRegistryDword(root, path, name, &v);
    return IsNonZero(v);
}
