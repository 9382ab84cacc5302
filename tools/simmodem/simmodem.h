// simmodem: a simulated GSM/UMTS handset modem on the master side of a pseudo-terminal.
//
// The modem speaks the dialect the driver expects: numeric result codes by default ("0\r" OK, "4\r" ERROR,
// "3\r" NO CARRIER ...; ATV1 switches to verbose "\r\nOK\r\n"), information lines ending in CR LF,
// "+CME ERROR: n" / "+CMS ERROR: n" final results, the "> \r" prompt of PDU entry (ended by Ctrl-Z, cancelled
// by ESC), the maker's "@", "$", "%" and "VYK" commands of the initialisation strings, and unsolicited reports
// ("%CPI: ", "+CRING: ", "+CLIP: ", "+CCWA: ", "+CREG: ", "+CGREG: ", "@VYKCSQ: ", "%CSQ: ", "+CMT: ",
// "+CMTI: ", "+CDS: ", "+CBM: ", "+CUSD: ", "+VYKCTZV: ", "@VYKDIS: "). Commands it does not know answer
// ERROR, so a typo in an AT text shows. docs/simmodem.md lists every command and the script format.
//
// Thread contract: one serving thread (Start/Stop) owns the pty master; it reads commands, runs them against
// the modem state and writes answers, all under one mutex. Every public method takes that mutex, so any thread
// may call any method at any time. Answers leave in order through one output queue (a late or split answer
// holds back what follows it, as a busy modem would); `InjectUnsolicited(..., true)` jumps that queue.
// The serving thread never busy-polls: it waits in poll() on the master and a wake pipe, with the time-out of
// the next timed event. The slave side is put into raw mode at creation and a slave descriptor is kept open,
// so the driver may close and reopen the port at will.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simmodem {

using Millis = std::chrono::milliseconds;

// How a pattern is compared with a received command line (the line without its CR, e.g. "AT+CLCC").
// Comparison is case-sensitive; the driver sends upper case.
enum class Match { Prefix, Exact, Contains };

// Kind of a forced error answer.
enum class ErrorKind { Error, Cme, Cms };

// The SIM's security state as +CPIN? reports it ("READY", "SIM PIN", "SIM PUK"); Blocked means the PUK is
// used up too (+CPIN? then answers +CME ERROR: 13); Absent means no SIM (+CME ERROR: 10).
enum class SimState { Ready, SimPin, SimPuk, Blocked, Absent };

// +CLCC stat values.
enum class CallStatus : int { Active = 0, Held = 1, Dialing = 2, Alerting = 3, Incoming = 4, Waiting = 5 };

struct Call {
  int id = 0;                  // 1..7
  bool incoming = false;       // +CLCC dir 1
  CallStatus status = CallStatus::Active;
  int mode = 0;                // +CLCC mode: 0 voice, 1 data, 2 fax
  bool multiparty = false;
  std::string number;          // as dialled or presented, may begin with '+'
  int type = 129;              // type of address (145 when the number begins with '+')
  std::string alpha;
};

struct SmsEntry {
  std::string storage;         // "SM", "ME", "SR", "BM"
  int index = 0;               // 1-based
  int status = 0;              // 0 received unread, 1 received read, 2 stored unsent, 3 stored sent
  std::string pdu;             // upper-case hex; service-centre part included except for "BM" pages
};

struct SentSms {
  std::string pdu;             // as received after the prompt (hex, service-centre part included)
  int reference = 0;           // the message reference answered
  bool command = false;        // +CMGC rather than +CMGS / +CMSS
};

struct PhonebookEntry {
  int index = 0;
  std::string number;
  int type = 129;
  std::string text;            // as the driver wrote it (hexadecimal text while +CSCS="HEX")
};

struct Operator {
  std::string longName;
  std::string shortName;
  std::string numeric;         // e.g. "00101"
  int act = 2;                 // access technology: 0 GSM, 2 UTRAN, ...
  int status = 1;              // +COPS=? status: 1 available, 3 forbidden (2 "current" is computed)
};

// Network behaviour towards an outgoing call (all times after the OK of the ATD).
struct DialBehaviour {
  Millis alertAfter{50};       // "%CPI: ..,2,.." alerting; negative: never alerts
  Millis answerAfter{300};     // remote party answers; negative: keeps ringing until RemoteAnswer()
  bool busy = false;           // the remote party is busy: BUSY after alertAfter instead of ringing
};

