// The modem's engine: the pty, the serving thread, input framing (command lines, PDU entry, data mode), the
// command-line splitter, result formatting, the output queue and timers, and the public API.
#include "tools/simmodem/simmodem_impl.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace simmodem {

// ---------------------------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------------------------

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writes the high nibble first, so the bytes 0x1A 0x05 become "1A05".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 0xF]);
  }
  return s;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Clears the output before the length check, so an odd length leaves it empty, while a bad digit
// leaves the bytes decoded before it. Empty text succeeds with no bytes.
bool FromHex(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

std::string Quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

// A line shorter than the pattern just compares unequal, since substr clamps its length. An empty
// pattern matches every line under Prefix and Contains, but only an empty line under Exact.
bool MatchText(std::string_view line, std::string_view pattern, Match match) {
  switch (match) {
    case Match::Prefix:
      return line.substr(0, pattern.size()) == pattern;
    case Match::Exact:
      return line == pattern;
    case Match::Contains:
      return line.find(pattern) != std::string_view::npos;
  }
  return false;
}

// The backslash is doubled so that an escape in the output can't be confused with the same
// characters in the input. The unsigned loop variable sends bytes from 0x80 up to the hex branch
// instead of making them negative.
std::string Escape(std::string_view bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\\') {
      s += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  return s;
}

// Counts days from 1970-01-01 in the Gregorian calendar. The year is taken to start in March,
// which puts the leap day at its end. For 2024-01-01, y becomes 2023, era 5, yoe 23, doy 306 and
// doe 8706, so the result is 5 * 146097 + 8706 - 719468 = 19723.
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, which keeps yoe within
  // 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0, 31, 61, 92
  // and so on.
  const unsigned doy = static_cast<unsigned>((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same 400-year eras of 146097 days and years that start
// in March.
void CivilFromDays(long long z, int* y, int* m, int* d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days passed so far, so that dividing by 365 lands on the
  // right year even on the last day of a leap year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month number counted from March. A doy of 306 gives 1532 / 153 = 10, which is January (10 -
  // 9), day 306 - 306 + 1 = 1, and the year goes up by one because January belongs to the next
  // calendar year.
  const unsigned mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (*m <= 2));
}

// Keeps a missing parameter apart from a malformed one: the first yields the default, the second
// nullopt. Signs, spaces and letters count as malformed.
std::optional<long> Cmd::Int(size_t i, long def) const {
  if (!Has(i)) return def;
  const std::string& t = params[i].text;
  // At most nine digits, so the largest value, 999999999, fits even a 32-bit long and the loop
  // below can't overflow.
  if (t.empty() || t.size() > 9) return std::nullopt;
  long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// ---------------------------------------------------------------------------------------------------------
// Construction and power-on state
// ---------------------------------------------------------------------------------------------------------

Impl::Impl() {
  // These calls fill the table in which Execute looks up a command by its name.
  RegisterBasic(handlers);
  RegisterSim(handlers);
  RegisterNetwork(handlers);
  RegisterCalls(handlers);
  RegisterSms(handlers);
  // Must come before PowerOn, which derives the SIM state from the persistent PIN and PUK fields.
  DefaultPersistent();
  // Seconds since 1970: 19723 days * 86400 = 1704067200. The clock is set before PowerOn because
  // PowerOn carries the clock fields over instead of setting them.
  v.clockBase = DaysFromCivil(2024, 1, 1) * 86400;
  v.clockSet = Clock::now();
  PowerOn();
}

// The first digit of each pair goes into the low nibble, and an odd last digit gets the filler
// 0xF: "123" becomes 0x21 0xF3. The characters must be decimal digits, as nothing here checks
// them.
std::vector<uint8_t> BcdSwapped(const std::string& digits) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int lo = digits[i] - '0';
    int hi = i + 1 < digits.size() ? digits[i + 1] - '0' : 0xF;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::vector<uint8_t> ImsiFile(const std::string& imsi) {
  // Length, then the parity nibble (9: odd number of digits) with the first digit, then digit pairs.
  std::vector<uint8_t> f(9, 0xFF);
  // The length is 8 for any IMSI; bytes that a shorter one doesn't reach keep their 0xFF. The 15
  // digits 001010123456789 give 08 09 10 10 10 32 54 76 98.
  f[0] = 8;
  std::string d = imsi.substr(0, 15);
  int first = d.empty() ? 0xF : d[0] - '0';
  f[1] = static_cast<uint8_t>(first << 4 | (d.size() % 2 ? 0x9 : 0x1));
  // The first digit already shares a byte with the parity nibble, so the pairs start at digit 1
  // and byte 2.
  size_t pos = 2;
  for (size_t i = 1; i < d.size() && pos < 9; i += 2) {
    int lo = d[i] - '0';
    int hi = i + 1 < d.size() ? d[i + 1] - '0' : 0xF;
    f[pos++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return f;
}

// Non-digits such as a leading '+' are dropped from the number; the type argument has to carry
// that information. The alpha bytes stay 0xFF, meaning no name.
static std::vector<uint8_t> MsisdnRecord(const std::string& number, int type) {
  std::vector<uint8_t> r(28, 0xFF);  // 14 alpha bytes, then length, TON/NPI, 10 BCD bytes, CCP, EXT
  std::string digits;
  for (char c : number)
    if (c >= '0' && c <= '9') digits.push_back(c);
  // Twenty digits make ten BCD bytes, which end at r[25] and so leave the last two bytes of the
  // record untouched.
  std::vector<uint8_t> bcd = BcdSwapped(digits.substr(0, 20));
  // The length counts the type byte as well as the BCD bytes: 11 digits take 6 bytes and give 7.
  r[14] = static_cast<uint8_t>(bcd.size() + 1);
  r[15] = static_cast<uint8_t>(type);
  std::copy(bcd.begin(), bcd.end(), r.begin() + 16);
  return r;
}

void Impl::DefaultPersistent() {
  // Comes first because the IMSI file, the own-number record and the phone book below are built
  // from the default fields of p.
  p = Persistent{};
  p.operators = {{"Sim Telecom", "SimTel", "00101", 2, 1}, {"Other Net", "Other", "00102", 0, 1}};
  p.files[0x2FE2] = {BcdSwapped("89010010123456789012"), 0};      // ICCID
  p.files[0x6F07] = {ImsiFile(p.imsi), 0};                        // IMSI
  p.files[0x6FAD] = {{0x00, 0x00, 0x00, 0x02}, 0};                // administrative data, 2-digit MNC
  {
    std::vector<uint8_t> spn(17, 0xFF);                           // service provider name
    // One leading byte, then the 11 characters of the name in bytes 1 to 11; the rest of the 17
    // bytes stay 0xFF as padding.
    spn[0] = 0x01;
    const char* name = "Sim Telecom";
    for (size_t i = 0; name[i]; ++i) spn[1 + i] = static_cast<uint8_t>(name[i]);
    p.files[0x6F46] = {spn, 0};
  }
  p.files[0x6F38] = {{0xFF, 0x3F, 0xFF, 0xFF, 0x3F, 0xC0, 0x01, 0x00, 0x00, 0x00}, 0};  // service table
  p.files[0x6F13] = {{0x55}, 0};                                  // call forwarding flags (both off)
  p.files[0x6F11] = {{0x55}, 0};                                  // voice message waiting flags
  {
    std::vector<uint8_t> cfis(32, 0xFF);                          // forwarding indication, 2 x 16 bytes
    cfis[0] = 0x01;
    cfis[1] = 0x00;
    cfis[16] = 0x02;
    cfis[17] = 0x00;
    // The second value is the record size, here 16 for two records in 32 bytes. The files that
    // aren't made of records have 0.
    p.files[0x6FCB] = {cfis, 16};
  }
  p.files[0x6FC7] = {std::vector<uint8_t>(26, 0xFF), 26};         // mailbox dialling numbers
  p.files[0x6F17] = {std::vector<uint8_t>(48, 0xFF), 24};         // mailbox numbers, 2 lines
  p.files[0x6FB7] = {{0x11, 0xF2, 0xFF, 0x19, 0xF1, 0xFF}, 0};    // emergency codes 112, 911
  p.files[0x6F40] = {MsisdnRecord(p.ownNumber, p.ownType), 28};   // own number
  p.files[0x6F05] = {{0x01, 0xFF}, 0};                            // language preference
  // The map key and the first member of the entry are the same index, counted from 1, and have to
  // be kept equal.
  p.phonebook["EN"][1] = {1, "112", 129, ""};
  p.phonebook["EN"][2] = {2, "911", 129, ""};
  p.phonebook["ON"][1] = {1, p.ownNumber, p.ownType, ""};
}

// Rebuilds all volatile state from the persistent state, as after a power cut. Only the three
// clock fields survive, so the modem's time runs on through a reset.
void Impl::PowerOn() {
  long long clockBase = v.clockBase;
  TimePoint clockSet = v.clockSet;
  int zone = v.clockZone;
  v = Volatile{};
  v.clockBase = clockBase;
  v.clockSet = clockSet;
  v.clockZone = zone;
  // Each timer remembers the epoch in which it was set, and Loop runs it only if that is still the
  // current one, so nothing scheduled before a power cycle fires after it.
  ++epoch;
  timers.clear();
  inMode = InMode::Command;
  line.clear();
  // The order matters: used-up PUK tries outrank used-up PIN tries, and both outrank a plain PIN
  // request. With pukLeft and pinLeft both 0 the SIM is Blocked, not waiting for a PUK.
  if (!p.simPresent) {
    v.sim = SimState::Absent;
  } else if (p.pukLeft == 0) {
    v.sim = SimState::Blocked;
  } else if (p.pinLeft == 0) {
    v.sim = SimState::SimPuk;
  } else if (p.pinRequired) {
    v.sim = SimState::SimPin;
  } else {
    v.sim = SimState::Ready;
  }
  v.contexts[1] = Context{};
  v.contexts[1].apn = "internet";
  UpdateRegistration();
}

// The default applies only when nothing was stored under the name. A setting stored with empty
// arguments comes back empty.
std::string Impl::SettingOr(const std::string& name, const std::string& def) const {
  auto it = v.settings.find(name);
  return it == v.settings.end() ? def : it->second;
}

// ---------------------------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------------------------

void Impl::Wake() const {
  // The byte makes poll in Loop return, so that the loop works out its time-out again with the new
  // chunk or timer. The pipe is non-blocking, so this can't stall a caller that holds the mutex.
  if (wake[1] >= 0) {
    char c = 'w';
    ssize_t r = ::write(wake[1], &c, 1);
    (void)r;  // a full pipe already wakes the thread
  }
}

// Call with the mutex held. Loop only looks at the front chunk, so a delayed chunk also holds back
// everything queued behind it. An immediate chunk overtakes those waiting, even a delayed one, but
// not the bytes already moved to writing.
void Impl::Queue(std::string bytes, Millis delay, bool immediate) {
  if (bytes.empty()) return;
  Chunk c{std::move(bytes), Clock::now() + delay};
  if (immediate) {
    out.push_front(std::move(c));
  } else {
    out.push_back(std::move(c));
  }
  Wake();
}

// Each answer uses up at most one entry of delays, which replaces the standing answerDelay, and at
// most one entry of splits.
void Impl::QueueAnswer(std::string bytes) {
  Millis delay = answerDelay;
  if (!delays.empty()) {
    delay = delays.front();
    delays.pop_front();
  }
  // An answer of one byte can't be divided, so it leaves the split for the next answer.
  if (!splits.empty() && bytes.size() > 1) {
    SplitAt s = splits.front();
    splits.pop_front();
    // The largest size_t stands for the middle; any other position is cut down to the length.
    // "\r\nOK\r\n" has 6 bytes, so the middle is 3 and the parts are "\r\nO" and "K\r\n".
    size_t at = s.at == static_cast<size_t>(-1) ? bytes.size() / 2 : std::min(s.at, bytes.size());
    std::string rest = bytes.substr(at);
    bytes.resize(at);
    Queue(std::move(bytes), delay);
    // The pause is added to the first part's delay, as both due times count from now. If the cut
    // falls at either end, one part is empty and Queue drops it.
    Queue(std::move(rest), delay + s.pause);
    return;
  }
  Queue(std::move(bytes), delay);
}

std::string Impl::InfoLine(std::string_view text) const {
  if (v.verbose) return "\r\n" + std::string(text) + "\r\n";
  return std::string(text) + "\r\n";
}

// In quiet mode the result is an empty string, which Queue ignores, so callers needn't test for
// quiet themselves. In numeric mode code 0 gives "0\r", with no line feed.
std::string Impl::FinalText(int code) const {
  if (v.quiet) return "";
  if (!v.verbose) return std::to_string(code) + "\r";
  const char* word = "ERROR";
  switch (code) {
    case 0: word = "OK"; break;
    case 1: word = "CONNECT"; break;
    case 2: word = "RING"; break;
    case 3: word = "NO CARRIER"; break;
    case 4: word = "ERROR"; break;
    case 6: word = "NO DIALTONE"; break;
    case 7: word = "BUSY"; break;
    case 8: word = "NO ANSWER"; break;
    case 15: word = "CONNECT 9600"; break;
    default: word = "CONNECT"; break;
  }
  return "\r\n" + std::string(word) + "\r\n";
}

// With cmee 0 a CME error shrinks to the plain ERROR result; CMS errors keep their number whatever
// cmee says. When not verbose, the "+CME ERROR: n" text stays and only its framing changes to a
// closing carriage return.
std::string Impl::ErrorText(const Result& r) const {
  if (v.quiet) return "";
  std::string t;
  switch (r.kind) {
    case Result::Kind::Cme:
      if (v.cmee == 0) return FinalText(4);
      t = "+CME ERROR: " + std::to_string(r.code);
      break;
    case Result::Kind::Cms:
      t = "+CMS ERROR: " + std::to_string(r.code);
      break;
    default:
      return FinalText(4);
  }
  return v.verbose ? "\r\n" + t + "\r\n" : t + "\r";
}

// While handlers run, the text is held in deferred, and OnCommandLine sends it after the answer,
// so an unsolicited line can't land in the middle of a response.
void Impl::Urc(std::string_view text) {
  if (executing) {
    deferred += InfoLine(text);
  } else {
    Queue(InfoLine(text));
  }
}

void Impl::UrcCode(int code) {
  if (executing) {
    deferred += FinalText(code);
  } else {
    Queue(FinalText(code));
  }
}

// The function runs on the serving thread with the mutex held, so it must not call a public
// SimModem method, which would lock the same mutex again. The sequence number keeps timers with
// equal due times in the order they were set.
void Impl::After(Millis delay, std::function<void()> fn) {
  timers.push_back(Timer{Clock::now() + delay, ++timerSeq, epoch, std::move(fn)});
  Wake();
}

// A command line with its PINs and passwords replaced by "***" (for the transcript only; the command log
// keeps the exact text the tests compare). Masked: every quoted field of +CPIN and +CPIN2, the quoted fields
// behind the facility of +CPWD and +CLCK, the quoted password of +CAMM and +CPUC, and all of +CACM.
std::string MaskSecrets(std::string_view line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    // one command of the line: up to the next ';' outside quotes
    size_t j = i;
    bool q = false;
    while (j < line.size() && (q || line[j] != ';')) {
      if (line[j] == '"') q = !q;
      ++j;
    }
    std::string seg(line.substr(i, j - i));
    // Upper-casing keeps the length, so a position found in this copy is also valid in seg.
    std::string up = Upper(seg);
    auto has = [&](const char* name) { return up.find(name) != std::string::npos; };
    // Holds the index of the first quoted field to mask; npos means that the command is copied
    // unchanged.
    size_t keep = std::string::npos;  // quoted fields to leave alone
    if (has("+CPIN=") || has("+CPIN2=") || has("+CAMM=")) {
      keep = 0;
    } else if (has("+CPWD=") || has("+CLCK=")) {
      keep = 1;
    } else if (has("+CPUC=")) {
      keep = 2;
    }
    if (has("+CACM=")) {
      // Cuts right after the '=' (the name with its '=' is 6 characters) and adds the stars only
      // if something followed it.
      seg = seg.substr(0, up.find("+CACM=") + 6) + (seg.size() > up.find("+CACM=") + 6 ? "***" : "");
    } else if (keep != std::string::npos) {
      std::string m;
      // Counts quoted fields only, so an unquoted one doesn't shift the index. With keep at 1,
      // +CLCK="SC",1,"1234" becomes +CLCK="SC",1,"***".
      size_t field = 0;
      bool inq = false, masking = false;
      for (char c : seg) {
        if (c == '"') {
          m.push_back(c);
          if (!inq) {
            masking = field >= keep;
            if (masking) m += "***";
          } else {
            ++field;
          }
          inq = !inq;
          continue;
        }
        if (!(inq && masking)) m.push_back(c);
      }
      seg = m;
    }
    out += seg;
    // The separator isn't part of the segment, so it is put back here, but only where the line had
    // one.
    if (j < line.size()) out.push_back(';');
    i = j + 1;
  }
  return out;
}

// Call with the mutex held. Directions that begin with '>' are received lines and go through
// MaskSecrets; the others are written as they are. The time is in seconds since start, and the
// flush makes each entry readable at once.
void Impl::Transcript(const char* dir, std::string_view bytes) {
  if (!transcript) return;
  double t = std::chrono::duration<double>(Clock::now() - start).count();
  std::string text = dir[0] == '>' ? MaskSecrets(bytes) : std::string(bytes);
  std::fprintf(transcript, "%10.3f %s %s\n", t, dir, Escape(text).c_str());
  std::fflush(transcript);
}

// ---------------------------------------------------------------------------------------------------------
// Serving thread
// ---------------------------------------------------------------------------------------------------------

void Impl::Loop() {
  // The lock is held for the whole loop except during poll, so timers, handlers and harness code
  // run with exclusive access to the state.
  std::unique_lock<std::mutex> lk(m);
  bool ioError = false;
  while (!stop) {
    TimePoint now = Clock::now();
    // Due timers, earliest first (equal times in the order they were set).
    for (;;) {
      auto best = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->due <= now && (best == timers.end() || it->due < best->due ||
                               (it->due == best->due && it->seq < best->seq)))
          best = it;
      }
      if (best == timers.end()) break;
      // The timer is moved out and erased before it runs, because its function may add or clear
      // timers and so invalidate the iterator. For the same reason the search starts afresh after
      // each one.
      Timer t = std::move(*best);
      timers.erase(best);
      if (t.epoch == epoch) t.fn();
      // Taking the time again lets a timer with no delay, set by the function just run, fire in
      // this same pass.
      now = Clock::now();
    }
    // Output: take the next due chunk and write as much as the pty takes.
    bool wantOut = false;
    for (;;) {
      // A chunk that went out only in part stays in writing and is finished before the next is
      // taken, so chunks never mix. The transcript records a chunk once, when it is taken.
      if (writing.empty()) {
        if (out.empty() || out.front().due > now) break;
        writing = std::move(out.front().bytes);
        out.pop_front();
        Transcript("<", writing);
      }
      ssize_t w = ::write(master, writing.data(), writing.size());
      if (w > 0) {
        writing.erase(0, static_cast<size_t>(w));
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EIO) ioError = true;
      // The pty takes no more for now; the rest waits until poll reports room.
      wantOut = true;
      break;
    }
    // Wakes WaitDrained, whose condition is exactly this one.
    if (writing.empty() && out.empty()) cv.notify_all();
    // Time-out: the next timer or the next delayed chunk.
    TimePoint next = TimePoint::max();
    for (const Timer& t : timers) next = std::min(next, t.due);
    // With bytes left in writing, progress depends on the pty and not on a due time, so the front
    // chunk is left out.
    if (writing.empty() && !out.empty()) next = std::min(next, out.front().due);
    int timeout = -1;
    if (next != TimePoint::max()) {
      // The cast drops fractions, so one is added: with 0.4 ms to go the result is 1, not 0, which
      // would make the loop spin until the time came.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
      // The cap keeps the value within an int. A longer wait simply goes round the loop again.
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
    }
    if (ioError) timeout = timeout < 0 ? 50 : std::min(timeout, 50);  // no slave: look again soon
    pollfd fds[2];
    fds[0] = {wake[0], POLLIN, 0};
    // Room for output is asked for only when a write was left unfinished; otherwise a writable pty
    // would end each poll at once.
    fds[1] = {master, static_cast<short>((ioError ? 0 : POLLIN) | (wantOut && !ioError ? POLLOUT : 0)), 0};
    // Gives the public methods their chance to take the lock while the thread sleeps.
    lk.unlock();
    ::poll(fds, 2, timeout);
    lk.lock();
    if (fds[0].revents & POLLIN) {
      char buf[64];
      // Empties the pipe, so that several wake-ups count as one and the next poll can sleep again.
      while (::read(wake[0], buf, sizeof buf) > 0) {
      }
    }
    // Cleared here and set again by a failing read, so the error found in this round shapes the
    // time-out of the next.
    ioError = false;
    for (;;) {
      char buf[1024];
      ssize_t r = ::read(master, buf, sizeof buf);
      if (r > 0) {
        OnInput(buf, static_cast<size_t>(r));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EIO) ioError = true;
      break;
    }
  }
  // Set under the lock, so that Start and Running see a consistent value.
  running = false;
  cv.notify_all();
}

// ---------------------------------------------------------------------------------------------------------
// Input framing
// ---------------------------------------------------------------------------------------------------------

void Impl::OnInput(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char c = data[i];
    // The mode is looked up for each byte, since one byte can change how the rest of the same
    // buffer is read, for example a carriage return that leads to a PDU prompt.
    switch (inMode) {
      case InMode::Data:
        // Three plus signs in a row leave data mode, even if they arrive in separate reads,
        // because the count lives in v. Any other byte restarts it: "++a+" leaves the count at 1.
        if (c == '+') {
          if (++v.plusCount == 3) {
            v.plusCount = 0;
            Transcript("#", "escape from data mode");
            inMode = InMode::Command;
            v.data = Volatile::DataState::Escaped;
            Queue(FinalText(0));
          }
        } else {
          v.plusCount = 0;
        }
        break;
      case InMode::Pdu:
        if (v.echo && !silent) Queue(std::string(1, c));
        // Ctrl-Z (0x1A) submits the text and Esc (0x1B) cancels it; the second argument of OnPdu
        // tells which.
        if (c == 0x1A || c == 0x1B) {
          std::string text = std::move(line);
          line.clear();
          // Mode and line are reset before OnPdu is called, so whatever it does to them stays in
          // force.
          inMode = InMode::Command;
          OnPdu(text, c == 0x1A);
        } else if (c != '\r' && c != '\n' && line.size() < 4096) {
          line.push_back(c);
        }
        break;
      case InMode::Command: {
        // Registers S3 and S5 hold the line terminator and the backspace character, 13 and 8
        // unless set. They are read for each byte so that a change takes effect from the next one.
        int s3 = v.sregs.count(3) ? v.sregs.at(3) : 13;
        int s5 = v.sregs.count(5) ? v.sregs.at(5) : 8;
        // The echo is queued before the line is run, which puts it ahead of the answer.
        if (v.echo && !silent) Queue(std::string(1, c));
        // Tested before the line feed, so a terminator set to 10 still ends the line.
        if (static_cast<unsigned char>(c) == s3) {
          std::string text = std::move(line);
          line.clear();
          OnCommandLine(text);
        } else if (c == '\n') {
          // line feeds between commands are ignored
        } else if (static_cast<unsigned char>(c) == s5) {
          if (!line.empty()) line.pop_back();
        } else if (line.size() < 4096) {
          line.push_back(c);
        }
        break;
      }
    }
  }
}

// Finds where the command begins, so noise in front of it is skipped: "xxAT+CSQ" gives 2. Writing
// the bound as i + 1 avoids wrapping below zero on empty text.
static size_t FindAt(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if ((text[i] == 'A' || text[i] == 'a') && (text[i + 1] == 'T' || text[i + 1] == 't')) return i;
  }
  return std::string_view::npos;
}

