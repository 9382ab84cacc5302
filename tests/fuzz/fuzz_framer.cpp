// Fuzz target: the response framer and classifier on arbitrary modem bytes.
//
// Input: byte 0 selects whether a command is outstanding (bit 0), whether the bytes come from the port (bit 7:
// cuts ending in a bare number wait for more bytes or a quiet port) and how the rest is split into reads
// (bits 1-6 give a piece length, 0 meaning "whole"); the rest is the modem's byte stream. Every cut must have
// text, a result kind the engine knows, and stay within what was fed; the pending text stays bounded.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/rilhand.h"
#include "engine/notify.h"
#include "engine/response.h"
#include "platform/plat.h"

namespace {

struct Seen {
    size_t fed = 0;
    size_t cut = 0;
};

bool KnownKind(DWORD kind)
{
    if (kind <= RSPKIND_ABORTED) return true;          // nothing, or a final result
    if (kind == RSPKIND_PDPDEACTIVATED) return true;
    return (kind & 0xFFFF0000u) != 0;                   // a notification code
}

void Check(CAtResponse* rsp, void* arg)
{
    Seen* seen = static_cast<Seen*>(arg);
    if (rsp->Length() == 0 || std::strlen(rsp->Text()) != rsp->Length() || !KnownKind(rsp->Kind())) {
        std::abort();
    }
    if (rsp->FError() && rsp->DataSize() != sizeof(DWORD)) {
        std::abort();
    }
    seen->cut += rsp->Length();
    if (seen->cut > seen->fed) {
        std::abort();
    }
    delete rsp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static CRilDriver* s_drv = new CRilDriver;
    ResetNotifyState();
    const bool outstanding = (data[0] & 1) != 0;
    const size_t piece = (data[0] >> 1) & 0x3F;
    const bool fromPort = (data[0] & 0x80) != 0;
    if (outstanding) {
        s_drv->SetFlags(DRVFLAG_CMDPENDING);
    } else {
        s_drv->ClearFlags(DRVFLAG_CMDPENDING);
    }
    CResponseFramer framer;
    CutContext ctx;
    ctx.driver = s_drv;
    ctx.fHoldBareNumberEnd = fromPort;
    Seen seen;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    while (left > 0) {
        size_t n = piece == 0 || piece > left ? left : piece;
        seen.fed += n;
        framer.Feed(bytes, static_cast<DWORD>(n), ctx, &Check, &seen);
        if (framer.PendingBytes() > RSP_MAX_PENDING + n) {
            std::abort();
        }
        bytes += n;
        left -= n;
    }
    if (fromPort) {
        // The port stays quiet: nothing is held any longer.
        framer.Settle(ctx, &Check, &seen);
        if (framer.Holding()) {
            std::abort();
        }
    }
    // Whatever is pending plus what was cut never exceeds what was fed.
    if (seen.cut + framer.PendingBytes() > seen.fed) {
        std::abort();
    }
    return 0;
}
