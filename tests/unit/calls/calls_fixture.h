// Test fixture of the call features: the response-side fixture (a driver record with its queues and one
// registered client, no engine threads) plus the shared page, the phone state store, the call hooks and the
// call state at their load values. Request functions queue into the real command queue, which the tests
// drain; modem text is fed through the dispatcher with Feed().
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calls/callfirewall.h"
#include "calls/callstate.h"
#include "calls/calltype.h"
#include "common/strutil.h"
#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"
#include "ril/rilcall.h"
#include "tests/unit/engine/rsp_fixture.h"

namespace callstest {

using rsptest::Record;

// A command as the request queued it.
struct QueuedCmd {
    std::string text;
    DWORD options = 0;
    int api = 0;
    DWORD timeout = 0;
    PFN_CMD_PARSE parse = nullptr;
    bool internal = false;
    bool hasNotification = false;
    DWORD ndCode = 0;
    std::vector<BYTE> ndData;
};

template <class T>
T As(const std::vector<BYTE>& data)
{
    T v{};
    EXPECT_EQ(data.size(), sizeof(T));
    if (data.size() >= sizeof(T)) std::memcpy(&v, data.data(), sizeof(T));
    return v;
}

inline std::u16string W(const char16_t* s)
{
    return std::u16string(s, WStrNLen(s, 256));
}

constexpr char16_t kPhoneInfo[] = u"ControlPanel\\Phone\\VYKPhoneInfo";

class CallsTest : public rsptest::RspTest {
protected:
    void SetUp() override
    {
        rsptest::RspTest::SetUp();
        ResetSettings();
        g_dwLastCLIP = 1;
        g_fEnableTavroCallFirewall = FALSE;
        g_fExtendedCliValidity = FALSE;
        g_fSBMFeatures = FALSE;
        g_dwTimeoutAPIDefault = 10000;
        g_dwTimeoutCmdInit = 20000;
        g_dwTimeoutCmdNoOp = 10000;
        g_dwTimeoutCmdOnline = 10000;
        g_pSharedPage = plat::MapSharedPage();
        g_frameHooks = DefaultFrameHooks();
        g_callHooks = DefaultCallHooks();
        g_fCallTypeLoaded = FALSE;
        g_pfnCallType = nullptr;
        InstallCallHooks();
        ResetCallState();
        PhoneInfo_Create();
        PhoneInfo_ResetAll();
    }
    void TearDown() override
    {
        Commands();
        PhoneInfo_Destroy();
        ResetCallState();
        g_fCallTypeLoaded = FALSE;
        g_pfnCallType = nullptr;
        g_callHooks = DefaultCallHooks();
        g_frameHooks = DefaultFrameHooks();
        g_pSharedPage = nullptr;
        rsptest::RspTest::TearDown();
    }

    // Drains the command queue, in the order the command thread would take the commands.
    std::vector<QueuedCmd> Commands()
    {
        std::vector<QueuedCmd> out;
        CAtCommand* c = nullptr;
        while (CommandQueue() != nullptr && CommandQueue()->Get(c, 0) == CMDQ_OK) {
            QueuedCmd q;
            q.text = c->GetCmd() != nullptr ? c->GetCmd() : "";
            q.options = c->GetOptions();
            q.api = c->GetApiId();
            q.timeout = c->GetTimeout();
            q.parse = c->GetParseFunc();
            q.internal = c->FOption(CMDOPT_INTERNAL);
            if (const CRilNotificationData* nd = c->GetNotificationData()) {
                q.hasNotification = true;
                q.ndCode = nd->Code();
                const BYTE* d = static_cast<const BYTE*>(nd->Data());
                if (d != nullptr) q.ndData.assign(d, d + nd->DataLength());
            }
            out.push_back(q);
            DetachCommandFromClient(c);
            delete c;
        }
        return out;
    }
    // The texts only.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> t;
        for (const QueuedCmd& q : Commands()) t.push_back(q.text);
        return t;
    }

    HRESULT Call(HRESULT (*fn)(CRilClientHandle*, const BYTE*, DWORD), const void* in, DWORD len)
    {
        return fn(m_client, static_cast<const BYTE*>(in), len);
    }

    static DWORD Phone(PhoneInfo key)
    {
        DWORD v = 0xDEAD;
        PhoneInfo_GetValue(key, &v);
        return v;
    }
    static DWORD RegDword(plat::RegRoot root, const char16_t* key, const char16_t* name)
    {
        DWORD v = 0xDEAD;
        plat::RegGetDword(root, key, name, &v);
        return v;
    }

    // Records of one code delivered so far (the others are dropped).
    std::vector<Record> RecordsOf(DWORD code)
    {
        std::vector<Record> out;
        for (const Record& r : Records()) {
            if (r.code == code) out.push_back(r);
        }
        return out;
    }
};

}  // namespace callstest
