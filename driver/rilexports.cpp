// Stream entry points of the radio interface: open and close of client handles and the entry points that do
// nothing.
#include <new>

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "ril/ril.h"

RIL_EXPORT DWORD_PTR RIL_Open(DWORD_PTR hDevice, DWORD /*access*/, DWORD /*share*/)
{
    auto* driver = reinterpret_cast<CRilDriver*>(hDevice);
    if (driver == nullptr || driver != g_pRilDriver.load()) {
        return 0;
    }
    auto* client = new (std::nothrow) CRilClientHandle;
    if (client == nullptr) {
        return 0;
    }
    if (!client->Open(driver)) {
        delete client;
        return 0;
    }
    return reinterpret_cast<DWORD_PTR>(client);
}

RIL_EXPORT BOOL RIL_Close(DWORD_PTR hOpen)
{
    auto* client = reinterpret_cast<CRilClientHandle*>(hOpen);
    CRilDriver* driver = g_pRilDriver.load();
    // A handle that is not in the client list is never touched.
    if (client == nullptr || driver == nullptr || !IsKnownClient(driver, client)) {
        return FALSE;
    }
    if (!client->Close()) {
        return FALSE;
    }
    delete client;
    return TRUE;
}

RIL_EXPORT DWORD RIL_Read(DWORD_PTR /*hOpen*/, void* /*buf*/, DWORD /*len*/)
{
    return 0;
}

RIL_EXPORT DWORD RIL_Write(DWORD_PTR /*hOpen*/, const void* /*buf*/, DWORD /*len*/)
{
    return 0;
}

RIL_EXPORT DWORD RIL_Seek(DWORD_PTR /*hOpen*/, int32_t /*distance*/, DWORD /*method*/)
{
    return 0xFFFFFFFFu;
}

RIL_EXPORT void RIL_PowerUp(DWORD_PTR /*hDevice*/) {}

RIL_EXPORT void RIL_PowerDown(DWORD_PTR /*hDevice*/) {}

RIL_EXPORT DWORD RILExt_GetCurrentMode(DWORD* mode)
{
    if (mode != nullptr) {
        *mode = 1;
    }
    return 0;
}
