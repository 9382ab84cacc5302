// The scripted tour: start-up with a PIN, registration and signal, an outgoing and an incoming call, messages.
#include "tools/rilctl/demo.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "ril/ril.h"
#include "ril/rilcall.h"
#include "tools/rilctl/pdu.h"

namespace rilctl {

namespace {

// Drives a started session through eight scripted scenes on the simulated modem and tallies what
// happens. RunDemo sends each command through Tour, which echoes it, runs it and sorts the outcome
// into OK, not implemented or failed. Before an action that should cause a notification the script
// takes a mark from ReceivedCount, and the later wait looks only at records from that mark on. The
// counters gathered along the way become the closing summary and the exit code.
const char* const kSteps[] = {
    "1. start-up: the driver initialises the simulated modem; the SIM asks for its PIN",
    "2. SIM ready: the PIN is entered",
    "3. registration and signal",
    "4. outgoing call: dial, progress, DTMF, hang-up",
    "5. incoming call: ring with caller id, answer, end",
    "6. call waiting: a second call waits, the first is held, the two are joined",
    "7. messages: a text arrives, one is sent, a PDU is decoded offline",
    "8. the driver's identity",
};

// Both codes have rows in FindNotification's table in records.cpp, under the names registration
// and message.
constexpr DWORD kNotifyRegistration = 0x00040001u;
constexpr DWORD kNotifyMessage = 0x00020001u;

// Borrows the session, which must outlive it. The counters need not add up: a missed notification
// raises m_failed without being a request, and an unimplemented request raises neither m_ok nor
// m_failed.
class Tour {
public:
    explicit Tour(Session& s) : m_s(s) {}

    // The index counts from 0 while the titles count from 1, so Step(2) prints "3. registration
    // and signal".
    void Step(size_t index) { m_s.Out().Step(kSteps[index]); }
    void Say(const std::string& text) { m_s.Out().Line("   " + text); }

    // Runs one command line; returns true when it completed OK.
    bool Do(const std::vector<std::string>& words)
    {
        m_s.Out().Line("> " + MaskedLine(words));
        size_t used = 0;
        const RequestRow* row = FindRequest(words, &used);
        // Words that FindRequest does not know go whole to Session::Run. They can raise m_failed
        // but not m_requests, so the summary counts only requests from the table.
        if (row == nullptr) {
            int rc = m_s.Run(words);
            if (rc != kExitOk) {
                ++m_failed;
            }
            return rc == kExitOk;
        }
        ++m_requests;
        // The request name took the first `used` words; what follows is its arguments. With used
        // at 1, {"dial", "+441234567"} leaves one argument.
        std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(used), words.end());
        int rc = m_s.Issue(*row, args);
        if (rc == kExitOk) {
            ++m_ok;
            return true;
        }
        // Must be read straight after Issue, before another request replaces the answer. E_NOTIMPL
        // is listed by name, once however often it recurs, and leaves the exit code alone.
        if (m_s.LastAnswer() == E_NOTIMPL) {
            if (std::find(m_notBuilt.begin(), m_notBuilt.end(), row->name) == m_notBuilt.end()) {
                m_notBuilt.push_back(row->name);
            }
        } else {
            ++m_failed;
        }
        return false;
    }

    // Waits for a notification (driver milliseconds) received since `from`.
    bool Await(DWORD code, size_t from, DWORD timeoutMs, const char* what)
    {
        // A miss here counts as a failure and so changes the exit code. Where the tour tolerates
        // silence, RunDemo calls the session's AwaitNotification directly instead.
        if (m_s.AwaitNotification(code, timeoutMs, from)) {
            return true;
        }
        m_s.Out().Error("no " + std::string(what) + " notification arrived");
        ++m_failed;
        return false;
    }

    // Waits for a call-progress record with this progress status.
    bool AwaitProgress(DWORD status, size_t from, DWORD timeoutMs, const char* what)
    {
        size_t at = from;
        const DWORD start = plat::GetTickCount();
        for (;;) {
            // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10
            // gives 32 ms. The check below also keeps timeoutMs - passed from going below zero.
            const DWORD passed = plat::GetTickCount() - start;
            if (passed >= timeoutMs) {
                break;
            }
            size_t index = 0;
            auto rec = m_s.Host().AwaitNotification(RIL_NOTIFY_CALLPROGRESSINFO, timeoutMs - passed, at, &index);
            if (!rec) {
                break;
            }
            // Twenty bytes reach the end of the fifth word. DecodeCallInfo reads the same layout:
            // the parameter mask at offset 4 and the status at offset 16.
            if (rec->data.size() >= 20) {
                DWORD params = 0;
                DWORD st = 0;
                std::memcpy(&params, rec->data.data() + 4, 4);
                std::memcpy(&st, rec->data.data() + 16, 4);
                // The status word can also hold an ordinary call status, so the mask bit has to
                // confirm that it is a progress value before the two are compared.
                if ((params & RIL_PARAM_CI_CPISTATUS) != 0 && st == status) {
                    return true;
                }
            }
            // Steps past the record just rejected; otherwise the next wait would start at the same
            // one again.
            at = index + 1;
        }
        m_s.Out().Error("the call did not report " + std::string(what));
        ++m_failed;
        return false;
    }

