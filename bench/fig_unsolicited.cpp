// unsolicited: a buffer of realistic unsolicited modem output (signal reports, call progress, an incoming call
// with its caller identity, a registration change, a received short message) fed to the driver's receive path
// in read-sized pieces, as the response thread feeds it: cut by the framer, classified, parsed by the dispatch
// table and broadcast to one registered client, which fetches what it was sent. Lines per second, against a
// bare loop that only cuts the same bytes into lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/driver_host.h"
#include "bench/figures.h"
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "platform/plat.h"
#include "ril/ril.h"

namespace bench {
namespace {

// A received SMS-DELIVER (service-centre part included), as "+CMT: " carries it.
constexpr char kCmtPdu[] =
    "0791447758100650040C9144770009103200003211419014724043D2BADB9D769F41EC30BDCC0289CB203ABA2C2F83D26E500C066AA7"
    "DD757A79EE023DE5E4B21CD42E83C220333B4C07DDD1697A19046797C3F37208";

// One burst of reports as the modem sends them with numeric result codes (+CRC=1, +CLIP=1, %CPI on,
// @VYKCSQ=1, %CSQ=1, +CREG=2, +CNMI=1,2).
std::string Burst()
{
    const size_t scaOctets = 8;   // "07" + 7 octets
    const size_t tpdu = (sizeof(kCmtPdu) - 1) / 2 - scaOctets;
    std::string s;
    s += "%CSQ: 20,99\r\n";
    s += "@VYKCSQ: 3\r\n";
    s += "%CPI: 1,0,0,0,1,0,\"+447700900123\",145,,0\r\n";
    s += "+CRING: VOICE\r\n";
    s += "+CLIP: \"+447700900123\",145,,,,0\r\n";
    s += "2\r";   // RING
    s += "+CLIP: \"+447700900123\",145,,,,0\r\n";
    s += "+CREG: 1,\"1A2B\",\"0001C3D4\"\r\n";
    s += "+CMT: \"\"," + std::to_string(tpdu) + "\r\n" + kCmtPdu + "\r\n";
    return s;
}

constexpr size_t kReportsPerBurst = 9;

struct Stream {
    std::string bytes;
    size_t lines = 0;     // as the bare cutter counts them
    size_t reports = 0;
};

// The bare cutter: lines end at CR or LF; an empty line (the LF of a CR LF) is not a line. Each line is copied
// out, as a cutter hands it on.
struct LineCutter {
    std::string pending;
    std::string line;
    size_t lines = 0;

    void Feed(const char* p, size_t n)
    {
        const char* end = p + n;
        while (p < end) {
            const char* q = p;
            while (q < end && *q != '\r' && *q != '\n') {
                ++q;
            }
            if (q == end) {
                pending.append(p, q);
                return;
            }
            if (!pending.empty() || q != p) {
                line.assign(pending);
                line.append(p, q);
                pending.clear();
                benchmark::DoNotOptimize(line.data());
                ++lines;
            }
            p = q + 1;
        }
    }
};

const Stream& TheStream()
{
    static const Stream s = [] {
        Stream st;
        const std::string burst = Burst();
        while (st.bytes.size() < 32 * 1024) {
            st.bytes += burst;
            st.reports += kReportsPerBurst;
        }
        LineCutter c;
        c.Feed(st.bytes.data(), st.bytes.size());
        st.lines = c.lines;
        return st;
    }();
    return s;
}

// The engine state the receive path needs, without engine threads: a driver record with its queues and one
// registered client.
struct InProcessEngine {
    CRilDriver* driver = nullptr;
    CRilClientHandle* client = nullptr;
    uint64_t delivered = 0;

    bool Start()
    {
        DllMain(nullptr, 1, nullptr);
        ResetNotifyState();
        RxFramer().Reset();
        driver = new CRilDriver;
        g_pRilDriver = driver;
        driver->m_hStopEvent = plat::CreateEvent(true, false);
        if (!CreateCommandQueues(driver->m_hStopEvent)) {
            return false;
        }
        client = new CRilClientHandle;
        if (!client->Open(driver)) {
            return false;
        }
        BYTE out[2 * RIL_EVENTNAME_CHARS];
        DWORD actual = 0;
        const char16_t name[] = u"ril-bench-unsolicited";
        return client->RegisterForNotifications(name, sizeof(name) / sizeof(name[0]), out, sizeof(out), &actual);
    }

    void Stop()
    {
        if (driver == nullptr) {
            return;
        }
        RxFramer().Reset();
        FreeHeldToolkitNotifications();
        if (client != nullptr) {
            client->Close();
            delete client;
            client = nullptr;
        }
        // Anything the feed queued for the command thread.
        if (ResponseQueue() != nullptr) {
            ResponseQueue()->Clear();
        }
        DestroyCommandQueues();
        plat::CloseHandle(driver->m_hStopEvent);
        g_pRilDriver = nullptr;
        delete driver;
        driver = nullptr;
        ResetNotifyState();
        DllMain(nullptr, 0, nullptr);
    }

    // One pass over the stream in read-sized pieces, then the client fetches everything it was sent.
    bool Pass(const Stream& s)
    {
        const char* p = s.bytes.data();
        size_t left = s.bytes.size();
        while (left > 0) {
            DWORD n = static_cast<DWORD>(std::min<size_t>(left, RSP_READ_CHUNK));
            if (!HandleRxData(driver, p, n)) {
                return false;
            }
            p += n;
            left -= n;
        }
        Drain();
        return true;
    }

