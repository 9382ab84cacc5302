// Test fixture of registration and signal quality: the response-side fixture (a driver record with its queues
// and one registered client, no engine threads) with the phone state store, the network hooks and the
// network state at their load values. Modem text goes through the dispatcher with Feed(); queued commands
// are drained with Commands().
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "driver/settings.h"
#include "engine/atcmd.h"
#include "lifecycle/initstrings.h"
#include "lifecycle/phonestate.h"
#include "lifecycle/startup.h"
#include "network/registration.h"
#include "network/signal.h"
#include "platform/plat.h"
#include "ril/rilnet.h"
#include "tests/unit/engine/rsp_fixture.h"

namespace nettest {

using rsptest::Record;

class NetworkTest : public rsptest::RspTest {
protected:
    void SetUp() override
    {
        rsptest::RspTest::SetUp();
        ResetSettings();
        g_dwTimeoutCmdInit = 20000;
        g_dwTimeoutCmdNoOp = 10000;
        g_dwEnableRestartSkipSearchingFunction = 0;
        g_dwRadioDeAttach = 0;
        g_dwPhoneStatus = 1;
        ResetNetworkState();
        InstallNetworkHooks();
        PhoneInfo_Create();
        PhoneInfo_ResetAll();
        Unlock(true);
    }
    void TearDown() override
    {
        Commands();
        PhoneInfo_Destroy();
        ResetNetworkState();
        g_dwEnableRestartSkipSearchingFunction = 0;
        rsptest::RspTest::TearDown();
    }

    static void Unlock(bool unlocked) { g_dwReadyState = unlocked ? 0x08 : 0; }

    // Texts of the commands queued so far, in the order the command thread would take them.
    std::vector<std::string> Commands()
    {
        std::vector<std::string> out;
        CAtCommand* c = nullptr;
        while (CommandQueue() != nullptr && CommandQueue()->Get(c, 0) == CMDQ_OK) {
            out.push_back(c->GetCmd() != nullptr ? c->GetCmd() : "");
            m_parses.push_back(c->GetParseFunc());
            DetachCommandFromClient(c);
            delete c;
        }
        return out;
    }
    static size_t Count(const std::vector<std::string>& v, const std::string& text)
    {
        size_t n = 0;
        for (const std::string& s : v) n += s == text ? 1 : 0;
        return n;
    }

    // Values of the DWORD notifications of one code delivered so far (other records are dropped).
    std::vector<DWORD> Values(const std::vector<Record>& recs, DWORD code)
    {
        std::vector<DWORD> out;
        for (const Record& r : recs) {
            if (r.code == code) out.push_back(r.Word());
        }
        return out;
    }
    std::vector<Record> Of(const std::vector<Record>& recs, DWORD code)
    {
        std::vector<Record> out;
        for (const Record& r : recs) {
            if (r.code == code) out.push_back(r);
        }
        return out;
    }

    static DWORD RegDword(plat::RegRoot root, const char16_t* key, const char16_t* name)
    {
        DWORD v = 0xDEAD;
        plat::RegGetDword(root, key, name, &v);
        return v;
    }

    std::vector<PFN_CMD_PARSE> m_parses;
};

}  // namespace nettest
