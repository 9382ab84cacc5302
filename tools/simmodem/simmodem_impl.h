// Internal state of the simulated modem. Everything here is touched only with Impl::m held: the serving
// thread holds it while it runs commands and timers, the public methods hold it for their whole body.
#pragma once

#include "tools/simmodem/simmodem.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace simmodem {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// One argument of an extended command: `present` is false for an empty field ("AT+CCFC=0,2,,,89" has three).
struct Arg {
  bool present = false;
  bool quoted = false;
  std::string text;
};

// One command of a command line after splitting: "+CLCC", "D", "E", "&C", "S" (with reg), "@VYKCSQ" ...
struct Cmd {
  enum class Kind { Action, Set, Query, Test };
  std::string name;   // upper case
  Kind kind = Kind::Action;
  std::string args;   // raw text behind '=' (Set), behind '?' (Query), the number of a basic command,
                      // the dial string of D (its ';' included)
  int reg = -1;       // S-register number
  std::vector<Arg> params;

  bool Has(size_t i) const { return i < params.size() && params[i].present; }
  // The i-th argument as a decimal number; `def` when absent; nullopt when present but not a number.
  std::optional<long> Int(size_t i, long def) const;
  std::string Str(size_t i) const { return i < params.size() ? params[i].text : std::string(); }
};

// Outcome of one command of a line.
struct Result {
  enum class Kind { Ok, Error, Cme, Cms, Code, Prompt, Pending };
  Kind kind = Kind::Ok;
  int code = 0;       // Cme/Cms error number; Code: the numeric result (1 CONNECT, 3 NO CARRIER, 7 BUSY ...)

  static Result Ok() { return {}; }
  static Result Err() { return {Kind::Error, 0}; }
  static Result CmeErr(int c) { return {Kind::Cme, c}; }
  static Result CmsErr(int c) { return {Kind::Cms, c}; }
  static Result Final(int c) { return {Kind::Code, c}; }
  static Result Prompt() { return {Kind::Prompt, 0}; }
  static Result Pending() { return {Kind::Pending, 0}; }  // the final result follows later (data dial)
};

struct Impl;
using Handler = std::function<Result(Impl&, const Cmd&, std::string& out)>;

// A SIM elementary file.
struct SimFileData {
  std::vector<uint8_t> data;
  int recordLength = 0;  // 0: transparent
};

struct CallRec {
  Call call;
  uint64_t serial = 0;
  int validity = 0;
};

struct Forwarding {
  bool registered = false;
  bool active = false;
  std::string number;
  int type = 129;
  int time = 20;
};

struct Context {
  std::string type = "IP";
  std::string apn;
  std::string addr;
  std::string rest;      // remaining +CGDCONT fields as received
  bool active = false;
  std::string qosReq;    // "+CGQREQ" arguments behind the cid
  std::string qosMin;
};

struct UssdReply {
  int m = 0;
  std::string reply;
  int dcs = 15;
};

// What survives a power cycle: the SIM card, the network, the harness settings and observations.
struct Persistent {
  bool simPresent = true;
  bool pinRequired = false;
  std::string pin = "1234", puk = "12345678", pin2 = "5678", puk2 = "87654321";
  int pinLeft = 3, pukLeft = 10, pin2Left = 3, puk2Left = 10;
  int simType = 1;
  std::string imsi = "001010123456789";
  std::string ownNumber = "+15550100";
  int ownType = 145;
  std::string ownAlpha;
  std::map<uint16_t, SimFileData> files;
  std::map<std::string, bool> locks;  // facility → locked (SC is pinRequired)
  bool simBusy = false;
  bool cfunPinError = false;

  bool networkAvailable = true;
  bool roaming = false;
  bool denied = false;
  int forcedReg = -1;
  uint16_t lac = 0x1A2B;
  uint32_t cellId = 0xC3D4;
  int rssi = 20, ber = 99;
  Millis registrationDelay{0};
  std::vector<Operator> operators;

  DialBehaviour dial;
  Millis ringInterval{3000};
  std::map<std::string, UssdReply> ussd;  // "" = default answer
  std::string barringPassword = "0000";
  std::map<std::string, std::set<int>> barrings;      // facility → barred classes
  std::map<std::pair<int, int>, Forwarding> forwarding;  // (reason, class) → state
  std::set<int> waitingClasses{1};                     // call waiting active for these classes