// The test harness's hold on a received line: silence, dropped answers, queued and scripted answers, forced
// errors. Returns true when the line is taken care of (and must not run).
bool Impl::Harness(const std::string& text) {
  // The checks run in a fixed order and the first that applies takes the line. Silence comes first
  // and uses up none of the drops, queued answers, errors or scripts.
  if (silent) return true;
  if (dropCount > 0) {
    --dropCount;
    Transcript("#", "answer dropped");
    return true;
  }
  if (!nextAnswers.empty()) {
    std::string a = std::move(nextAnswers.front());
    nextAnswers.pop_front();
    QueueAnswer(std::move(a));
    return true;
  }
  for (auto it = fails.begin(); it != fails.end(); ++it) {
    // An empty pattern fits any line, whatever the match kind.
    if (!it->pattern.empty() && !MatchText(text, it->pattern, it->match)) continue;
    std::string t;
    switch (it->kind) {
      case ErrorKind::Error: t = v.verbose ? "\r\nERROR\r\n" : "4\r"; break;
      case ErrorKind::Cme: t = "+CME ERROR: " + std::to_string(it->code); break;
      case ErrorKind::Cms: t = "+CMS ERROR: " + std::to_string(it->code); break;
    }
    if (it->kind != ErrorKind::Error) t = v.verbose ? "\r\n" + t + "\r\n" : t + "\r";
    // A forced error works once. The iterator is invalid from here on, so the function has to
    // return without using it.
    fails.erase(it);
    QueueAnswer(std::move(t));
    return true;
  }
  for (auto it = scripts.begin(); it != scripts.end(); ++it) {
    if (!MatchText(text, it->pattern, it->match)) continue;
    // Copied, since the script may be erased before its bytes are queued.
    std::string a = it->bytes;
    // Put at the front so that the QueueAnswer call below picks up this delay and not one already
    // waiting there.
    if (it->delay.count() > 0) delays.push_front(it->delay);
    // A positive count goes down and removes the script at zero; a negative count is never
    // changed, so that script stays.
    if (it->times > 0 && --it->times == 0) scripts.erase(it);
    QueueAnswer(std::move(a));
    return true;
  }
  return false;
}

