// HandleRsp: the frame that retires every command the command thread executed.

#include "engine/handlersp.h"

#include "common/regaccess.h"
#include "driver/rilclient.h"
#include "driver/rildebug.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/hooks.h"
#include "engine/response.h"
#include "platform/plat.h"

namespace {

void DestroyBoth(CAtCommand*& cmd, CAtResponse*& rsp)
{
    if (cmd != nullptr) {
        DetachCommandFromClient(cmd);
        delete cmd;
        cmd = nullptr;
    }
    delete rsp;
    rsp = nullptr;
}

// A step failed: a client command still left is told so before it goes (its id must complete once).
BOOL FinishFailed(CAtCommand*& cmd, CAtResponse*& rsp)
{
    if (cmd != nullptr) {
        DWORD code = RIL_E_RADIONOTINITIALISED;
        CompleteCommand(cmd, RSPKIND_ERROR, &code, sizeof(code));
    }
    DestroyBoth(cmd, rsp);
    return FALSE;
}

void WaitConnectDelay(CRilDriver* driver)
{
    DWORD delay = 0;
    if (!ReadRegistryDword(kHKLM, u"Software\\Microsoft\\RIL", u"ConnectResponseDelay", &delay) || delay == 0) {
        return;
    }
    plat::Handle stop = driver ? static_cast<plat::Handle>(driver->m_hStopEvent) : nullptr;
    if (stop != nullptr) {
        plat::WaitForOne(stop, delay);
    } else {
        plat::Sleep(delay);
    }
}

}  // namespace

BOOL HandleRsp(CRilDriver* driver, CAtCommand*& cmd, CAtResponse*& rsp, BOOL& hungUp, BOOL& radioOff)
{
    if (cmd == nullptr || rsp == nullptr) {
        return FinishFailed(cmd, rsp);
    }

    // Hook A: before the parse.
    switch (g_rspHooks.BeforeParse(driver, cmd, rsp, hungUp, radioOff)) {
    case RspHookResult::Continue:
        break;
    case RspHookResult::Done:
        DestroyBoth(cmd, rsp);
        return TRUE;
    case RspHookResult::Failed:
        return FinishFailed(cmd, rsp);
    }

    // The parse function.
    if (rsp->FOk() || cmd->FOption(CMDOPT_PARSEALWAYS)) {
        const bool wasError = rsp->FError();
        const HRESULT error = rsp->ErrorCode();
        HRESULT hr = ApplyParseFunction(rsp, cmd);
        if (hr >= 0 && wasError) {
            // A parse that ran on an error answer keeps the error code as the response's data.
            rsp->SetError(error != 0 ? error : E_FAIL);
        }
    }

    // Hook B: after the parse.
    switch (g_rspHooks.AfterParse(driver, cmd, rsp, hungUp, radioOff)) {
    case RspHookResult::Continue:
        break;
    case RspHookResult::Done:
        DestroyBoth(cmd, rsp);
        return TRUE;
    case RspHookResult::Failed:
        return FinishFailed(cmd, rsp);
    }

    // CONNECT completes as OK; otherwise the notification the request carried goes out on success.
    if (rsp->Kind() == RSPKIND_CONNECT) {
        rsp->SetKind(RSPKIND_OK);
        rsp->ClearFlags(RSPFLAG_UNSOLICITED);
        if (cmd->FOption(CMDOPT_CONNECTDELAY)) {
            WaitConnectDelay(driver);
        }
    } else {
        CRilNotificationData* nd = cmd->TakeNotificationData();
        if (nd != nullptr) {
            if (rsp->FOk()) {
                if (!nd->FWantsResponseData() || nd->TakeResponseData(rsp->Data(), rsp->DataSize())) {
                    BroadcastNotification(driver, *nd);
                }
            }
            delete nd;
        }
    }

    // Hook C: the main path.
    g_rspHooks.BeforeComplete(driver, cmd, rsp, hungUp, radioOff);

    CompleteCommand(cmd, rsp->Kind(), rsp->Data(), rsp->DataSize());
    DestroyBoth(cmd, rsp);
    return TRUE;
}