  // Message storages (SIM and phone memory keep their contents across a power cycle).
  std::map<std::string, std::map<int, SmsEntry>> sms;
  std::map<std::string, int> smsCapacity{{"SM", 30}, {"ME", 50}, {"SR", 10}, {"BM", 10}};
  std::map<std::string, std::map<int, PhonebookEntry>> phonebook;
  std::map<std::string, int> pbCapacity{{"SM", 100}, {"FD", 10}, {"ON", 4}, {"EN", 5},
                                        {"ME", 200}, {"LD", 10}, {"MC", 10}, {"RC", 10}};
  struct Preferred {
    std::string numeric;
    std::string act;    // ",gsm,gsmcompact,utran" as received, or empty
  };
  std::map<int, Preferred> cpol;  // the SIM's preferred operator list, index → entry
  bool smsLoopback = true;
  Millis statusReportDelay{200};

  std::string dtmf;
  std::vector<SentSms> sent;
};

// What a power cycle resets.
struct Volatile {
  bool echo = false, verbose = false, quiet = false;
  int cmee = 1;
  std::map<int, int> sregs;
  std::map<std::string, std::string> settings;
  int cfun = 1;
  SimState sim = SimState::Ready;
  bool pin2Verified = false;

  int cregMode = 0, cgregMode = 0;
  int creg = 0, cgreg = 0;          // last computed (and reported) status
  bool searching = false;           // registration delay running
  bool searchDone = false;          // the delay has passed: register at once
  uint64_t searchSerial = 0;
  bool psWanted = true;
  int copsMode = 0, copsFormat = 0;
  int selected = 0;                 // index into operators of the network registered on
  int cpolFormat = 2;

  std::map<int, CallRec> calls;     // id → call
  bool crc = false, clip = false, ccwa = false, colp = false;
  int clir = 0;
  int cusd = 0;
  int cpi = 1;
  bool vykdis = false;
  int mr = 0;                       // next message reference

  int cnmi[5] = {0, 0, 0, 0, 0};
  int cmgf = 0;
  int csms = 0;
  std::string mem1 = "SM", mem2 = "SM", mem3 = "SM";
  std::string csca = "+447700900000";
  int cscaType = 145;
  int cscbMode = 0;
  std::string cscbMids, cscbDcss;
  std::string pbStorage = "SM";

  std::map<int, Context> contexts;
  enum class DataState { None, Online, Escaped } data = DataState::None;
  int dataCid = 0;                  // 0: circuit-switched data call
  int dataCallId = 0;
  int plusCount = 0;

  uint16_t csimFile = 0x3F00;       // file selected through +CSIM
  std::vector<uint8_t> csimPending; // GET RESPONSE data after a +CSIM SELECT

  long long clockBase = 0;          // modem clock (seconds, local time) at clockSet
  TimePoint clockSet{};
  int clockZone = 0;                // quarter hours
  uint64_t ussdSerial = 0;
};

struct Impl {
  // ---- infrastructure ----
  mutable std::mutex m;
  mutable std::condition_variable cv;
  int master = -1;
  int slaveKeep = -1;
  int wake[2] = {-1, -1};
  std::string slavePath;
  std::thread thread;
  bool stop = false;
  bool running = false;
  TimePoint start = Clock::now();
  std::FILE* transcript = nullptr;

  // ---- output: answers and reports leave in this order ----
  struct Chunk {
    std::string bytes;
    TimePoint due;
  };
  std::deque<Chunk> out;
  std::string writing;  // the chunk being written
  bool executing = false;  // a command line runs: its reports wait behind its final result
  std::string deferred;

  // ---- input ----
  enum class InMode { Command, Pdu, Data };
  InMode inMode = InMode::Command;
  std::string line;
  struct PendingPdu {
    enum class Kind { Send, Command, Write } kind = Kind::Send;
    int length = 0;
    int stat = 2;
  } pdu;

  // ---- log and harness ----
  std::vector<std::string> log;
  size_t expectCursor = 0;
  struct ScriptEntry {
    std::string pattern;
    std::string bytes;
    int times = 1;
    Match match = Match::Prefix;
    Millis delay{0};
  };
  std::deque<std::string> nextAnswers;
  std::vector<ScriptEntry> scripts;
  struct Fail {
    ErrorKind kind;
    int code;
    std::string pattern;
    Match match;
  };
  std::deque<Fail> fails;
  bool silent = false;
  int dropCount = 0;
  Millis answerDelay{0};
  std::deque<Millis> delays;
  struct SplitAt {
    Millis pause;
    size_t at;
  };
  std::deque<SplitAt> splits;

  // ---- timers ----
  struct Timer {
    TimePoint due;
    uint64_t seq;
    uint64_t epoch;
    std::function<void()> fn;
  };
  std::vector<Timer> timers;
  uint64_t timerSeq = 0;
  uint64_t epoch = 0;  // a power cycle invalidates every timer of the previous epoch
  uint64_t callSerial = 0;

