// Entering exclusive mode: one client shuts every other client out. The client commands still queued are
// cancelled (completed with error 0x81000058 and destroyed); the driver's own internal commands stay queued in
// their order, because the start-up and restore sequences depend on them (the last initialisation command sets
// the ready event).
#include <cstdint>

#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"

namespace {

// Takes every queued command off the command queue; the internal ones are put back in their order.
void CancelQueuedClientCommands()
{
    CCommandQueue* queue = CommandQueue();
    if (queue == nullptr) {
        return;
    }
    constexpr DWORD kMax = 2 * CCommandQueue::kSlots;
    CAtCommand* keep[kMax];
    DWORD kept = 0;
    CAtCommand* cmd = nullptr;
    while (kept < kMax && queue->Get(cmd, 0) == CMDQ_OK && cmd != nullptr) {
        if (cmd->FOption(CMDOPT_INTERNAL)) {
            keep[kept++] = cmd;
            continue;
        }
        DWORD err = RIL_E_CANCELLED;
        CompleteCommand(cmd, RIL_RESULT_ERROR, &err, sizeof(err));
        DetachCommandFromClient(cmd);
        delete cmd;
        cmd = nullptr;
    }
    for (DWORD i = 0; i < kept; ++i) {
        if (!queue->Put(keep[i], 0)) {
            RILTRACE_ERROR(u"EnterExclusiveMode: internal command lost, queue full.");
            DetachCommandFromClient(keep[i]);
            delete keep[i];
        }
    }
}

}  // namespace

BOOL EnterExclusiveMode(CRilDriver* driver, CRilClientHandle* client)
{
    if (driver == nullptr || client == nullptr) {
        return FALSE;
    }
    CRilAutoLock flags(driver->m_csFlags);
    if (driver->FFlag(DRVFLAG_EXCLUSIVE)) {
        return FALSE;
    }
    driver->SetFlags(DRVFLAG_EXCLUSIVE);
    CancelQueuedClientCommands();
    BroadcastNotification(driver, RIL_NOTIFY_EXCLUSIVE_ON, nullptr, 0);
    client->SetFlags(CRilClientHandle::FLAG_EXCLUSIVE);
    return TRUE;
}