void Impl::OnCommandLine(const std::string& raw) {
  size_t at = FindAt(raw);
  if (at == std::string_view::npos) {
    if (!raw.empty()) Transcript("> (noise)", raw);
    return;
  }
  std::string text = raw.substr(at);
  Transcript(">", text);
  // Logged before the harness sees it, so tests can wait for commands that get silence, a dropped
  // answer or a scripted one.
  log.push_back(text);
  cv.notify_all();

  if (Harness(text)) return;

  std::vector<Cmd> cmds;
  // The whole line is parsed before anything runs, so a syntax error late in the line keeps the
  // earlier commands from taking effect. A bare "AT" yields no commands and ends in OK.
  if (!SplitLine(std::string_view(text).substr(2), &cmds)) {
    QueueAnswer(FinalText(4));
    return;
  }
  std::string answer;
  Result r = Result::Ok();
  // From here until the loop ends, Urc and UrcCode collect their text in deferred instead of
  // queueing it.
  executing = true;
  for (const Cmd& c : cmds) {
    r = Execute(c, answer);
    // The first result other than Ok ends the line. Output of the commands before it is kept, and
    // a single final result covers them all.
    if (r.kind != Result::Kind::Ok) break;
  }
  executing = false;
  switch (r.kind) {
    case Result::Kind::Ok:
      answer += FinalText(0);
      break;
    case Result::Kind::Error:
    case Result::Kind::Cme:
    case Result::Kind::Cms:
      answer += ErrorText(r);
      break;
    case Result::Kind::Code:
      answer += FinalText(r.code);
      break;
    case Result::Kind::Prompt:
      answer += v.verbose ? "\r\n> " : "> \r";
      // The bytes that follow are collected as PDU text until Ctrl-Z or Esc.
      inMode = InMode::Pdu;
      line.clear();
      break;
    // No final result is added here, though text the handlers already produced is still sent.
    case Result::Kind::Pending:
      break;
  }
  if (!answer.empty()) QueueAnswer(std::move(answer));
  // Queued behind the answer, so if the answer is delayed these lines wait too.
  if (!deferred.empty()) Queue(std::move(deferred));
  deferred.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Command-line splitting
// ---------------------------------------------------------------------------------------------------------

void Impl::ParseParams(Cmd* cmd) {
  // Commas inside quotes don't separate. The arguments 1,,"a,b" give three parameters: 1, one that
  // isn't present, and a,b.
  cmd->params.clear();
  const std::string& a = cmd->args;
  if (a.empty()) return;
  size_t i = 0;
  for (;;) {
    Arg arg;
    size_t j = i;
    bool q = false;
    while (j < a.size() && (q || a[j] != ',')) {
      if (a[j] == '"') q = !q;
      ++j;
    }
    std::string_view f(a.data() + i, j - i);
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
    if (!f.empty()) {
      arg.present = true;
      if (f.size() >= 2 && f.front() == '"' && f.back() == '"') {
        // The quotes are removed but remembered, so an empty quoted string is present with empty
        // text, unlike a field left out.
        arg.quoted = true;
        arg.text = std::string(f.substr(1, f.size() - 2));
      } else {
        arg.text = std::string(f);
      }
    }
    cmd->params.push_back(std::move(arg));
    // Tested after the push, so a trailing comma adds one last parameter that isn't present: "1,"
    // gives two.
    if (j >= a.size()) break;
    i = j + 1;
  }
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Takes the line without its "AT". Basic commands may follow each other directly, while a Set runs
// on to a ';' outside quotes: E0V1+CMEE=1;+CSQ gives E, V, +CMEE and +CSQ. On false, cmds may
// already hold the commands read before the error.
bool Impl::SplitLine(std::string_view b, std::vector<Cmd>* cmds) const {
  size_t i = 0;
  const size_t n = b.size();
  while (i < n) {
    char c = b[i];
    if (c == ';' || c == ' ') {
      ++i;
      continue;
    }
    Cmd cmd;
    if (c == '+' || c == '@' || c == '$' || c == '%' || c == '*' || c == '^') {
      size_t j = i + 1;
      while (j < n && (std::isalnum(static_cast<unsigned char>(b[j])) || b[j] == '_')) ++j;
      if (j == i + 1) return false;
      cmd.name = Upper(std::string(b.substr(i, j - i)));
      if (j < n && b[j] == '=') {
        if (j + 1 < n && b[j + 1] == '?') {
          cmd.kind = Cmd::Kind::Test;
          j += 2;
        } else {
          cmd.kind = Cmd::Kind::Set;
          size_t k = ++j;
          bool q = false;
          while (k < n && (q || b[k] != ';')) {
            if (b[k] == '"') q = !q;
            ++k;
          }
          // An unclosed quote makes the whole line invalid, as the end of the command can't be
          // told.
          if (q) return false;
          cmd.args = std::string(b.substr(j, k - j));
          j = k;
        }
      } else if (j < n && b[j] == '?') {
        cmd.kind = Cmd::Kind::Query;
        size_t k = ++j;
        while (k < n && b[k] != ';') ++k;
        cmd.args = std::string(b.substr(j, k - j));
        j = k;
      } else {
        cmd.kind = Cmd::Kind::Action;
      }
      ParseParams(&cmd);
      cmds->push_back(std::move(cmd));
      i = j;
      continue;
    }
    if (c == '&') {
      if (i + 1 >= n || !std::isalpha(static_cast<unsigned char>(b[i + 1]))) return false;
      size_t j = i + 2;
      while (j < n && IsDigit(b[j])) ++j;
      cmd.name = "&" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(b[i + 1]))));
      cmd.args = std::string(b.substr(i + 2, j - i - 2));
      cmds->push_back(std::move(cmd));
      i = j;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (u == 'D') {
      // The dial string runs to the end of the line or to its ';' (a voice call), which it includes.
      size_t k = b.find(';', i + 1);
      size_t end = k == std::string_view::npos ? n : k + 1;
      cmd.name = "D";
      cmd.args = std::string(b.substr(i + 1, end - i - 1));
      cmds->push_back(std::move(cmd));
      i = end;
      continue;
    }
    if (u == 'S') {
      size_t j = i + 1;
      while (j < n && IsDigit(b[j])) ++j;
      // The difference includes the letter S itself, so one to three digits are allowed.
      if (j == i + 1 || j - i > 4) return false;
      cmd.name = "S";
      cmd.reg = std::atoi(std::string(b.substr(i + 1, j - i - 1)).c_str());
      if (j < n && b[j] == '=') {
        size_t k = ++j;
        while (k < n && IsDigit(b[k])) ++k;
        cmd.kind = Cmd::Kind::Set;
        cmd.args = std::string(b.substr(j, k - j));
        j = k;
      } else if (j < n && b[j] == '?') {
        cmd.kind = Cmd::Kind::Query;
        ++j;
      } else {
        // A register without '=' or '?' is a syntax error.
        return false;
      }
      cmds->push_back(std::move(cmd));
      i = j;
      continue;
    }
    // A basic command is one letter and the digits after it, which may be none: E1 has the
    // argument "1", Z an empty one.
    size_t j = i + 1;
    while (j < n && IsDigit(b[j])) ++j;
    cmd.name = std::string(1, u);
    cmd.args = std::string(b.substr(i + 1, j - i - 1));
    cmds->push_back(std::move(cmd));
    i = j;
  }
  return true;
}

