// Public interface of the radio interface layer driver librildrv.so: the exported stream entry points, the
// control codes accepted by RIL_IOControl, the notification codes, completion result kinds, error codes and the
// driver-level records that cross the client boundary.
//
// Every record here is little-endian with a fixed layout (16-bit wide characters as char16_t, no pointers, no
// size_t, no wchar_t); each carries a static_assert on its size and on the offsets that clients read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ril/types.h"

// ---------------------------------------------------------------------------------------------------------------
// Exported entry points
// ---------------------------------------------------------------------------------------------------------------

// Host process hook: reason 1 after loading (opens the event-log channel), 0 before unloading (closes it).
RIL_EXPORT BOOL DllMain(void* module, DWORD reason, void* reserved);

// Radio stream interface (prefix RIL).
RIL_EXPORT DWORD_PTR RIL_Init(DWORD_PTR dwInfo);
RIL_EXPORT BOOL RIL_Deinit(DWORD_PTR hDevice);
RIL_EXPORT DWORD_PTR RIL_Open(DWORD_PTR hDevice, DWORD access, DWORD share);
RIL_EXPORT BOOL RIL_Close(DWORD_PTR hOpen);
RIL_EXPORT BOOL RIL_IOControl(DWORD_PTR hOpen, DWORD code, const BYTE* in, DWORD inLen, BYTE* out, DWORD outLen,
                              DWORD* outActual);
RIL_EXPORT DWORD RIL_Read(DWORD_PTR hOpen, void* buf, DWORD len);
RIL_EXPORT DWORD RIL_Write(DWORD_PTR hOpen, const void* buf, DWORD len);
RIL_EXPORT DWORD RIL_Seek(DWORD_PTR hOpen, int32_t distance, DWORD method);
RIL_EXPORT void RIL_PowerUp(DWORD_PTR hDevice);
RIL_EXPORT void RIL_PowerDown(DWORD_PTR hDevice);
RIL_EXPORT DWORD RILExt_GetCurrentMode(DWORD* mode);

// Virtual serial port stream interface (prefix COM), same shapes.
RIL_EXPORT DWORD_PTR COM_Init(DWORD_PTR dwInfo);
RIL_EXPORT BOOL COM_Deinit(DWORD_PTR hDevice);
RIL_EXPORT DWORD_PTR COM_Open(DWORD_PTR hDevice, DWORD access, DWORD share);
RIL_EXPORT BOOL COM_Close(DWORD_PTR hOpen);
RIL_EXPORT DWORD COM_Read(DWORD_PTR hOpen, void* buf, DWORD len);
RIL_EXPORT DWORD COM_Write(DWORD_PTR hOpen, const void* buf, DWORD len);
RIL_EXPORT DWORD COM_Seek(DWORD_PTR hOpen, int32_t distance, DWORD method);
RIL_EXPORT BOOL COM_IOControl(DWORD_PTR hOpen, DWORD code, const BYTE* in, DWORD inLen, BYTE* out, DWORD outLen,
                              DWORD* outActual);

// ---------------------------------------------------------------------------------------------------------------
// Results and error codes
// ---------------------------------------------------------------------------------------------------------------

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr bool RilSucceeded(HRESULT hr) { return hr >= 0; }
constexpr bool RilFailed(HRESULT hr) { return hr < 0; }

// RIL error codes carried in an error completion (result kind 3, 4-byte data). The +CME, +CMS and +EXT
// mappings live with the response classification tables; the codes below are the ones the frame and the engine
// produce themselves.
constexpr DWORD RIL_E_TIMEDOUT = 0x81000057u;            // command time-out
constexpr DWORD RIL_E_CANCELLED = 0x81000058u;           // command cancelled (stop, exclusive mode, close)
constexpr DWORD RIL_E_RADIONOTINITIALISED = 0x8100005Du; // initialisation failed, radio unusable
constexpr DWORD RIL_E_BUSY = 0x81000056u;                // modem busy (+CME ERROR: 515)
constexpr DWORD RIL_E_SIMNOTINSERTED = 0x81000209u;      // SIM not inserted
constexpr DWORD RIL_E_DIALTIMEDOUT = 0x8100035Bu;        // a dial-class command timed out
constexpr DWORD RIL_E_DIALERROR = 0x81000818u;           // dial-class error answer mapped for option 0x10000