struct Impl;  // the modem's state, private to the library

class SimModem {
 public:
  SimModem();
  ~SimModem();  // stops the thread and closes the pty
  SimModem(const SimModem&) = delete;
  SimModem& operator=(const SimModem&) = delete;

  // ---- lifecycle -------------------------------------------------------------------------------------
  // Creates a new pty (posix_openpt), puts the slave into raw mode and keeps a slave descriptor open.
  bool Open(std::string* error = nullptr);
  std::string SlavePath() const;            // e.g. "/dev/pts/7"; empty before Open
  bool Start(std::string* error = nullptr); // opens when needed, starts the serving thread
  void Stop();                              // stops the serving thread (the pty stays open)
  bool Running() const;
  // Power cycle: calls, registration, settings of AT commands and the PIN verification go back to power-on;
  // SIM contents, network set-up, scripts and faults stay. announce sends "AT-Command Interpreter ready".
  void Reset(bool announce = false);
  // Everything back to defaults (SIM contents, network, scripts, faults, log) as after construction.
  void ResetAll();
  // Writes every exchange (received lines, written bytes, events) with a time stamp to the file; "" stops.
  bool SetTranscript(const std::string& path);

  // ---- received commands -----------------------------------------------------------------------------
  // The log holds every received command line without its CR, and the text of every PDU entry (without the
  // Ctrl-Z / ESC) as its own entry.
  std::vector<std::string> Commands() const;
  size_t CommandCount() const;
  void ClearLog();                          // also rewinds the Expect cursor
  // Waits until a logged entry at an index >= from matches; returns its index.
  std::optional<size_t> AwaitCommand(std::string_view pattern, Millis timeout, size_t from = 0,
                                     Match match = Match::Prefix) const;
  // Like AwaitCommand from an internal cursor, which moves behind the entry found; returns the entry.
  std::optional<std::string> Expect(std::string_view pattern, Millis timeout, Match match = Match::Prefix);
  // Waits until every answer queued so far has been written to the pty.
  bool WaitDrained(Millis timeout) const;

  // ---- scripted answers ------------------------------------------------------------------------------
  // The next command (whatever it is) is answered with these exact bytes and not executed.
  void QueueAnswer(std::string bytes);
  // The next `times` commands matching the pattern are answered with these bytes and not executed
  // (times < 0: every one), `delay` late. Scripts are tried in the order they were added.
  void ScriptAnswer(std::string pattern, std::string bytes, int times = 1, Match match = Match::Prefix,
                    Millis delay = Millis(0));
  void ClearScripts();                      // also clears pending forced errors, drops and delays

  // ---- faults ----------------------------------------------------------------------------------------
  // The next command (or the next matching one when a pattern is given) fails with "ERROR",
  // "+CME ERROR: code" or "+CMS ERROR: code" (exactly this text, whatever +CMEE says) and is not executed.
  void FailNext(ErrorKind kind, int code = 0, std::string pattern = "", Match match = Match::Prefix);
  void SetSilent(bool silent);              // while set, commands are logged but neither run nor answered
  void DropNext(int count = 1);             // the next `count` commands are logged, not run, not answered
  void SetAnswerDelay(Millis delay);        // every answer is written this late
  void DelayNext(Millis delay, int count = 1);  // the next `count` answers are written this late
  // The next answer is written in two writes: the first `at` bytes (default: half), a pause, the rest.
  void SplitNext(Millis pause, size_t at = static_cast<size_t>(-1));
  void SendGarbage(std::string bytes);      // raw bytes into the output queue
  void SendRaw(std::string bytes, bool immediate = false);
  // An unsolicited result: "line\r\n" (V1: "\r\nline\r\n"). immediate: ahead of queued answers.
  void InjectUnsolicited(std::string line, bool immediate = false);
  void InjectUnsolicitedAfter(Millis delay, std::string line);

  // ---- modes and settings ----------------------------------------------------------------------------
  bool Echo() const;
  bool Verbose() const;
  int Cmee() const;
  int Cfun() const;
  // The value stored by a setting command, by its upper-case name ("@VYKCSQ", "+CNMI", "S0", "E") — the
  // text behind '=' as received; empty when never set.
  std::string Setting(const std::string& name) const;