  // ---- modem ----
  Persistent p;
  Volatile v;
  std::map<std::string, Handler> handlers;

  Impl();
  void DefaultPersistent();
  void PowerOn();

  // serving thread
  void Loop();
  void Wake() const;
  void OnInput(const char* data, size_t n);
  bool Harness(const std::string& text);
  void OnCommandLine(const std::string& text);
  void OnPdu(const std::string& text, bool send);
  void Transcript(const char* dir, std::string_view bytes);

  // output
  void Queue(std::string bytes, Millis delay = Millis(0), bool immediate = false);
  void QueueAnswer(std::string bytes);  // applies the one-shot delays and splits
  std::string InfoLine(std::string_view text) const;
  std::string FinalText(int code) const;
  std::string ErrorText(const Result& r) const;
  void Urc(std::string_view text);
  void UrcCode(int code);

  // timers
  void After(Millis delay, std::function<void()> fn);

  // command line
  bool SplitLine(std::string_view body, std::vector<Cmd>* cmds) const;
  static void ParseParams(Cmd* cmd);
  Result Execute(const Cmd& cmd, std::string& outText);

  // helpers shared by the handler files
  Result SimCheck() const;          // Ok when the SIM is present and unlocked
  int ComputeCreg() const;
  void UpdateRegistration();
  void ReportCreg();
  void ReportCgreg();
  std::string LocationSuffix() const;
  void ReportSignal();
  int FreeCallId() const;
  void CallProgress(const CallRec& c, int msgType, int inband, int tch, int cause = -1);
  void ReleaseCall(int id, int cause, bool remote);
  void RingOnce(uint64_t serial);
  void StartDataMode(int cid, int callId);
  void EndData(bool noCarrier);
  void RecomputeMultiparty();
  long long ClockNow() const;
  std::string ClockString(bool withZone) const;
  int StoreSms(const std::string& storage, int status, const std::string& pdu);
  void DeliverStatusReportFor(const std::string& submitPdu, int mr);
  std::string SettingOr(const std::string& name, const std::string& def) const;
};

// Handlers of simple numeric setting commands: Set takes 0..max, Query answers "NAME: value", Test answers
// `test` (nullptr: OK only), the action form is an error.
// The value is the text of the last Set (`def` before any); a Set out of range answers `bad`.
Handler NumberSetting(const char* name, long max, const char* def, const char* test, Result bad = Result::Err());
// The value is kept in a field of the modem state (a bool field takes 0 or 1).
Handler FieldSetting(int Volatile::*field, const char* name, long max, const char* test);
Handler FieldSetting(bool Volatile::*field, const char* name, const char* test);

// Handler registration, one function per file.
void RegisterBasic(std::map<std::string, Handler>& h);
void RegisterSim(std::map<std::string, Handler>& h);
void RegisterNetwork(std::map<std::string, Handler>& h);
void RegisterCalls(std::map<std::string, Handler>& h);
void RegisterSms(std::map<std::string, Handler>& h);

// Small text helpers.
std::string Upper(std::string s);
std::string Hex(const std::vector<uint8_t>& bytes);
bool FromHex(std::string_view text, std::vector<uint8_t>* out);
std::string Quote(std::string_view s);
bool MatchText(std::string_view line, std::string_view pattern, Match match);
std::string Escape(std::string_view bytes);  // CR, LF and control bytes made visible
std::string MaskSecrets(std::string_view line);  // PINs and passwords of a command line as "***"
// Days since 1970-01-01 ↔ civil date.
long long DaysFromCivil(int y, int m, int d);
void CivilFromDays(long long z, int* y, int* m, int* d);
// GSM 7-bit default alphabet packing of a plain ASCII text (characters outside the basic table become '?').
std::vector<uint8_t> PackGsm7(const std::string& text, size_t* septets);
// Decimal digits as semi-octets: the first digit in the low nibble, an odd count padded with F.
std::vector<uint8_t> BcdSwapped(const std::string& digits);
// EF IMSI contents of an IMSI.
std::vector<uint8_t> ImsiFile(const std::string& imsi);
// Classes of a +CLCK/+CCWA/+CCFC class field: the bits of a mask, except 89 (the second voice line) and
// 256, which stand for themselves.
std::vector<int> ClassUnits(long cls);
// Semi-octet address field (length in digits, type, digits) of a number.
std::vector<uint8_t> AddressField(const std::string& number);

}  // namespace simmodem