// ---------------------------------------------------------------------------------------------------------------
// Completion result kinds (dwCode of a completion record)
// ---------------------------------------------------------------------------------------------------------------

enum class RilResultKind : DWORD {
    Ok = 1,
    NoCarrier = 2,
    Error = 3,      // data: the 4-byte RIL error code
    NoDialTone = 4,
    Busy = 5,
    NoAnswer = 6,
    Aborted = 7,
};

constexpr DWORD RIL_RESULT_OK = 1;
constexpr DWORD RIL_RESULT_NOCARRIER = 2;
constexpr DWORD RIL_RESULT_ERROR = 3;
constexpr DWORD RIL_RESULT_NODIALTONE = 4;
constexpr DWORD RIL_RESULT_BUSY = 5;
constexpr DWORD RIL_RESULT_NOANSWER = 6;
constexpr DWORD RIL_RESULT_ABORTED = 7;

// ---------------------------------------------------------------------------------------------------------------
// Notification codes (dwCode of a notification record, dwID 0). The upper half is the class: 0x0001xxxx calls,
// 0x0002xxxx messages, 0x0004xxxx registration, 0x0020xxxx toolkit, 0x0040xxxx and 0x0080xxxx radio and phone
// state; the handset maker's codes are 0x80000000 and above. Feature code that raises a code not listed here
// defines it beside the record it carries.
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RIL_NOTIFY_CLASS_MASK = 0xFFFF0000u;

constexpr DWORD RIL_NOTIFY_RING = 0x00010001u;
constexpr DWORD RIL_NOTIFY_CONNECT = 0x00010002u;
constexpr DWORD RIL_NOTIFY_DISCONNECT = 0x00010003u;       // data: DWORD cause (2 from control code 0x03000348)
constexpr DWORD RIL_NOTIFY_EXCLUSIVE_ON = 0x00010006u;     // exclusive mode entered, no data
constexpr DWORD RIL_NOTIFY_EXCLUSIVE_OFF = 0x00010007u;    // exclusive mode left, no data
constexpr DWORD RIL_NOTIFY_MESSAGE = 0x00020001u;
constexpr DWORD RIL_NOTIFY_BCMESSAGE = 0x00020002u;
constexpr DWORD RIL_NOTIFY_CALLMETER = 0x00040002u;
constexpr DWORD RIL_NOTIFY_CALLWAITING = 0x00080003u;
constexpr DWORD RIL_NOTIFY_SIMTOOLKIT_TEXT = 0x00200003u;
constexpr DWORD RIL_NOTIFY_SIMTOOLKIT_END = 0x00200004u;
constexpr DWORD RIL_NOTIFY_PHONE_VALUE = 0x00400008u;      // data: DWORD (-1 from control code 0x03000338)
constexpr DWORD RIL_NOTIFY_ATTRACE = 0x00400009u;          // data: RILATTRACERECORD, to the AT-trace client only
constexpr DWORD RIL_NOTIFY_NETWORKTIME = 0x00400012u;
constexpr DWORD RIL_NOTIFY_RADIOSTATE = 0x00800002u;       // data: DWORD 0 radio off, 1 radio on
constexpr DWORD RIL_NOTIFY_OEM_CBROUTE = 0x80000002u;

// ---------------------------------------------------------------------------------------------------------------
// Control codes of RIL_IOControl. Request codes are 0x03000000 + 4 x index.
// ---------------------------------------------------------------------------------------------------------------

constexpr DWORD RilRequestCode(DWORD index) { return 0x03000000u + 4u * index; }