    int Finish()
    {
        std::string summary = "demo finished: " + std::to_string(m_requests) + " requests, " +
                              std::to_string(m_ok) + " completed OK";
        if (!m_notBuilt.empty()) {
            summary += ", not built in the driver yet (E_NOTIMPL):";
            for (const std::string& n : m_notBuilt) {
                summary += " " + n;
            }
        }
        summary += ", " + std::to_string(m_failed) + " failed";
        m_s.Out().Step(summary);
        // Only m_failed decides the result, so a tour with unimplemented requests still ends with
        // kExitOk.
        return m_failed == 0 ? kExitOk : kExitDriverError;
    }

private:
    Session& m_s;
    int m_requests = 0;
    int m_ok = 0;
    int m_failed = 0;
    std::vector<std::string> m_notBuilt;
};

}  // namespace

const char* const* DemoSteps(size_t* count)
{
    *count = sizeof(kSteps) / sizeof(kSteps[0]);
    return kSteps;
}

int RunDemo(Session& s)
{
    Tour t(s);
    simmodem::SimModem* modem = s.Modem();
    if (modem == nullptr) {
        s.Out().Error("the demo runs on the built-in simulator (leave out --port)");
        return kExitUsage;
    }
    const DWORD timeout = s.TimeoutMs();

    t.Step(0);
    // The empty check comes first because back() on an empty list is undefined.
    t.Say("the modem received " + std::to_string(modem->CommandCount()) + " start-up commands, the last: " +
          (modem->Commands().empty() ? std::string("-") : modem->Commands().back()));
    t.Do({"pin-state"});

    t.Step(1);
    // Taken before the PIN is entered because step 3 waits for the registration from this same
    // mark, and it may arrive while the PIN commands are still running.
    size_t mark = s.ReceivedCount();
    bool entered = t.Do({"pin", "1234"});
    // Only E_NOTIMPL unlocks the SIM directly. A PIN that was refused for another reason leaves
    // the SIM as it is.
    if (!entered && s.LastAnswer() == E_NOTIMPL) {
        t.Say("the driver cannot enter a PIN yet: the simulator's SIM is unlocked directly so the tour goes on");
        t.Do({"sim", "sim", "ready"});
    }
    t.Do({"pin-state"});
    // Asks the simulator itself, so the line holds even when the driver could not answer
    // pin-state.
    t.Say(modem->GetSimState() == simmodem::SimState::Ready
              ? "the modem's SIM is ready"
              : "the modem's SIM still waits for its PIN (the driver cannot enter it yet)");

    t.Step(2);
    if (s.AwaitNotification(kNotifyRegistration, 5000, mark)) {
        t.Say("the driver reported the registration by itself");
    }
    t.Do({"registration"});
    t.Do({"operator"});
    t.Do({"signal"});
    t.Do({"sim", "signal", "28"});

    t.Step(3);
    mark = s.ReceivedCount();
    if (t.Do({"dial", "+441234567"})) {
        t.AwaitProgress(RIL_CPISTAT_CONNECTED, mark, timeout, "connected");
        t.Do({"calls"});
        t.Do({"dtmf", "123#"});
        t.Say("the modem received the DTMF digits \"" + modem->DtmfDigits() + "\"");
    }
    mark = s.ReceivedCount();
    t.Do({"hangup"});
    t.Do({"calls"});

    t.Step(4);
    mark = s.ReceivedCount();
    t.Do({"sim", "ring", "+447700900123"});
    if (t.Await(RIL_NOTIFY_RING, mark, timeout, "ring")) {
        // The result is ignored: the wait only gives the caller id up to 2000 ms to arrive before
        // the call is answered.
        s.AwaitNotification(RIL_NOTIFY_CALLERID, 2000, mark);
        t.Do({"answer"});
        t.Do({"calls"});
        // A fresh mark, so that only a disconnect reported from here on ends the wait below.
        mark = s.ReceivedCount();
        t.Do({"sim", "hangup", "all"});
        t.Await(RIL_NOTIFY_DISCONNECT, mark, timeout, "disconnect");
    }

    t.Step(5);
    mark = s.ReceivedCount();
    if (t.Do({"dial", "+441234567"}) && t.AwaitProgress(RIL_CPISTAT_CONNECTED, mark, timeout, "connected")) {
        mark = s.ReceivedCount();
        t.Do({"sim", "ring", "+15550123"});
        // The second call comes in while the first is connected, so the script expects
        // call-waiting here and not a ring.
        if (t.Await(RIL_NOTIFY_CALLWAITING, mark, timeout, "call-waiting")) {
            t.Do({"manage", "swap"});
            t.Do({"calls"});
            t.Do({"manage", "join"});
            t.Do({"calls"});
        }
    }
    // Outside the condition, so the calls are cleared even when an earlier part of the step
    // failed.
    t.Do({"hangup"});
    t.Do({"calls"});

    t.Step(6);
    mark = s.ReceivedCount();
    t.Do({"sim", "sms-text", "+441234567", "See you at 8"});
    if (s.AwaitNotification(kNotifyMessage, 10000, mark)) {
        t.Say("the message arrived as a notification");
    } else {
        t.Say("no message notification (messages are not built in the driver yet)");
    }
    t.Do({"sms", "send", "+441234567", "Hello from rilctl"});
    t.Do({"pdu", "decode", "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37"});
    t.Do({"pdu", "encode", "+441234567", "Hello from rilctl"});

    t.Step(7);
    t.Do({"version"});
    t.Do({"imsi"});
    t.Do({"equipment"});
    return t.Finish();
}

}  // namespace rilctl
