// Test fixture of the response side: a driver record with its queues and one registered client, no engine
// threads. Modem text is fed with HandleRxData on the test's thread; what the command thread would receive is
// taken from the response queue, and what clients would receive from the client's queue.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/framehooks.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/cmdhooks.h"
#include "engine/cmdthread.h"
#include "engine/hooks.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"
#include "ril/ril.h"

namespace rsptest {

// One notification taken from the client's queue: code and id come from the header, and data holds
// the payload without the 16-byte header.
struct Record {
    DWORD code = 0;
    DWORD id = 0;
    std::vector<BYTE> data;
    // Returns the i-th DWORD of the payload, or 0 when the payload is shorter than 4 * (i + 1)
    // bytes, so a missing word looks the same as a zero. The copy through memcpy avoids a
    // misaligned read from the byte buffer.
    DWORD Word(size_t i = 0) const
    {
        DWORD w = 0;
        if (data.size() >= 4 * (i + 1)) std::memcpy(&w, data.data() + 4 * i, 4);
        return w;
    }
};

// Builds an expected payload with the lowest byte of each word first: Dw({2}) gives 02 00 00 00.
inline std::vector<BYTE> Dw(std::initializer_list<DWORD> words)
{
    std::vector<BYTE> v;
    for (DWORD w : words) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<BYTE>(w >> (8 * i)));
    }
    return v;
}

// Upper-case hexadecimal of text, as the journal shows event-log payloads.
inline std::string Hex(const std::string& text)
{
    static const char* d = "0123456789ABCDEF";
    std::string s;
    // Unsigned, because a negative char would give a negative index for bytes from 0x80 up.
    for (unsigned char c : text) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

class RspTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks, framer, notification state and last error are process globals that an earlier
        // test may have changed, so each test starts by putting them back.
        plat::test::Reset();
        DllMain(nullptr, 1, nullptr);
        g_rspHooks = DefaultRspHooks();
        g_rxHooks = DefaultRxHooks();
        g_cmdHooks = DefaultCmdHooks();
        FrameDefaultMarksReset();
        ResetNotifyState();
        RxFramer().Reset();
        g_dwReadyState = 0;
        g_dwLastError = 0;
        m_drv = new CRilDriver;
        g_pRilDriver = m_drv;
        if (m_drv->m_pClientList == nullptr) m_drv->m_pClientList = new CRilClientList;
        // The queues are created with this event, so it has to exist before them, and TearDown
        // closes it after they are destroyed.
        m_drv->m_hStopEvent = plat::CreateEvent(true, false);
        ASSERT_TRUE(CreateCommandQueues(m_drv->m_hStopEvent));
        m_client = new CRilClientHandle;
        ASSERT_TRUE(m_client->Open(m_drv));
        BYTE out[600];
        DWORD actual = 0;
        const char16_t name[] = u"RspTestClient";
        // The length counts characters including the terminating zero: 13 letters plus one gives
        // 14.
        ASSERT_TRUE(m_client->RegisterForNotifications(name, sizeof(name) / 2, out, sizeof(out), &actual));
    }

    // Undoes SetUp from the inside out: the command leaves the driver first, the client goes
    // before the driver it was opened on, and the hook tables return to their defaults last.
    void TearDown() override
    {
        ClearCommand();
        RxFramer().Reset();
        FreeHeldToolkitNotifications();
        m_client->Close();
        delete m_client;
        DestroyCommandQueues();
        plat::CloseHandle(static_cast<plat::Handle>(m_drv->m_hStopEvent));
        g_pRilDriver = nullptr;
        delete m_drv;
        g_rspHooks = DefaultRspHooks();
        g_rxHooks = DefaultRxHooks();
        g_cmdHooks = DefaultCmdHooks();
        ResetNotifyState();
        DllMain(nullptr, 0, nullptr);
    }

    // Makes a command outstanding, as the command thread does before it writes.
    CAtCommand* SetCommand(const char* text, DWORD options = 0, int apiId = 1, const char* text2 = nullptr,
                           bool sensitive = false, DWORD slot = 0)
    {
        // The previous command is deleted here, so a pointer returned by an earlier call is dead
        // after the next one.
        ClearCommand();
        m_cmd = new CAtCommand;
        m_cmd->Init(nullptr, text, text2, options | CMDOPT_INTERNAL, 10000, 25, nullptr, nullptr, 0, 0, 0, apiId,
                    nullptr, nullptr, slot);
        m_drv->SetCurrentCommand(m_cmd, sensitive);
        m_drv->SetFlags(DRVFLAG_CMDPENDING);
        return m_cmd;
    }
    // The driver lets go of the command before it is deleted. Text already held by the framer is
    // not touched, which the time-out test relies on.
    void ClearCommand()
    {
        if (m_drv != nullptr) {
            m_drv->ClearCurrentCommand();
            m_drv->ClearFlags(DRVFLAG_CMDPENDING);
        }
        delete m_cmd;
        m_cmd = nullptr;
    }

    // Runs the whole receive path before it returns, so results can be checked at once.
    BOOL Feed(const std::string& bytes)
    {
        return HandleRxData(m_drv, bytes.data(), static_cast<DWORD>(bytes.size()));
    }

    // Answers queued for the command thread, oldest first.
    std::vector<CAtResponse*> Queued()
    {
        std::vector<CAtResponse*> out;
        CAtResponse* r = nullptr;
        while (ResponseQueue()->Get(r, 0) == CMDQ_OK) out.push_back(r);
        // The fixture owns the answers from here on. They live until its destructor, so pointers
        // from an earlier call stay valid after a later one.
        m_owned.insert(m_owned.end(), out.begin(), out.end());
        return out;
    }

    // Records delivered to the client so far.
    std::vector<Record> Records()
    {
        // Draining removes the records, so a second call returns just what arrived in between.
        std::vector<Record> out;
        for (;;) {
            BYTE buf[4096];
            auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
            // The size has to be filled in before each fetch, as the buffer is new on every pass.
            hdr->cbSize = sizeof(buf);
            DWORD actual = 0;
            if (!m_client->GetNextNotification(buf, sizeof(buf), &actual)) break;
            Record r;
            r.code = hdr->dwCode;
            r.id = hdr->dwID;
            // cbSizeNeeded covers header and payload together, so the payload ends there and
            // begins behind the 16 header bytes.
            r.data.assign(buf + 16, buf + hdr->cbSizeNeeded);
            out.push_back(r);
        }
        return out;
    }
    // A null data pointer accepts any payload; otherwise the payload must match byte for byte.
    static bool Has(const std::vector<Record>& recs, DWORD code, const std::vector<BYTE>* data = nullptr)
    {
        for (const Record& r : recs) {
            if (r.code == code && (data == nullptr || r.data == *data)) return true;
        }
        return false;
    }

    static bool JournalHas(const std::string& text) { return plat::test::JournalContains(text); }

    ~RspTest() override
    {
        for (CAtResponse* r : m_owned) delete r;
    }

    CRilDriver* m_drv = nullptr;
    CRilClientHandle* m_client = nullptr;
    // Owned by the fixture; the driver is merely given the pointer while the command is current.
    CAtCommand* m_cmd = nullptr;
    std::vector<CAtResponse*> m_owned;
};

}  // namespace rsptest
