// Voice line requests and the line parse.

#include "calls/callline.h"

#include "calls/callstate.h"
#include "common/regaccess.h"
#include "common/strutil.h"
#include "driver/rilclient.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "engine/atparse.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"
#include "ril/rilcall.h"

#include <cstring>
#include <new>

namespace {

// Queues the modem's line query and line selection for a client and keeps the last line the modem
// reported. The query's answer goes through ParseCurrentAddressId, which stores the line in the
// registry and in g_dwCurrentAddressId. A selection queues that same query behind itself, so the
// stored line follows the modem's report and not the caller's request.
constexpr int kApiGetLine = 123;
constexpr int kApiSetLine = 124;

}  // namespace

HRESULT ParseCurrentAddressId(const char* rsp, void*& blob, DWORD& size)
{
    blob = nullptr;
    size = 0;
    const char* p = rsp != nullptr ? rsp : "";
    while (MatchLineStart(p, p)) {
    }
    DWORD line = 0;
    if (!MatchPrefix(p, "+ALS: ", p) || !ParseUInt(p, true, line, p)) {
        return E_FAIL;
    }
    auto* out = static_cast<DWORD*>(plat::LocalAlloc(sizeof(DWORD)));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = line;
    // Both copies change after the parse and the allocation have succeeded, so a failure leaves
    // the earlier line in place. For "+ALS: 1" both become 1 and the blob holds the same DWORD.
    WriteRegistryDword(kHKLM, kRegDriverKey, u"CurrentAddressId", line);
    g_dwCurrentAddressId = line;
    blob = out;
    size = sizeof(DWORD);
    return S_OK;
}

HRESULT RILDrv_GetCurrentAddressId(CRilClientHandle* client, const BYTE*, DWORD)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr) {
        return E_FAIL;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, "AT+ALS?\r", CMDOPT_NONE, kApiGetLine, &ParseCurrentAddressId, nullptr, id)) {
        return E_FAIL;
    }
    return id;
}

HRESULT RILDrv_SetCurrentAddressId(CRilClientHandle* client, const BYTE* in, DWORD inLen)
{
    CRilClientHandle* c = ValidateClient(client);
    if (c == nullptr || in == nullptr || inLen < sizeof(DWORD)) {
        return E_FAIL;
    }
    DWORD requested = 0;
    std::memcpy(&requested, in, sizeof(requested));
    auto* nd = new (std::nothrow) CRilNotificationData;
    if (nd == nullptr || !nd->InitWithData(RIL_NOTIFY_CURRENTLINECHANGED, &requested, sizeof(requested))) {
        delete nd;
        return E_OUTOFMEMORY;
    }
    DWORD line = requested;
    // The exchange clears the flag while reading it, so of two concurrent selections just one
    // takes the stored line. With the flag set, 1 stored and 0 requested, "AT+ALS=1\r" goes out; a
    // missing registry value leaves 0.
    if (g_fRestoreAddressId.exchange(FALSE)) {
        DWORD stored = 0;
        // The load-time mark says that no line was read yet: the caller's line stands.
        if (ReadRegistryDword(kHKLM, kRegDriverKey, u"CurrentAddressId", &stored) && stored != ADDRESSID_UNKNOWN) {
            line = stored;
        }
    }
    char cmd[32];
    if (!StrFormat(cmd, sizeof(cmd), "AT+ALS=%u\r", line)) {
        delete nd;
        return E_FAIL;
    }
    HRESULT id = 0;
    if (!QueueCmd(c, cmd, CMDOPT_NONE, kApiSetLine, nullptr, nd, id)) {
        return E_FAIL;
    }
    QueueInternalCmd(kApiGetLine, "AT+ALS?\r", CMDOPT_NONE, g_dwTimeoutCmdNoOp.load(), &ParseCurrentAddressId);
    return id;
}