// Runs the handler first and records the arguments only after Ok or Prompt, so a refused command
// leaves the earlier setting in place. An unknown name is a plain error.
Result Impl::Execute(const Cmd& cmd, std::string& outText) {
  auto it = handlers.find(cmd.name);
  if (it == handlers.end()) return Result::Err();
  Result r = it->second(*this, cmd, outText);
  if (r.kind == Result::Kind::Ok || r.kind == Result::Kind::Prompt) {
    if (cmd.kind == Cmd::Kind::Set) {
      // All registers share the name "S", so the number is added to keep them apart: S3=13 is
      // stored as "S3" with "13".
      v.settings[cmd.name == "S" ? "S" + std::to_string(cmd.reg) : cmd.name] = cmd.args;
    } else if (cmd.kind == Cmd::Kind::Action && cmd.name.size() <= 2 && cmd.name != "D") {
      v.settings[cmd.name] = cmd.args;
    }
  }
  return r;
}

// ---------------------------------------------------------------------------------------------------------
// Public API
// ---------------------------------------------------------------------------------------------------------

SimModem::SimModem() : impl_(std::make_unique<Impl>()) {}

SimModem::~SimModem() {
  // Joins the thread before the descriptors and the transcript that it uses are closed.
  Stop();
  Impl& d = *impl_;
  if (d.master >= 0) ::close(d.master);
  if (d.slaveKeep >= 0) ::close(d.slaveKeep);
  if (d.wake[0] >= 0) ::close(d.wake[0]);
  if (d.wake[1] >= 0) ::close(d.wake[1]);
  if (d.transcript) std::fclose(d.transcript);
}