// Driver-level codes, answered by the dispatcher itself.
constexpr DWORD RIL_IOCTL_SETCLIENTEVENT = 0x010303FFu;
constexpr DWORD RIL_IOCTL_NOP = 0x03000004u;
constexpr DWORD RIL_IOCTL_ENTEREXCLUSIVE = 0x03000008u;
constexpr DWORD RIL_IOCTL_REGISTERNOTIFICATIONS = 0x03000010u;
constexpr DWORD RIL_IOCTL_GETNEXTNOTIFICATION = 0x03000014u;
constexpr DWORD RIL_IOCTL_GETDATATHROUGHPUT = 0x03000018u;
constexpr DWORD RIL_IOCTL_GETVERSIONWORD = 0x03000224u;
constexpr DWORD RIL_IOCTL_GETLASTERROR = 0x03000238u;
constexpr DWORD RIL_IOCTL_GETDATAPORTNAME = 0x03000290u;
constexpr DWORD RIL_IOCTL_GETAUXDATAPORTNAME = 0x03000298u;
constexpr DWORD RIL_IOCTL_GETDRIVERINFO = 0x0300029Cu;
constexpr DWORD RIL_IOCTL_SETSIMTOOLKITCALL = 0x03000310u;
constexpr DWORD RIL_IOCTL_RADIOMAINTENANCEOFF = 0x03000314u;
constexpr DWORD RIL_IOCTL_REENTERPIN = 0x03000318u;
constexpr DWORD RIL_IOCTL_SETUSSDMARK = 0x0300032Cu;
constexpr DWORD RIL_IOCTL_SIMTOOLKITREADY = 0x03000330u;
constexpr DWORD RIL_IOCTL_GETCURRENTOPERATORCODE = 0x03000334u;
constexpr DWORD RIL_IOCTL_BROADCASTPHONEVALUE = 0x03000338u;
constexpr DWORD RIL_IOCTL_SETSIMTOOLKITHANGUP = 0x03000344u;
constexpr DWORD RIL_IOCTL_BROADCASTDISCONNECT = 0x03000348u;
constexpr DWORD RIL_IOCTL_SETAUDIOGAINX = 0x0300034Cu;

