// Helpers of the lifecycle tests: a clean platform, a driver record with an open registered client that
// collects notifications, and journal counting.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <memory>

#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "platform/plat.h"

namespace lifetest {

struct Notification {
    DWORD code;
    DWORD id;
    std::vector<BYTE> data;
    DWORD Word(size_t i) const {
        DWORD v = 0;
        if (data.size() >= (i + 1) * 4) std::memcpy(&v, data.data() + i * 4, 4);
        return v;
    }
};

// A driver record with its client list and one registered client.
class DriverWithClient {
public:
    DriverWithClient() {
        if (!driver.m_pClientList) driver.m_pClientList = new CRilClientList();
        EXPECT_TRUE(client.Open(&driver));
        BYTE out[600] = {};
        DWORD actual = 0;
        static const WCHAR kName[] = u"LifeTestClient";
        EXPECT_TRUE(client.RegisterForNotifications(kName, sizeof kName / sizeof kName[0], out, sizeof out, &actual));
    }
    ~DriverWithClient() {
        client.Close();
        delete driver.m_pClientList;
        driver.m_pClientList = nullptr;
    }
    // Takes every queued record.
    std::vector<Notification> Take() {
        std::vector<Notification> out;
        for (;;) {
            BYTE buf[2048] = {};
            auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
            hdr->cbSize = sizeof buf;
            DWORD actual = 0;
            if (!client.GetNextNotification(buf, sizeof buf, &actual)) break;
            Notification n{hdr->dwCode, hdr->dwID, {}};
            n.data.assign(buf + 16, buf + hdr->cbSizeNeeded);
            out.push_back(std::move(n));
        }
        return out;
    }
    std::vector<Notification> TakeCode(DWORD code) {
        std::vector<Notification> all = Take(), out;
        for (auto& n : all) {
            if (n.code == code) out.push_back(n);
        }
        return out;
    }

    CRilDriver driver;
    CRilClientHandle client;
};

// The command queues without an engine: the test takes the commands itself (as the command thread would).
class FakeEngine {
public:
    FakeEngine() {
        stop = plat::CreateEvent(true, false);
        EXPECT_TRUE(CreateCommandQueues(stop));
    }
    ~FakeEngine() {
        DestroyCommandQueues();
        plat::CloseHandle(stop);
    }
    // The next command within realMs of real time (scaled to the platform time base), or null.
    std::unique_ptr<CAtCommand> Next(DWORD realMs = 5000) {
        CCommandQueue* q = CommandQueue();
        if (!q) return nullptr;
        CAtCommand* cmd = nullptr;
        if (q->Get(cmd, realMs * plat::GetTimeScale()) != CMDQ_OK) return nullptr;
        return std::unique_ptr<CAtCommand>(cmd);
    }
    // Every command queued right now.
    std::vector<std::unique_ptr<CAtCommand>> Drain() {
        std::vector<std::unique_ptr<CAtCommand>> out;
        CCommandQueue* q = CommandQueue();
        CAtCommand* cmd = nullptr;
        while (q && q->Get(cmd, 0) == CMDQ_OK) out.emplace_back(cmd);
        return out;
    }
    plat::Handle stop = nullptr;
};

inline size_t CountJournal(const std::vector<std::string>& lines, std::string_view part) {
    size_t n = 0;
    for (const auto& l : lines) {
        if (l.find(part) != std::string::npos) ++n;
    }
    return n;
}

inline DWORD RegDword(plat::RegRoot root, std::u16string_view key, std::u16string_view name, DWORD def = 0xDEADBEEF) {
    DWORD v = def;
    plat::RegGetDword(root, key, name, &v);
    return v;
}

}  // namespace lifetest