  // ---- SIM -------------------------------------------------------------------------------------------
  void SetSimPresent(bool present);         // removing drops calls and registration
  void SetPinRequired(bool required);       // the "SC" lock: the SIM asks for the PIN after power-on
  void SetSimState(SimState state);         // forces the current state (e.g. SimPuk)
  SimState GetSimState() const;
  void SetPins(std::string pin, std::string puk, std::string pin2 = "5678", std::string puk2 = "87654321");
  std::string Pin() const;                  // the current PIN (changed by +CPWD / +CPIN with PUK)
  int PinAttemptsLeft() const;              // 3 after a correct PIN
  int PukAttemptsLeft() const;              // 10
  void SetSimBusy(bool busy);               // +CPIN? answers +CME ERROR: 515 while set
  void SetSimType(int type);                // +SIMTYPE: 1 SIM, 2 USIM
  void SetImsi(std::string imsi);           // also rewrites EF IMSI
  std::string Imsi() const;
  void SetOwnNumber(std::string number, int type = 129, std::string alpha = "");
  // SIM elementary files served by +CRSM / +CSIM. recordLength 0: transparent file, else linear fixed
  // with data.size() / recordLength records. data is raw bytes.
  void SetSimFile(uint16_t fileId, std::vector<uint8_t> data, int recordLength = 0);
  void RemoveSimFile(uint16_t fileId);
  std::optional<std::vector<uint8_t>> SimFile(uint16_t fileId) const;
  bool FacilityLock(const std::string& facility) const;  // "SC", "FD", "PN", ... and barrings "AO" ...
  void SetFacilityLock(const std::string& facility, bool locked);
  void SetCfunPinError(bool on);            // AT+CFUN=1 on a locked SIM answers +CME ERROR: 11 (radio on)

  // ---- network ---------------------------------------------------------------------------------------
  void SetNetworkAvailable(bool available); // no network: registration 0 (or 2 while searching)
  void SetRoaming(bool roaming);            // registered networks report status 5
  void SetRegistrationDenied(bool denied);  // status 3
  // Forces the circuit-switched status (0..5) with a report; -1 returns to the computed status.
  void SetRegistration(int status);
  void SetLocation(uint16_t lac, uint32_t cellId);  // +CREG: 1,"lac","ci" reports when +CREG=2
  int Registration() const;                 // current +CREG stat
  int PacketRegistration() const;           // current +CGREG stat
  void SetOperators(std::vector<Operator> operators);  // the first one is the home network
  // +CSQ; reports "@VYKCSQ: bars" (when @VYKCSQ=1 and +ENCSQ=1) and "%CSQ: rssi,ber" (when %CSQ=1); the
  // same reports also follow every new registration.
  void SetSignal(int rssi, int ber = 99);
  void SetRegistrationDelay(Millis delay);  // searching (2) for this long before registering

  // ---- calls -----------------------------------------------------------------------------------------
  // A new incoming call: %CPI reports, then RING / +CRING: VOICE and +CLIP every ring interval; while
  // another call exists it becomes a waiting call with +CCWA. validity 1 withholds the number. Returns the
  // call id; 0 when no id is free, the radio is off, there is no registration, another call already rings
  // or waits, or call waiting is off for voice while a call exists (the caller hears busy).
  int IncomingCall(std::string number, int type = 129, std::string alpha = "", int validity = 0);
  bool RemoteAnswer(int id);                // the remote party answers an outgoing call
  bool RemoteHangup(int id);                // the remote party releases (NO CARRIER when it was the last)
  bool RemoteHold(int id, bool held);       // +CSSU notifications only; the call stays in its state
  void SetDialBehaviour(DialBehaviour behaviour);
  void SetRingInterval(Millis interval);    // default 3000 ms
  std::vector<Call> Calls() const;
  std::string DtmfDigits() const;           // every digit received by +VTS / $VTS, in order
  void EndDataCall();                       // the network drops the data call: NO CARRIER

