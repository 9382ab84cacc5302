// The driver as a device manager runs it, inside the bench process: RIL_Init on the simulator's pty, clients
// opened with RIL_Open and registered for notifications, requests issued through RIL_IOControl and their
// completions fetched with the get-next-notification code after the client's wake event.
//
// The request is the first of these the driver serves: signal quality (AT+CSQ), then activity status
// (AT+CPAS), both through RIL_IOControl (path=ioctl:<name>). While neither is built (the dispatcher answers
// E_NOTIMPL), AT+CSQ is queued with QueueCmd on the client's handle instead: the same command thread, pty,
// response thread and completion path, without the dispatcher (path=queuecmd). Likewise, while start-up never
// reports the radio initialised, the host marks it initialised once the initialisation commands have been
// answered (ready=forced); with a complete start-up ready=driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/plat_base.h"
#include "ril/types.h"

namespace bench {

struct HostClient {
    DWORD_PTR handle = 0;
    plat::Handle wake = nullptr;   // the notification queue's wake event, opened by name
};

class DriverHost {
public:
    // The process' host (the driver is a process singleton).
    static DriverHost& Instance();

    // Starts the driver on the simulator's pty (no-op when running). False with error set on failure.
    bool Start(std::string* error);
    // RIL_Deinit and unload; the host can start again.
    void Stop();
    bool Running() const { return m_device != 0; }

    // Opens and registers one more client. False when the driver refuses.
    bool AddClient(std::string* error);
    size_t ClientCount() const { return m_clients.size(); }

    // One request on client index c, waiting for its completion. Returns false on failure or time-out.
    bool Request(size_t c, std::string* error);

    // Chooses the request (the first one the driver serves; see above). Needs a started host; false with
    // error set when not even the fallback completes. Request probes on its first call.
    bool Probe(std::string* error);
    const char* Path() const { return m_path.c_str(); }
    // The command line the request writes and the simulator's answer to it (what the floors exchange).
    const char* Command() const { return m_kind->command; }
    const char* Answer() const { return m_kind->answer; }
    const char* Readiness() const { return m_forcedReady ? "forced" : "driver"; }
    // Completions whose result kind was not OK, and broadcasts skipped while waiting.
    uint64_t NonOkCompletions() const { return m_nonOk; }
    uint64_t SkippedBroadcasts() const { return m_broadcasts; }

private:
    DriverHost() = default;
    bool WaitReady(std::string* error);
    bool Issue(size_t c, DWORD& id, std::string* error);
    bool AwaitCompletion(size_t c, DWORD id, std::string* error);

    struct Kind {
        DWORD code;            // the control code; 0: QueueCmd on the client handle
        const char* name;
        const char* command;
        const char* answer;
    };
    static const Kind kKinds[];

    DWORD_PTR m_device = 0;
    std::vector<HostClient> m_clients;
    const Kind* m_kind = kKinds;
    std::string m_path = "none";
    bool m_probed = false;
    bool m_forcedReady = false;
    int m_apiId = -1;
    uint64_t m_nonOk = 0;
    uint64_t m_broadcasts = 0;
};


}  // namespace bench