// Request codes (answer: one 32-bit value, a command id or an HRESULT).
constexpr DWORD RIL_IOCTL_GETSUBSCRIBERNUMBERS = 0x0300001Cu;
constexpr DWORD RIL_IOCTL_GETOPERATORLIST = 0x03000020u;
constexpr DWORD RIL_IOCTL_GETPREFERREDOPERATORLIST = 0x03000024u;
constexpr DWORD RIL_IOCTL_ADDPREFERREDOPERATOR = 0x03000028u;
constexpr DWORD RIL_IOCTL_REMOVEPREFERREDOPERATOR = 0x0300002Cu;
constexpr DWORD RIL_IOCTL_GETCURRENTOPERATOR = 0x03000030u;
constexpr DWORD RIL_IOCTL_REGISTERONNETWORK = 0x03000034u;
constexpr DWORD RIL_IOCTL_UNREGISTERFROMNETWORK = 0x03000038u;
constexpr DWORD RIL_IOCTL_GETREGISTRATIONSTATUS = 0x0300003Cu;
constexpr DWORD RIL_IOCTL_GETCLIPSETTINGS = 0x03000044u;
constexpr DWORD RIL_IOCTL_SETCLIPSTATUS = 0x03000048u;
constexpr DWORD RIL_IOCTL_GETCLIRSETTINGS = 0x0300004Cu;
constexpr DWORD RIL_IOCTL_SETCLIRSTATUS = 0x03000050u;
constexpr DWORD RIL_IOCTL_GETCOLPSETTINGS = 0x03000054u;
constexpr DWORD RIL_IOCTL_SETCOLPSTATUS = 0x03000058u;
constexpr DWORD RIL_IOCTL_GETCUGSETTINGS = 0x0300005Cu;
constexpr DWORD RIL_IOCTL_SETCUGSETTINGS = 0x03000060u;
constexpr DWORD RIL_IOCTL_GETCALLFORWARDINGSETTINGS = 0x03000064u;
constexpr DWORD RIL_IOCTL_ADDCALLFORWARDING = 0x03000068u;
constexpr DWORD RIL_IOCTL_REMOVECALLFORWARDING = 0x0300006Cu;
constexpr DWORD RIL_IOCTL_SETCALLFORWARDINGSTATUS = 0x03000070u;
constexpr DWORD RIL_IOCTL_GETCALLWAITINGSETTINGS = 0x03000074u;
constexpr DWORD RIL_IOCTL_SETCALLWAITINGSTATUS = 0x03000078u;
constexpr DWORD RIL_IOCTL_SENDUSSD = 0x0300007Cu;
constexpr DWORD RIL_IOCTL_CANCELUSSD = 0x03000080u;
constexpr DWORD RIL_IOCTL_DIAL = 0x03000084u;
constexpr DWORD RIL_IOCTL_ANSWER = 0x03000088u;
constexpr DWORD RIL_IOCTL_HANGUP = 0x0300008Cu;
constexpr DWORD RIL_IOCTL_SENDDTMF = 0x03000090u;
constexpr DWORD RIL_IOCTL_RESERVED_37 = 0x03000094u;
constexpr DWORD RIL_IOCTL_GETCALLLIST = 0x030000A0u;
constexpr DWORD RIL_IOCTL_MANAGECALLS = 0x030000A4u;
constexpr DWORD RIL_IOCTL_TRANSFERCALL = 0x030000A8u;
constexpr DWORD RIL_IOCTL_GETACTIVITYSTATUS = 0x030000ACu;
constexpr DWORD RIL_IOCTL_GETAUDIOGAIN = 0x030000B0u;
constexpr DWORD RIL_IOCTL_SETAUDIOGAIN = 0x030000B4u;
constexpr DWORD RIL_IOCTL_RESERVED_46 = 0x030000B8u;
constexpr DWORD RIL_IOCTL_SETAUDIODEVICES = 0x030000BCu;
constexpr DWORD RIL_IOCTL_GETMUTE = 0x030000C0u;
constexpr DWORD RIL_IOCTL_SETMUTE = 0x030000C4u;
constexpr DWORD RIL_IOCTL_GETHSCSDSETTINGS = 0x030000C8u;
constexpr DWORD RIL_IOCTL_SETHSCSDSETTINGS = 0x030000CCu;
constexpr DWORD RIL_IOCTL_GETHSCSDCALLSETTINGS = 0x030000D0u;
constexpr DWORD RIL_IOCTL_GETDATACOMPRESSION = 0x030000D4u;
constexpr DWORD RIL_IOCTL_SETDATACOMPRESSION = 0x030000D8u;
constexpr DWORD RIL_IOCTL_GETERRORCORRECTION = 0x030000DCu;
constexpr DWORD RIL_IOCTL_SETERRORCORRECTION = 0x030000E0u;
constexpr DWORD RIL_IOCTL_GETBEARERSERVICE = 0x030000E4u;
constexpr DWORD RIL_IOCTL_SETBEARERSERVICE = 0x030000E8u;
constexpr DWORD RIL_IOCTL_GETRLPSETTINGS = 0x030000ECu;
constexpr DWORD RIL_IOCTL_SETRLPSETTINGS = 0x030000F0u;
constexpr DWORD RIL_IOCTL_GETMSGSERVICESETTINGS = 0x030000F4u;
constexpr DWORD RIL_IOCTL_SETMSGSERVICESETTINGS = 0x030000F8u;
constexpr DWORD RIL_IOCTL_GETMSGCONFIG = 0x030000FCu;
constexpr DWORD RIL_IOCTL_SETMSGCONFIG = 0x03000100u;
constexpr DWORD RIL_IOCTL_READMSG = 0x03000110u;
constexpr DWORD RIL_IOCTL_DELETEMSG = 0x03000114u;
constexpr DWORD RIL_IOCTL_WRITEMSG = 0x03000118u;
constexpr DWORD RIL_IOCTL_SENDMSG = 0x0300011Cu;
constexpr DWORD RIL_IOCTL_SENDSTOREDMSG = 0x03000120u;
constexpr DWORD RIL_IOCTL_ACKMSG = 0x03000124u;
constexpr DWORD RIL_IOCTL_GETIMSI = 0x03000128u;
constexpr DWORD RIL_IOCTL_GETPINSTATE = 0x0300012Cu;
constexpr DWORD RIL_IOCTL_ENTERPIN = 0x03000130u;
constexpr DWORD RIL_IOCTL_GETFACILITYLOCK = 0x03000134u;
constexpr DWORD RIL_IOCTL_SETFACILITYLOCK = 0x03000138u;
constexpr DWORD RIL_IOCTL_CHANGEPIN = 0x0300013Cu;
constexpr DWORD RIL_IOCTL_GETCALLBARRINGSTATUS = 0x03000140u;
constexpr DWORD RIL_IOCTL_SETCALLBARRINGSTATUS = 0x03000144u;
constexpr DWORD RIL_IOCTL_CHANGEBARRINGPASSWORD = 0x03000148u;
constexpr DWORD RIL_IOCTL_GETEQUIPMENTINFO = 0x0300014Cu;
constexpr DWORD RIL_IOCTL_GETEQUIPMENTSTATE = 0x03000150u;
constexpr DWORD RIL_IOCTL_SETEQUIPMENTSTATE = 0x03000154u;
constexpr DWORD RIL_IOCTL_GETPHONEBOOKSTORAGE = 0x03000158u;
constexpr DWORD RIL_IOCTL_SETPHONEBOOKSTORAGE = 0x0300015Cu;
constexpr DWORD RIL_IOCTL_READPHONEBOOKENTRIES = 0x03000160u;
constexpr DWORD RIL_IOCTL_WRITEPHONEBOOKENTRY = 0x03000164u;
constexpr DWORD RIL_IOCTL_DELETEPHONEBOOKENTRY = 0x03000168u;
constexpr DWORD RIL_IOCTL_SENDSIMCMD = 0x03000170u;
constexpr DWORD RIL_IOCTL_SENDRESTRICTEDSIMCMD = 0x03000174u;
constexpr DWORD RIL_IOCTL_GETSIMRECORDSTATUS = 0x03000178u;
constexpr DWORD RIL_IOCTL_GETSIMTOOLKITPROFILE = 0x0300017Cu;
constexpr DWORD RIL_IOCTL_SETSIMTOOLKITPROFILE = 0x03000180u;
constexpr DWORD RIL_IOCTL_SENDSIMTOOLKITENVELOPE = 0x03000184u;
constexpr DWORD RIL_IOCTL_RESERVED_98 = 0x03000188u;
constexpr DWORD RIL_IOCTL_SENDSIMTOOLKITCMDRESPONSE = 0x0300018Cu;
constexpr DWORD RIL_IOCTL_ENDSIMTOOLKITSESSION = 0x03000190u;
constexpr DWORD RIL_IOCTL_GETADVICEOFCHARGE = 0x03000194u;
constexpr DWORD RIL_IOCTL_SETADVICEOFCHARGE = 0x03000198u;
constexpr DWORD RIL_IOCTL_GETSIGNALQUALITY = 0x0300019Cu;
constexpr DWORD RIL_IOCTL_GETCELLINFO = 0x030001A0u;
constexpr DWORD RIL_IOCTL_DEVSPECIFIC = 0x030001A4u;
constexpr DWORD RIL_IOCTL_GETCAPABILITIES = 0x030001A8u;
constexpr DWORD RIL_IOCTL_RESERVED_107 = 0x030001ACu;
constexpr DWORD RIL_IOCTL_RESERVED_108 = 0x030001B0u;
constexpr DWORD RIL_IOCTL_SENDCALLBARRINGUSSD = 0x030001C4u;
constexpr DWORD RIL_IOCTL_SENDCALLBARRINGUSSDALT = 0x030001C8u;
constexpr DWORD RIL_IOCTL_RESERVED_115 = 0x030001CCu;
constexpr DWORD RIL_IOCTL_GETPDPCONTEXTLIST = 0x030001D0u;
constexpr DWORD RIL_IOCTL_SETPDPCONTEXT = 0x030001D4u;
constexpr DWORD RIL_IOCTL_DELETEPDPCONTEXT = 0x030001D8u;
constexpr DWORD RIL_IOCTL_GETREQUESTEDQOSLIST = 0x030001DCu;
constexpr DWORD RIL_IOCTL_SETREQUESTEDQOS = 0x030001E0u;
constexpr DWORD RIL_IOCTL_DELETEREQUESTEDQOS = 0x030001E4u;
constexpr DWORD RIL_IOCTL_GETMINIMUMQOSLIST = 0x030001E8u;
constexpr DWORD RIL_IOCTL_SETMINIMUMQOS = 0x030001ECu;
constexpr DWORD RIL_IOCTL_DELETEMINIMUMQOS = 0x030001F0u;
constexpr DWORD RIL_IOCTL_SETPACKETATTACHED = 0x030001F4u;
constexpr DWORD RIL_IOCTL_GETPACKETATTACHED = 0x030001F8u;
constexpr DWORD RIL_IOCTL_SETPDPCONTEXTACTIVATED = 0x030001FCu;
constexpr DWORD RIL_IOCTL_GETPDPCONTEXTACTIVATEDLIST = 0x03000200u;
constexpr DWORD RIL_IOCTL_ENTERPACKETDATAMODE = 0x03000204u;
constexpr DWORD RIL_IOCTL_GETPDPADDRESS = 0x03000208u;
constexpr DWORD RIL_IOCTL_PACKETANSWER = 0x0300020Cu;
constexpr DWORD RIL_IOCTL_GETPACKETREGISTRATIONSTATUS = 0x03000210u;
constexpr DWORD RIL_IOCTL_GETPACKETCLASS = 0x03000214u;
constexpr DWORD RIL_IOCTL_SETPACKETCLASS = 0x03000218u;
constexpr DWORD RIL_IOCTL_GETMOSMSSERVICE = 0x0300021Cu;
constexpr DWORD RIL_IOCTL_SETMOSMSSERVICE = 0x03000220u;
constexpr DWORD RIL_IOCTL_GETCELLBROADCASTCONFIG = 0x03000228u;
constexpr DWORD RIL_IOCTL_SETCELLBROADCASTCONFIG = 0x0300022Cu;
constexpr DWORD RIL_IOCTL_GETCURRENTADDRESSID = 0x03000230u;
constexpr DWORD RIL_IOCTL_SETCURRENTADDRESSID = 0x03000234u;
constexpr DWORD RIL_IOCTL_RESERVED_143 = 0x0300023Cu;
constexpr DWORD RIL_IOCTL_RESERVED_144 = 0x03000240u;
constexpr DWORD RIL_IOCTL_GETSYSTEMTYPE = 0x03000248u;
constexpr DWORD RIL_IOCTL_RESERVED_147 = 0x0300024Cu;
constexpr DWORD RIL_IOCTL_RESERVED_148 = 0x03000250u;
constexpr DWORD RIL_IOCTL_RESERVED_149 = 0x03000254u;
constexpr DWORD RIL_IOCTL_RESERVED_150 = 0x03000258u;
constexpr DWORD RIL_IOCTL_RESERVED_151 = 0x0300025Cu;
constexpr DWORD RIL_IOCTL_RESERVED_152 = 0x03000260u;
constexpr DWORD RIL_IOCTL_RESERVED_153 = 0x03000264u;
constexpr DWORD RIL_IOCTL_GETALLOPERATORSLIST = 0x03000268u;
constexpr DWORD RIL_IOCTL_SETATTRACECLIENT = 0x0300026Cu;
constexpr DWORD RIL_IOCTL_RESERVED_156 = 0x03000270u;
constexpr DWORD RIL_IOCTL_RESERVED_157 = 0x03000274u;
constexpr DWORD RIL_IOCTL_RESERVED_158 = 0x03000278u;
constexpr DWORD RIL_IOCTL_RESERVED_159 = 0x0300027Cu;
constexpr DWORD RIL_IOCTL_RESERVED_160 = 0x03000280u;
constexpr DWORD RIL_IOCTL_RESERVED_161 = 0x03000284u;
constexpr DWORD RIL_IOCTL_GETATR = 0x03000288u;
constexpr DWORD RIL_IOCTL_SENDSATEVENT = 0x0300028Cu;
constexpr DWORD RIL_IOCTL_UNSUPPORTED = 0x03000294u;
constexpr DWORD RIL_IOCTL_DISABLEREGISTRATIONREPORTS = 0x03002800u;
constexpr DWORD RIL_IOCTL_ENABLEREGISTRATIONREPORTS = 0x03002804u;

