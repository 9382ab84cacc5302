// A rilctl session: the driver loaded through rilhost on a real port or on the built-in simulator (a SimModem
// on a pty in this process), every record it delivers printed as one line, and requests issued by name.
//
// Output: one line per event, in arrival order: completions (with the command id and the time since the
// request), notifications, answers of driver-level codes, errors and the demo's steps. Text lines begin with
// the seconds since the session started; --json prints one JSON object per line instead.
//
// Thread contract: Run, Start and Stop belong to one thread. Records are printed by rilhost's receiver thread
// through the listener; the printer serialises all output with its own mutex. The pending-command map is
// guarded by m_mutex, which is held while a request is issued so that its completion cannot be printed before
// the command is known.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/rilctl/requests.h"
#include "tools/rilctl/rilhost.h"
#include "tools/rilctl/value.h"
#include "tools/simmodem/simmodem.h"

namespace rilctl {

// Exit codes of a command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDriverError = 1;  // refused request, error completion, no completion in time
inline constexpr int kExitUsage = 2;        // unknown name, bad arguments, bad options

class Printer {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit Printer(bool json);
    // Lines go to stdout unless a sink is set (the interactive shell queues them for its own thread).
    void SetSink(Sink sink);
    bool Json() const { return m_json; }
    double Seconds() const;

    void Line(const std::string& text);  // a text line as it is (JSON mode: wrapped as {"type":"info"})
    void Raw(const std::string& line);   // written unchanged (an already formed JSON object)
    void Emit(Value object);             // a JSON object, or its text form with the time prefix
    void Error(const std::string& what, const std::string& request = "");
    void Step(const std::string& title);

private:
    void Write(const std::string& line);

    bool m_json;
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    Sink m_sink;
};

struct SessionOptions {
    std::string port;          // empty: the built-in simulator
    std::string registry;      // registry file merged before start
    std::string library;       // librildrv.so; empty: next to this build
    uint32_t timeScale = 0;    // 0: 1 on a real port, kSimTimeScale on the simulator
    DWORD timeoutMs = 120000;  // driver time to wait for a completion
    bool simPin = false;       // simulator: the SIM asks for the PIN ("1234") after power-on
    std::string transcript;    // simulator: write every exchange to this file
};

inline constexpr uint32_t kSimTimeScale = 10;

class Session {
public:
    explicit Session(Printer& printer);
    ~Session();

    bool Start(const SessionOptions& options, std::string* error);
    void Stop();

    // One command line, already split into words. Returns an exit code.
    int Run(const std::vector<std::string>& words);
    // Issues a request row with its arguments and waits for the completion; *record receives it.
    int Issue(const RequestRow& row, const std::vector<std::string>& args, rilhost::Record* record = nullptr);

    // Waits for a notification with this code received after index `from`; the record is printed anyway.
    std::optional<rilhost::Record> AwaitNotification(DWORD code, DWORD timeoutMs, size_t from);
    size_t ReceivedCount() const { return m_host.ReceivedCount(); }

    simmodem::SimModem* Modem() { return m_modem.get(); }
    rilhost::Host& Host() { return m_host; }
    Printer& Out() { return m_printer; }
    DWORD TimeoutMs() const { return m_options.timeoutMs; }
    // The immediate answer of the last request issued (a command id or an error HRESULT).
    HRESULT LastAnswer() const { return m_lastAnswer; }

private:
    struct Pending {
        const RequestRow* row;
        std::chrono::steady_clock::time_point issued;
        bool late = false;  // the wait for it ended before it completed
    };
    void OnRecord(const rilhost::Record& rec);
    int RunDriverLevel(const RequestRow& row, const std::vector<uint8_t>& input);

    Printer& m_printer;
    SessionOptions m_options;
    std::unique_ptr<simmodem::SimModem> m_modem;
    rilhost::Host m_host;
    std::mutex m_mutex;
    std::map<DWORD, Pending> m_pending;
    HRESULT m_lastAnswer = 0;
};

// Splits a shell line into words: blanks separate, double quotes group (with \" and \\ inside them).
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error);

// "help" text: every request with its usage, grouped as in the table.
std::string HelpText();

}  // namespace rilctl