  // ---- messages --------------------------------------------------------------------------------------
  // A message from the network (SMS-DELIVER as hex TPDU, service-centre part included when hasSca).
  // Routed by +CNMI: "+CMT: ..." (mt 2/3), stored with "+CMTI: "SM",n" (mt 1) or stored silently (mt 0).
  // Returns the storage index when stored, 0 when shown directly, -1 when the storage is full.
  int DeliverSms(std::string pdu, bool hasSca = false);
  // A status report (SMS-STATUS-REPORT TPDU): "+CDS: " (ds 1; the length is given in hex characters of the
  // TPDU) or stored with "+CDSI: " (ds 2).
  int DeliverStatusReport(std::string pdu, bool hasSca = false);
  // A cell broadcast page (88 octets, hex). filter: honour +CSCB's message identifiers.
  int DeliverBroadcast(std::string page, bool filter = true);
  std::vector<SmsEntry> StoredMessages(const std::string& storage = "SM") const;
  int StoreMessage(const std::string& storage, int status, std::string pdu);  // index or -1
  std::vector<SentSms> SentMessages() const;
  // A sent message whose destination is the own number comes back as a received message (default on).
  void SetSmsLoopback(bool on);
  // Sent messages that ask for a status report get one after this delay when +CNMI ds is 1 or 2.
  void SetStatusReportDelay(Millis delay);
  void SetStorageCapacity(const std::string& storage, int capacity);
  // Builds an SMS-DELIVER TPDU (GSM 7-bit text, at most 160 characters, time stamp: the host's UTC time).
  static std::string MakeDeliverPdu(const std::string& originator, const std::string& text);
  // Builds an 88-octet cell broadcast page (GSM 7-bit, padded with CR).
  static std::string MakeBroadcastPage(int messageId, int serial, const std::string& text);

  // ---- phonebook -------------------------------------------------------------------------------------
  void SetPhonebookEntry(const std::string& storage, PhonebookEntry entry);
  std::vector<PhonebookEntry> PhonebookEntries(const std::string& storage) const;
  void SetPhonebookCapacity(const std::string& storage, int capacity);

  // ---- supplementary services ------------------------------------------------------------------------
  // Answer of the network to a USSD request (the quoted request text as sent, e.g. "2A2331303023").
  // m: +CUSD m of the answer; reply: quoted text of the answer; an empty request sets the default answer.
  void SetUssdReply(std::string request, int m, std::string reply, int dcs = 15);
  void SetBarringPassword(std::string password);   // default "0000"

  // ---- clock -----------------------------------------------------------------------------------------
  // Network time report "+VYKCTZV: "yy/MM/dd,hh:mm:ss+zz,d"" (zone in quarter hours) when +VYKCTZR=1, and
  // "%CTZV: ..." when %CTZV=1.
  void SendNetworkTime(int year, int month, int day, int hour, int minute, int second, int zoneQuarters,
                       int dst = 0);
  std::string ClockText() const;            // the modem clock as +CCLK? shows it

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- scenario scripts (docs/simmodem.md, "Script format") ------------------------------------------
struct ScriptStep {
  enum class Kind {
    Wait, At, Await, Send, Urc, Answer, Fail, Silent, Delay, Drop, Split, Ring, Hangup, Accept, Sms,
    StatusReport, Broadcast, Signal, Creg, Sim, Time, Reset, End
  };
  Kind kind = Kind::Wait;
  int line = 0;                // line in the script file
  Millis ms{0};                // Wait, At, Await (time-out), Delay, Split (pause)
  std::string text;            // pattern, bytes or argument text
  std::string text2;           // answer bytes of Answer
  int times = 1;               // Answer: -1 forever
  Match match = Match::Prefix;
  ErrorKind error = ErrorKind::Error;
  std::vector<int> numbers;
};

struct Script {
  std::vector<ScriptStep> steps;
  // Parses a script; on failure error names the line.
  static bool Parse(std::string_view text, Script* out, std::string* error);
  static bool Load(const std::string& path, Script* out, std::string* error);
};

// Runs one step at once (timed and awaiting steps return at once; "end" does nothing). Used for the
// interactive control lines of the program.
bool RunScriptLine(SimModem& modem, std::string_view line, std::string* error);

// Plays a script against a modem on its own thread (timed steps wait on a condition variable). The modem
// must outlive the player (or the player be stopped first).
class ScriptPlayer {
 public:
  ScriptPlayer();
  ~ScriptPlayer();             // stops
  ScriptPlayer(const ScriptPlayer&) = delete;
  ScriptPlayer& operator=(const ScriptPlayer&) = delete;
  void Start(SimModem& modem, Script script);
  void Stop();
  bool Wait(Millis timeout);   // true when the script has run to its end
  bool Finished() const;
  bool EndRequested() const;   // the script reached an "end" step
  std::string Error() const;   // e.g. an "await" that timed out

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace simmodem
