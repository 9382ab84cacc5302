/*
 * Drives the RIL driver in one process against a simulated modem and prints how long start-up and
 * single commands take. The simulator starts first, its slave path is mapped to COM6:, and the
 * driver is then brought up through DllMain, RIL_Init and RIL_Open. After a client registers for
 * notifications, twenty AT+CSQ commands are timed one at a time. Teardown runs in reverse, with
 * the simulator stopped last.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include "driver/rilclient.h"
#include "driver/rilhand.h"
#include "engine/atcmd.h"
#include "lifecycle/startup.h"
#include "platform/plat.h"
#include "ril/ril.h"
#include "tools/simmodem/simmodem.h"

int main() {
    simmodem::SimModem modem;
    modem.SetTranscript("/tmp/bench_probe_transcript.txt");
    if (!modem.Start()) { std::puts("sim start failed"); return 1; }
    plat::MapDevice(u"COM6:", modem.SlavePath());
    plat::RegSetDword(plat::RegRoot::LocalMachine, u"Drivers\\BuiltIn\\RIL", u"DisableRILRestartRadio", 1);
    DllMain(nullptr, 1, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    DWORD_PTR dev = RIL_Init(0);
    std::printf("init %p %.1f ms\n", (void*)dev, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    modem.WaitDrained(simmodem::Millis(2000)); plat::Sleep(200);
    // A timeout of 0 polls the event, so this prints its state without waiting.
    std::printf("ready %d\n", plat::WaitForOne(((CRilDriver*)dev)->m_hReadyEvent, 0));
    SetInitComplete((CRilDriver*)dev, TRUE);
    DWORD_PTR h = RIL_Open(dev, 0, 0);
    // The pushed null counts in size(), so the length passed below is 6 characters * 2 = 12 bytes,
    // terminator included.
    std::u16string name = u"probe"; name.push_back(0);
    BYTE out[600]; DWORD actual = 0;
    BOOL ok = RIL_IOControl(h, RIL_IOCTL_REGISTERNOTIFICATIONS, (const BYTE*)name.data(), name.size()*2, out, sizeof(out), &actual);
    std::printf("register %d actual %u\n", ok, actual);
    plat::Handle ev = plat::OpenEvent(std::u16string_view((const char16_t*)out));
    std::printf("event %p\n", ev);
    DWORD res = 0;
    ok = RIL_IOControl(h, RIL_IOCTL_GETSIGNALQUALITY, nullptr, 0, (BYTE*)&res, 4, &actual);
    std::printf("csq ioctl %d res %08x\n", ok, res);
    for (int i = 0; i < 20; ++i) {
        HRESULT id = 0;
        // The interval covers queueing, the wait and fetching the notification; it ends while the
        // printf arguments are evaluated.
        t0 = std::chrono::steady_clock::now();
        BOOL q = QueueCmd(reinterpret_cast<CRilClientHandle*>(h), "AT+CSQ\r", CMDOPT_NONE, 104, nullptr, nullptr, id);
        DWORD w = plat::WaitForOne(ev, 10000);
        BYTE buf[256]; auto* hdr = (RILDRVNOTIFICATION*)buf; hdr->cbSize = sizeof(buf);
        ok = RIL_IOControl(h, RIL_IOCTL_GETNEXTNOTIFICATION, nullptr, 0, buf, sizeof(buf), &actual);
        std::printf("q %d id %d wait %u get %d code %u id %u  %.1f us\n", q, id, w, ok, hdr->dwCode, hdr->dwID,
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    auto cmds = modem.Commands();
    for (auto& c : cmds) std::printf("  > %s\n", c.c_str());
    RIL_Close(h);
    RIL_Deinit(dev);
    DllMain(nullptr, 0, nullptr);
    modem.Stop();
}