bool SimModem::Open(std::string* error) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  // An open pty is kept, so calling this again, as Start does, changes nothing.
  if (d.master >= 0) return true;
  auto fail = [&](const char* what) {
    // The message is built before the close calls, which could overwrite errno.
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (d.master >= 0) ::close(d.master);
    if (d.slaveKeep >= 0) ::close(d.slaveKeep);
    d.master = d.slaveKeep = -1;
    return false;
  };
  d.master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (d.master < 0) return fail("posix_openpt");
  if (::grantpt(d.master) != 0) return fail("grantpt");
  if (::unlockpt(d.master) != 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(d.master, name, sizeof name) != 0) return fail("ptsname_r");
  ::fcntl(d.master, F_SETFL, ::fcntl(d.master, F_GETFL) | O_NONBLOCK);
  ::fcntl(d.master, F_SETFD, FD_CLOEXEC);
  // The modem keeps the slave side open itself, so the master doesn't report a hang-up whenever no
  // client has it open.
  d.slaveKeep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (d.slaveKeep < 0) return fail("open slave");
  // Raw mode stops the terminal layer from echoing and from translating carriage returns and line
  // feeds, which would alter the modem's bytes.
  termios t{};
  if (::tcgetattr(d.slaveKeep, &t) != 0) return fail("tcgetattr");
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(d.slaveKeep, TCSANOW, &t) != 0) return fail("tcsetattr");
  // The pipe is made only once; a failed Open closes the pty descriptors but leaves the pipe for
  // the next try.
  if (d.wake[0] < 0 && ::pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe2");
  d.slavePath = name;
  return true;
}