// ---------------------------------------------------------------------------------------------------------------
// Driver-level records
// ---------------------------------------------------------------------------------------------------------------

// A completion or notification as delivered by the get-next-notification code: a 16-byte header followed by
// cbSize - 16 data bytes. The caller fills in cbSize with its buffer size; the driver sets cbSizeNeeded.
struct RILDRVNOTIFICATION {
    DWORD cbSize;        // 16 + data length (as queued); the caller's buffer size (as fetched)
    DWORD cbSizeNeeded;  // 16 + data length
    DWORD dwCode;        // result kind for a completion, notification code for a notification
    DWORD dwID;          // command id for a completion, 0 for a notification
    // data follows
};
static_assert(sizeof(RILDRVNOTIFICATION) == 16);
static_assert(offsetof(RILDRVNOTIFICATION, cbSizeNeeded) == 4 && offsetof(RILDRVNOTIFICATION, dwCode) == 8 &&
              offsetof(RILDRVNOTIFICATION, dwID) == 12);
constexpr DWORD RILDRVNOTIFICATION_HEADER = 16;

// Answer of RIL_IOCTL_GETDATATHROUGHPUT: offset 0 is left as the caller set it.
struct RILDATATHROUGHPUT {
    DWORD cbSize;
    DWORD dwParams;     // 3: both rates valid
    DWORD dwRxRate;     // receive rate, bits per second
    DWORD dwTxRate;     // send rate, bits per second
};
static_assert(sizeof(RILDATATHROUGHPUT) == 16);
static_assert(offsetof(RILDATATHROUGHPUT, dwRxRate) == 8 && offsetof(RILDATATHROUGHPUT, dwTxRate) == 12);

