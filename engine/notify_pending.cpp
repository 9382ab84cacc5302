// Notification parsers of subsystems that are not built yet: the one list of dispatch rows still waiting for
// their feature.
//
// Each traces "ParseNotification: <parser> not built, line left unhandled." and returns FALSE, so its report is
// not recognised: while a command waits the line becomes part of that command's answer, otherwise the framer
// logs it (event 0x4011) and drops it as a whole line, and the lines behind it are handled as usual. The
// definitions are weak: a subsystem that defines its parser with the same signature (engine/notify.h) replaces
// the one here, and its entry here is then removed.

#include "engine/notify.h"

#include "driver/rildebug.h"

#define RIL_PENDING_PARSER __attribute__((weak))

namespace {

BOOL NotBuilt(const char* parser)
{
    RILTRACE_INFO(u"ParseNotification: %hs not built, line left unhandled.", parser);
    return FALSE;
}

}  // namespace

// Supplementary services
RIL_PENDING_PARSER BOOL ParseUSSDInfo(CAtResponse*, const char*&) { return NotBuilt("ParseUSSDInfo"); }
// Packet data
RIL_PENDING_PARSER BOOL ParsePcscf(CAtResponse*, const char*&) { return NotBuilt("ParsePcscf"); }
// Network time
RIL_PENDING_PARSER BOOL ParseNetworkTimeZoneReport(CAtResponse*, const char*&)
{
    return NotBuilt("ParseNetworkTimeZoneReport");
}
// Maker reports and fax
RIL_PENDING_PARSER BOOL ParseNetworkIdentityReport(CAtResponse*, const char*&)
{
    return NotBuilt("ParseNetworkIdentityReport");
}
RIL_PENDING_PARSER BOOL ParseFaxConnectInfo(CAtResponse*, const char*&) { return NotBuilt("ParseFaxConnectInfo"); }
RIL_PENDING_PARSER BOOL ParseFaxParameters(CAtResponse*, const char*&, DWORD)
{
    return NotBuilt("ParseFaxParameters");
}
RIL_PENDING_PARSER BOOL ParseFaxPageEnd(CAtResponse*, const char*&) { return NotBuilt("ParseFaxPageEnd"); }
RIL_PENDING_PARSER BOOL ParseFaxHangup(CAtResponse*, const char*&) { return NotBuilt("ParseFaxHangup"); }
RIL_PENDING_PARSER BOOL ParseFaxPageStatus(CAtResponse*, const char*&) { return NotBuilt("ParseFaxPageStatus"); }
RIL_PENDING_PARSER BOOL ParseFaxTransmitId(CAtResponse*, const char*&) { return NotBuilt("ParseFaxTransmitId"); }
RIL_PENDING_PARSER BOOL ParseFaxPollingId(CAtResponse*, const char*&) { return NotBuilt("ParseFaxPollingId"); }
// Cells
RIL_PENDING_PARSER BOOL Parse2GNeighbourCells(CAtResponse*, const char*&)
{
    return NotBuilt("Parse2GNeighbourCells");
}
RIL_PENDING_PARSER BOOL Parse3GNeighbourCells(CAtResponse*, const char*&)
{
    return NotBuilt("Parse3GNeighbourCells");
}