std::string SimModem::SlavePath() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->slavePath;
}

bool SimModem::Start(std::string* error) {
  // Open takes the mutex itself, so it has to finish before the lock below.
  if (!Open(error)) return false;
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  if (d.running) return true;
  // Assigning to a std::thread that is still joinable would end the program, so a finished thread
  // is joined first.
  if (d.thread.joinable()) d.thread.join();
  d.stop = false;
  // Set here and not in Loop, so a second Start can't launch another thread before the first gets
  // going.
  d.running = true;
  d.thread = std::thread([&d] { d.Loop(); });
  return true;
}

void SimModem::Stop() {
  Impl& d = *impl_;
  {
    // The lock ends with this block, because Loop needs the mutex to leave poll and finish;
    // joining while holding it would deadlock.
    std::lock_guard<std::mutex> lk(d.m);
    d.stop = true;
    d.Wake();
  }
  if (d.thread.joinable()) d.thread.join();
}

bool SimModem::Running() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->running;
}

// Drops chunks that are still queued, but a chunk already in writing is completed. The command
// log, the scripts and the persistent state are kept.
void SimModem::Reset(bool announce) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.Transcript("#", "power cycle");
  d.out.clear();
  d.PowerOn();
  if (announce) d.Queue("AT-Command Interpreter ready\r\n");
  d.Wake();
}

