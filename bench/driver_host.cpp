/*
 * Runs the driver inside the bench process and sends it requests, waiting for each to complete.
 * Start maps the port to the simulator's pty, loads and initialises the driver, waits until it is
 * ready and registers a first client. The first Request probes for a request kind that completes;
 * later ones reuse it, issuing the command and then fetching notifications until the one with its
 * id arrives. The chosen kind, the clients and the counters live in the single instance, and Stop
 * closes the clients before it takes the driver down.
 */
#include "bench/driver_host.h"

#include <cstdio>
#include <cstring>

#include "bench/sim_process.h"
#include "driver/dispatch.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"
#include "ril/ril.h"

namespace bench {
namespace {

constexpr DWORD kCompletionWaitMs = 10000;
constexpr DWORD kReadyWaitMs = 3000;
constexpr int kSettleChecks = 500;   // 10 ms apart

CRilDriver* Driver(DWORD_PTR device)
{
    return reinterpret_cast<CRilDriver*>(device);
}

// No initialisation command is queued or on the wire.
bool InitCommandsDone(CRilDriver* driver)
{
    // The queue's head shows what is still waiting; the pending flag and the current command cover
    // one that has already left the queue. A null queue counts as nothing queued.
    DWORD options = 0;
    int apiId = 0;
    CCommandQueue* q = CommandQueue();
    bool initQueued = q != nullptr && q->PeekFirst(&options, &apiId) && (options & CMDOPT_INIT) != 0;
    return !initQueued && !driver->FFlag(DRVFLAG_CMDPENDING) && driver->CurrentCommand() == nullptr;
}

}  // namespace

// In order of preference; the last one is the fallback (QueueCmd).
const DriverHost::Kind DriverHost::kKinds[] = {
    {RIL_IOCTL_GETSIGNALQUALITY, "signalquality", "AT+CSQ\r", "+CSQ: 20,99\r\n0\r"},
    {RIL_IOCTL_GETACTIVITYSTATUS, "activitystatus", "AT+CPAS\r", "+CPAS: 0\r\n0\r"},
    {0, "queuecmd", "AT+CSQ\r", "+CSQ: 20,99\r\n0\r"},
};

DriverHost& DriverHost::Instance()
{
    static DriverHost host;
    return host;
}

bool DriverHost::Start(std::string* error)
{
    if (m_device != 0) {
        return true;
    }
    SimProcess* sim = SimProcess::Get();
    if (sim == nullptr) {
        *error = "no simulator process";
        return false;
    }
    plat::MapDevice(u"COM6:", sim->SlavePath());
    // A bench run must not restart the radio behind the figures' back.
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"DisableRILRestartRadio", 1);
    DllMain(nullptr, 1, nullptr);
    m_device = RIL_Init(0);
    if (m_device == 0) {
        DllMain(nullptr, 0, nullptr);
        *error = "RIL_Init failed";
        return false;
    }
    if (!WaitReady(error)) {
        Stop();
        return false;
    }
    return AddClient(error);
}

bool DriverHost::WaitReady(std::string* error)
{
    CRilDriver* driver = Driver(m_device);
    if (plat::WaitForOne(driver->m_hReadyEvent, kReadyWaitMs) == plat::kWaitObject0) {
        m_forcedReady = false;
    } else {
        // Start-up has not reported the initialisation outcome: mark it done once the modem has answered
        // every initialisation command, as the post-processing of the last one would.
        int checks = 0;
        // Polls for about 5 s at most (499 sleeps of 10 ms). The count reaches kSettleChecks only
        // while commands are still outstanding, so the test below tells a time-out from success.
        while (!InitCommandsDone(driver) && ++checks < kSettleChecks) {
            plat::Sleep(10);
        }
        if (checks >= kSettleChecks) {
            *error = "initialisation commands still outstanding";
            return false;
        }
        SetInitComplete(driver, TRUE);
        m_forcedReady = true;
    }
    if (driver->FFlag(DRVFLAG_INITFAILED)) {
        *error = "initialisation failed";
        return false;
    }
    return true;
}

void DriverHost::Stop()
{
    if (m_device == 0) {
        return;
    }
    // The clients were opened on the device, so they are closed before RIL_Deinit. m_device is
    // cleared last, which lets Start run again.
    for (HostClient& c : m_clients) {
        if (c.wake != nullptr) {
            plat::CloseHandle(c.wake);
        }
        RIL_Close(c.handle);
    }
    m_clients.clear();
    RIL_Deinit(m_device);
    DllMain(nullptr, 0, nullptr);
    m_device = 0;
}