// One entry of the driver information record.
struct RILDRIVERINFOENTRY {
    WCHAR szName[260];
    DWORD dwFirst;
    DWORD dwSecond;
};
static_assert(sizeof(RILDRIVERINFOENTRY) == 528);

// Answer of RIL_IOCTL_GETDRIVERINFO (4220 bytes).
struct RILDRIVERINFO {
    DWORD cbSize;                  // 4220
    WCHAR szVersion[260];
    RILDRIVERINFOENTRY entries[7];
};
static_assert(sizeof(RILDRIVERINFO) == 4220);
static_assert(offsetof(RILDRIVERINFO, szVersion) == 4 && offsetof(RILDRIVERINFO, entries) == 524);

// Payload of notification RIL_NOTIFY_ATTRACE (268 bytes).
struct RILATTRACERECORD {
    DWORD cbSize;        // always 268
    DWORD dwLength;      // text length, at most 255
    char szText[260];    // narrow text, zero-filled behind the text
};
static_assert(sizeof(RILATTRACERECORD) == 268);
static_assert(offsetof(RILATTRACERECORD, szText) == 8);

// Answer of RIL_IOCTL_GETLASTERROR: class in the high 16 bits, code in the low 16 bits.
constexpr DWORD RIL_LASTERROR_CLASS_EXT = 1;
constexpr DWORD RIL_LASTERROR_CLASS_CME = 2;
constexpr DWORD RIL_LASTERROR_CLASS_CMS = 3;
constexpr DWORD RIL_LASTERROR_CLASS_TIMEOUT = 4;