void SimModem::ResetAll() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.Transcript("#", "reset to defaults");
  d.out.clear();
  d.log.clear();
  d.expectCursor = 0;
  d.nextAnswers.clear();
  d.scripts.clear();
  d.fails.clear();
  d.silent = false;
  d.dropCount = 0;
  d.answerDelay = Millis(0);
  d.delays.clear();
  d.splits.clear();
  d.DefaultPersistent();
  // The clock is set back before PowerOn, which would otherwise carry the old time and zone over.
  d.v.clockBase = DaysFromCivil(2024, 1, 1) * 86400;
  d.v.clockSet = Clock::now();
  d.v.clockZone = 0;
  d.PowerOn();
  d.Wake();
}

// Closes the current transcript first, so an empty path just turns it off. An existing file is
// overwritten, and after a failed open there is no transcript.
bool SimModem::SetTranscript(const std::string& path) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  if (d.transcript) std::fclose(d.transcript);
  d.transcript = nullptr;
  if (path.empty()) return true;
  d.transcript = std::fopen(path.c_str(), "w");
  return d.transcript != nullptr;
}

std::vector<std::string> SimModem::Commands() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->log;
}

size_t SimModem::CommandCount() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->log.size();
}

void SimModem::ClearLog() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->log.clear();
  // The cursor is an index into the log, so it has to go back with it; left as it was, Expect
  // would skip the next commands.
  impl_->expectCursor = 0;
}