bool DriverHost::AddClient(std::string* error)
{
    HostClient c;
    c.handle = RIL_Open(m_device, 0, 0);
    if (c.handle == 0) {
        *error = "RIL_Open failed";
        return false;
    }
    // Builds the name from the client's index: 0 ends in aa, 1 in ba, 27 in bb. The letters repeat
    // after 676 clients.
    std::u16string name = u"ril-bench-" + std::u16string(1, static_cast<char16_t>(u'a' + m_clients.size() % 26)) +
                          std::u16string(1, static_cast<char16_t>(u'a' + m_clients.size() / 26 % 26));
    name.push_back(0);
    BYTE out[2 * RIL_EVENTNAME_CHARS] = {};
    DWORD actual = 0;
    if (!RIL_IOControl(c.handle, RIL_IOCTL_REGISTERNOTIFICATIONS, reinterpret_cast<const BYTE*>(name.data()),
                       static_cast<DWORD>(name.size() * sizeof(char16_t)), out, sizeof(out), &actual)) {
        RIL_Close(c.handle);
        *error = "registration refused";
        return false;
    }
    char16_t wake[RIL_EVENTNAME_CHARS] = {};
    // Copies at most the buffer less one character, so the zeroed last element terminates the
    // name.
    std::memcpy(wake, out, std::min<size_t>(actual, sizeof(wake) - sizeof(char16_t)));
    c.wake = plat::OpenEvent(wake);
    if (c.wake == nullptr) {
        RIL_Close(c.handle);
        *error = "wake event not found";
        return false;
    }
    m_clients.push_back(c);
    return true;
}

bool DriverHost::Issue(size_t c, DWORD& id, std::string* error)
{
    DWORD_PTR h = m_clients[c].handle;
    if (m_kind->code != 0) {
        DWORD result = 0;
        DWORD actual = 0;
        BOOL ok = RIL_IOControl(h, m_kind->code, nullptr, 0, reinterpret_cast<BYTE*>(&result), sizeof(result),
                                &actual);
        HRESULT hr = static_cast<HRESULT>(result);
        // The answer is read as a signed HRESULT: a positive value is the command id to wait for,
        // while an error such as E_NOTIMPL has the top bit set and is negative. Zero counts as
        // refused too.
        if (ok && hr > 0) {
            id = result;
            return true;
        }
        char buf[96];
        std::snprintf(buf, sizeof(buf), "RIL_IOControl(%s) answered %d / 0x%08X", m_kind->name, ok, result);
        *error = buf;
        return false;
    }
    HRESULT cmdId = 0;
    if (!QueueCmd(reinterpret_cast<CRilClientHandle*>(h), m_kind->command, CMDOPT_NONE, m_apiId, nullptr, nullptr,
                  cmdId) ||
        cmdId <= 0) {
        *error = "QueueCmd failed";
        return false;
    }
    id = static_cast<DWORD>(cmdId);
    return true;
}

bool DriverHost::Probe(std::string* error)
{
    if (m_probed) {
        return true;
    }
    if (m_clients.empty()) {
        *error = "the host is not started";
        return false;
    }
    for (const Kind& k : kKinds) {
        m_kind = &k;
        if (k.code == 0) {
            // The fallback sends the same AT+CSQ as the signal-quality request, so it borrows that
            // row's API id; without a row it uses APIID_NONE.
            const RilRequestRow* row = FindRequestRow(RIL_IOCTL_GETSIGNALQUALITY);
            m_apiId = row != nullptr ? row->apiId : APIID_NONE;
            m_path = k.name;
        } else {
            m_path = std::string("ioctl:") + k.name;
        }
        DWORD id = 0;
        std::string why;
        if (!Issue(0, id, &why)) {
            continue;   // not served: the next kind
        }
        // Within the reboot window the activity status is answered without asking the modem.
        if (k.code == RIL_IOCTL_GETACTIVITYSTATUS && g_fRebootTimeValid.load()) {
            // Fetches the completion so that it does not stay in the client's queue; the outcome
            // does not matter, and an error goes to the local string.
            AwaitCompletion(0, id, &why);
            continue;
        }
        // A kind that was accepted but does not complete ends the probe instead of trying the next
        // one. m_probed stays false, so a later call starts over.
        if (!AwaitCompletion(0, id, error)) {
            return false;
        }
        m_probed = true;
        return true;
    }
    *error = "no request completes";
    return false;
}

bool DriverHost::AwaitCompletion(size_t c, DWORD id, std::string* error)
{
    const HostClient& client = m_clients[c];
    alignas(8) BYTE buf[4096];
    auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
    for (;;) {
        hdr->cbSize = sizeof(buf);
        DWORD actual = 0;
        // Fetches before waiting, so a completion that is already queued is found without the
        // event. After a wake-up the loop fetches again until nothing is left, and each new wait
        // gets the full kCompletionWaitMs.
        if (RIL_IOControl(client.handle, RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0, buf, sizeof(buf), &actual)) {
            // Another id is counted as a broadcast and dropped, so a client must have only one
            // request outstanding. A completion with a result other than OK still ends the wait
            // with true and is only counted.
            if (hdr->dwID == id) {
                if (hdr->dwCode != RIL_RESULT_OK) {
                    ++m_nonOk;
                }
                return true;
            }
            ++m_broadcasts;
            continue;
        }
        if (plat::WaitForOne(client.wake, kCompletionWaitMs) != plat::kWaitObject0) {
            *error = "no completion within 10 s";
            return false;
        }
    }
}

bool DriverHost::Request(size_t c, std::string* error)
{
    if (!m_probed && !Probe(error)) {
        return false;
    }
    DWORD id = 0;
    if (!Issue(c, id, error)) {
        return false;
    }
    return AwaitCompletion(c, id, error);
}

}  // namespace bench