    // One burst through the receive path; the notification codes the client was sent, in order.
    std::string Census()
    {
        const std::string burst = Burst();
        if (!HandleRxData(driver, burst.data(), static_cast<DWORD>(burst.size()))) {
            return "HandleRxData failed";
        }
        std::string codes;
        alignas(8) BYTE buf[4096];
        auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
        for (;;) {
            hdr->cbSize = sizeof(buf);
            DWORD actual = 0;
            if (!client->GetNextNotification(buf, sizeof(buf), &actual)) {
                break;
            }
            char code[16];
            std::snprintf(code, sizeof(code), "%s0x%08X", codes.empty() ? "" : ",", hdr->dwCode);
            codes += code;
        }
        Drain();
        return codes;
    }

    void Drain()
    {
        alignas(8) BYTE buf[4096];
        auto* hdr = reinterpret_cast<RILDRVNOTIFICATION*>(buf);
        for (;;) {
            hdr->cbSize = sizeof(buf);
            DWORD actual = 0;
            if (!client->GetNextNotification(buf, sizeof(buf), &actual)) {
                break;
            }
            ++delivered;
        }
        if (ResponseQueue() != nullptr) {
            ResponseQueue()->Clear();
        }
        // Commands the reports queued (the operator query after a registration change): the command thread
        // would take them.
        if (CommandQueue() != nullptr) {
            CommandQueue()->Drain(nullptr, nullptr, TRUE);
        }
    }
};

InProcessEngine* g_engine = nullptr;

InProcessEngine* Engine(std::string* error)
{
    if (g_engine == nullptr) {
        DriverHost::Instance().Stop();
        g_engine = new InProcessEngine;
        if (!g_engine->Start()) {
            g_engine->Stop();
            delete g_engine;
            g_engine = nullptr;
            *error = "in-process engine set-up failed";
        }
    }
    return g_engine;
}

double MeasureLoopRate(const Stream& s, double seconds)
{
    LineCutter c;
    size_t passes = 0;
    Clock::time_point start = Clock::now();
    do {
        for (size_t off = 0; off < s.bytes.size(); off += RSP_READ_CHUNK) {
            c.Feed(s.bytes.data() + off, std::min<size_t>(RSP_READ_CHUNK, s.bytes.size() - off));
        }
        ++passes;
    } while (SecondsSince(start) < seconds);
    return static_cast<double>(c.lines) / SecondsSince(start);
}

void BM_UnsolicitedDriver(benchmark::State& state)
{
    std::string error;
    InProcessEngine* e = Engine(&error);
    if (e == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    const Stream& s = TheStream();
    for (auto _ : state) {
        if (!e->Pass(s)) {
            state.SkipWithError("HandleRxData failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.lines));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}

void BM_UnsolicitedLineLoop(benchmark::State& state)
{
    const Stream& s = TheStream();
    LineCutter c;
    for (auto _ : state) {
        for (size_t off = 0; off < s.bytes.size(); off += RSP_READ_CHUNK) {
            c.Feed(s.bytes.data() + off, std::min<size_t>(RSP_READ_CHUNK, s.bytes.size() - off));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.lines));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
}

}  // namespace

bool UseRunningDriver(std::string* error)
{
    if (g_engine != nullptr) {
        g_engine->Stop();
        delete g_engine;
        g_engine = nullptr;
    }
    return DriverHost::Instance().Start(error);
}

Figure RunUnsolicited(const Budget& budget)
{
    Figure f;
    f.name = "unsolicited";
    f.unit = "lines/s";
    std::string error;
    InProcessEngine* e = Engine(&error);
    if (e == nullptr) {
        f.failed = true;
        f.Note(error);
        return f;
    }
    const Stream& s = TheStream();
    // Warm-up pass (first allocations, first trace of each kind).
    e->Pass(s);
    e->delivered = 0;
    size_t passes = 0;
    double seconds = budget.Seconds(1.0);
    Clock::time_point start = Clock::now();
    do {
        if (!e->Pass(s)) {
            f.failed = true;
            f.Note("HandleRxData failed");
            return f;
        }
        ++passes;
    } while (SecondsSince(start) < seconds);
    double elapsed = SecondsSince(start);
    double rate = static_cast<double>(s.lines * passes) / elapsed;
    double floorRate = MeasureLoopRate(s, budget.Seconds(0.5));
    f.value = rate;
    f.floor = floorRate;
    f.ratio = rate > 0 ? floorRate / rate : 0;
    f.Extra("lines", static_cast<double>(s.lines * passes));
    f.Extra("delivered_per_report",
            static_cast<double>(e->delivered) / static_cast<double>(s.reports * passes));
    f.Extra("target", ">=1000000,ratio<=3");
    f.Note("one burst of " + std::to_string(kReportsPerBurst) + " reports (" +
           std::to_string(s.lines * passes / passes / (s.reports / kReportsPerBurst)) +
           " lines) sent the client: " + e->Census());
    if (e->delivered < s.reports * passes) {
        f.Note(std::to_string(s.reports * passes - e->delivered) + " of " + std::to_string(s.reports * passes) +
               " reports were not broadcast (a parser that is not built yet declines its line, or the report is "
               "handled without a notification)");
    }
    return f;
}

void RegisterUnsolicited()
{
    benchmark::RegisterBenchmark("unsolicited/driver", BM_UnsolicitedDriver);
    benchmark::RegisterBenchmark("unsolicited/floor-line-loop", BM_UnsolicitedLineLoop);
}

}  // namespace bench