// Searches the log from the given index, so a command that has already arrived is found without
// waiting. Passing the returned index plus one looks for the next match. The Expect cursor isn't
// touched.
std::optional<size_t> SimModem::AwaitCommand(std::string_view pattern, Millis timeout, size_t from,
                                             Match match) const {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lk(d.m);
  std::optional<size_t> found;
  auto search = [&] {
    for (size_t i = from; i < d.log.size(); ++i) {
      if (MatchText(d.log[i], pattern, match)) {
        found = i;
        return true;
      }
    }
    return false;
  };
  d.cv.wait_for(lk, timeout, search);
  return found;
}

std::optional<std::string> SimModem::Expect(std::string_view pattern, Millis timeout, Match match) {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lk(d.m);
  std::optional<std::string> found;
  auto search = [&] {
    for (size_t i = d.expectCursor; i < d.log.size(); ++i) {
      if (MatchText(d.log[i], pattern, match)) {
        found = d.log[i];
        // A match consumes the log up to and including itself: a match at index 1 moves the cursor
        // to 2, and entry 0 is no longer considered. On a time-out the cursor stays where it was.
        d.expectCursor = i + 1;
        return true;
      }
    }
    return false;
  };
  d.cv.wait_for(lk, timeout, search);
  return found;
}

// Chunks with a delay count as undrained until they have been written, so the time-out has to
// cover their delay.
bool SimModem::WaitDrained(Millis timeout) const {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lk(d.m);
  return d.cv.wait_for(lk, timeout, [&] { return d.out.empty() && d.writing.empty(); });
}

// Used for the next line whatever it says, with the bytes sent as given. The thread needn't be
// woken, since the answer waits for a command.
void SimModem::QueueAnswer(std::string bytes) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->nextAnswers.push_back(std::move(bytes));
}

void SimModem::ScriptAnswer(std::string pattern, std::string bytes, int times, Match match, Millis delay) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Zero uses means no script. Storing it would make it permanent, as Harness only counts down
  // positive values.
  if (times == 0) return;
  impl_->scripts.push_back({std::move(pattern), std::move(bytes), times, match, delay});
}

// Silence and the standing answer delay aren't scripts and stay as they are.
void SimModem::ClearScripts() {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.nextAnswers.clear();
  d.scripts.clear();
  d.fails.clear();
  d.dropCount = 0;
  d.delays.clear();
  d.splits.clear();
}

void SimModem::FailNext(ErrorKind kind, int code, std::string pattern, Match match) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->fails.push_back({kind, code, std::move(pattern), match});
}

// Also suppresses the echo, while received lines are still logged and unsolicited output still
// goes out.
void SimModem::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->silent = silent;
  impl_->Transcript("#", silent ? "silent" : "answering");
}

void SimModem::DropNext(int count) {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Calls add up, and a negative count is ignored so that it can't cancel earlier ones.
  impl_->dropCount += std::max(0, count);
}

void SimModem::SetAnswerDelay(Millis delay) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->answerDelay = delay;
}

// For the answers it covers, this delay replaces the one from SetAnswerDelay and isn't added to
// it.
void SimModem::DelayNext(Millis delay, int count) {
  std::lock_guard<std::mutex> lk(impl_->m);
  for (int i = 0; i < count; ++i) impl_->delays.push_back(delay);
}

void SimModem::SplitNext(Millis pause, size_t at) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->splits.push_back({pause, at});
}

void SimModem::SendGarbage(std::string bytes) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->Queue(std::move(bytes));
}

void SimModem::SendRaw(std::string bytes, bool immediate) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->Queue(std::move(bytes), Millis(0), immediate);
}

// The line is framed now, by the current verbose setting, and with immediate set it goes ahead of
// the chunks still waiting.
void SimModem::InjectUnsolicited(std::string line, bool immediate) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  d.Queue(d.InfoLine(line), Millis(0), immediate);
}

void SimModem::InjectUnsolicitedAfter(Millis delay, std::string line) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  // The line is framed only when the timer fires, so the verbose setting of that moment counts. A
  // power cycle before then discards it.
  d.After(delay, [&d, line] { d.Urc(line); });
}

bool SimModem::Echo() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->v.echo;
}

bool SimModem::Verbose() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->v.verbose;
}

int SimModem::Cmee() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->v.cmee;
}

int SimModem::Cfun() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->v.cfun;
}

std::string SimModem::Setting(const std::string& name) const {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Upper-cased because the splitter stores names that way. A command never set and one set with
  // empty arguments both give an empty string.
  return impl_->SettingOr(Upper(name), "");
}

}  // namespace simmodem
