// Scenario scripts: one step per line, played on the player's own thread against a modem. The format is
// described in docs/simmodem.md.
#include "tools/simmodem/simmodem.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace simmodem {

namespace {

// Returns a view into the caller's characters, so it lives only as long as they do. The carriage
// return is dropped at the end only, which lets files with CRLF line ends parse.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits off the first word.
std::string_view Word(std::string_view* s) {
  *s = Trim(*s);
  // Both the word and the remainder come out trimmed: "ring +441234 145" gives "ring" and leaves
  // "+441234 145". With nothing left the word is empty, which is how callers notice a missing
  // argument.
  size_t i = 0;
  while (i < s->size() && (*s)[i] != ' ' && (*s)[i] != '\t') ++i;
  std::string_view w = s->substr(0, i);
  *s = Trim(s->substr(i));
  return w;
}

// Accepts the whole string or nothing, so "12a" fails. At most nine characters, sign included,
// keep the value at or below 999999999, which fits an int. On failure *out is untouched, so a
// caller's default survives.
bool Number(std::string_view s, int* out) {
  if (s.empty() || s.size() > 9) return false;
  bool neg = s.front() == '-';
  if (neg) s.remove_prefix(1);
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = neg ? -v : v;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes: \r \n \t \\ \" \z (Ctrl-Z) \e (ESC) \xHH.
bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out->push_back(s[i]);
      continue;
    }
    // A lone backslash at the end has nothing to escape and is an error.
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case 'r': out->push_back('\r'); break;
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case 'z': out->push_back('\x1A'); break;
      case 'e': out->push_back('\x1B'); break;
      // Step arguments are trimmed before they get here, so a leading or trailing space in a text
      // has to be written this way.
      case 's': out->push_back(' '); break;
      case 'x': {
        // Exactly two digits are needed. For \x41 the index is on the x; 4 and 1 combine to 0x41,
        // "A", and the index moves past both digits, with the loop stepping on from there.
        if (i + 2 >= s.size()) return false;
        int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Turns one line into a step without running it. A blank line or a comment succeeds with *empty
// set and the step left alone. The step must be freshly made, since only the fields its kind uses
// are written and "time" appends to numbers. Apply() later relies on the counts and ranges checked
// here.
bool ParseLine(std::string_view raw, int lineNo, ScriptStep* step, bool* empty, std::string* error) {
  using K = ScriptStep::Kind;
  *empty = false;
  std::string_view s = Trim(raw);
  if (s.empty() || s.front() == '#') {
    *empty = true;
    return true;
  }
  // Sets the message, if the caller wants one, and returns false so that a failing branch can
  // return it directly.
  auto bad = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  step->line = lineNo;
  std::string_view rest = s;
  std::string word(Word(&rest));
  int n = 0;
  auto needNumber = [&](std::string_view w, int* out) { return Number(w, out); };
  if (word == "wait" || word == "at" || word == "delay") {
    if (!needNumber(Word(&rest), &n) || n < 0) return bad(word + " needs milliseconds");
    step->kind = word == "wait" ? K::Wait : word == "at" ? K::At : K::Delay;
    step->ms = Millis(n);
  } else if (word == "await") {
    // await PATTERN [timeout-ms]; the pattern may hold spaces when quoted
    step->kind = K::Await;
    // Ten seconds unless the line gives its own time-out.
    step->ms = Millis(10000);
    std::string_view pat = rest;
    if (!pat.empty() && pat.front() == '"') {
      // The next quote ends the pattern, before escapes are decoded, so a quote inside is written
      // \x22. For await "AT D" 500 the closing quote is at 5, the pattern is the four characters
      // from 1, and 500 becomes the time-out.
      size_t close = pat.find('"', 1);
      if (close == std::string_view::npos) return bad("unterminated pattern");
      std::string_view after = Trim(pat.substr(close + 1));
      if (!after.empty()) {
        if (!Number(after, &n)) return bad("bad time-out");
        step->ms = Millis(n);
      }
      pat = pat.substr(1, close - 1);
    } else {
      std::string_view p = Word(&rest);
      if (!rest.empty()) {
        if (!Number(rest, &n)) return bad("bad time-out");
        step->ms = Millis(n);
      }
      pat = p;
    }
    if (!Unescape(pat, &step->text) || step->text.empty()) return bad("bad pattern");
  } else if (word == "send" || word == "urc") {
    step->kind = word == "send" ? K::Send : K::Urc;
    if (!Unescape(rest, &step->text)) return bad("bad escape");
  } else if (word == "answer" || word == "answer*" || word == "fail") {
    // The first "=>" divides the line, again before escapes are decoded, so a pattern holding
    // those characters must escape one of them.
    size_t arrow = rest.find("=>");
    if (arrow == std::string_view::npos) return bad("expected PATTERN => ...");
    std::string_view pat = Trim(rest.substr(0, arrow));
    std::string_view what = Trim(rest.substr(arrow + 2));
    // A star becomes the empty pattern. The fail step accepts that, while answer refuses it below.
    if (pat == "*") pat = "";
    if (!Unescape(pat, &step->text)) return bad("bad pattern");
    if (word == "fail") {
      step->kind = K::Fail;
      std::string_view kind = Word(&what);
      // A plain error stores no number, and Apply() passes 0 for it; the other two kinds must
      // carry a code.
      if (kind == "error") {
        step->error = ErrorKind::Error;
      } else if (kind == "cme" || kind == "cms") {
        step->error = kind == "cme" ? ErrorKind::Cme : ErrorKind::Cms;
        if (!Number(Word(&what), &n)) return bad("error code expected");
        step->numbers = {n};
      } else {
        return bad("fail needs error, cme N or cms N");
      }
    } else {
      if (step->text.empty()) return bad("answer needs a pattern");
      step->kind = K::Answer;
      step->times = word == "answer*" ? -1 : 1;
      if (!Unescape(what, &step->text2)) return bad("bad escape");
    }
  } else if (word == "silent") {
    step->kind = K::Silent;
    std::string_view w = Word(&rest);
    if (w != "on" && w != "off") return bad("silent on|off");
    step->numbers = {w == "on" ? 1 : 0};
  } else if (word == "drop") {
    step->kind = K::Drop;
    if (!Number(Word(&rest), &n) || n < 1) return bad("drop needs a count");
    step->numbers = {n};
  } else if (word == "split") {
    step->kind = K::Split;
    if (!Number(Word(&rest), &n) || n < 0) return bad("split needs a pause");
    step->ms = Millis(n);
    // Stays -1 when the line gives no position; a typed position may not be negative, so the two
    // cannot be confused.
    int at = -1;
    if (!rest.empty() && (!Number(rest, &at) || at < 0)) return bad("bad split position");
    step->numbers = {at};
  } else if (word == "ring") {
    step->kind = K::Ring;
    step->text = std::string(Word(&rest));
    // These are the address types of the AT command set: 145 for an international number, 129
    // otherwise. "ring +441234" therefore stores 145, and a further number on the line replaces
    // the derived type.
    int type = !step->text.empty() && step->text[0] == '+' ? 145 : 129;
    if (!rest.empty() && !Number(Word(&rest), &type)) return bad("bad type");
    step->numbers = {type};
    if (step->text.empty()) return bad("ring needs a number");
  } else if (word == "hangup" || word == "accept") {
    step->kind = word == "hangup" ? K::Hangup : K::Accept;
    std::string_view w = Word(&rest);
    // Zero stands for all calls. A typed id must be at least 1, so it cannot mean that by
    // accident.
    if (w == "all") {
      n = 0;
    } else if (!Number(w, &n) || n < 1) {
      return bad(word + " needs a call id");
    }
    step->numbers = {n};
  } else if (word == "sms" || word == "status-report" || word == "broadcast") {
    step->kind = word == "sms" ? K::Sms : word == "broadcast" ? K::Broadcast : K::StatusReport;
    step->text = std::string(Word(&rest));
    if (step->text.empty()) return bad(word + " needs a PDU");
  } else if (word == "sms-text") {
    step->kind = K::Sms;
    step->text = std::string(Word(&rest));
    if (step->text.empty() || !Unescape(rest, &step->text2)) return bad("sms-text NUMBER TEXT");
    // This step shares its kind with "sms", and Apply() tells them apart by whether text2 is
    // empty. An empty message becomes one space, or the phone number would be delivered as a PDU.
    if (step->text2.empty()) step->text2 = " ";
  } else if (word == "cb-text") {
    step->kind = K::Broadcast;
    if (!Number(Word(&rest), &n) || !Unescape(rest, &step->text2)) return bad("cb-text ID TEXT");
    step->numbers = {n};
    // The same rule as for sms-text: text2 must not be empty, or Apply() would take this for a
    // ready-made page.
    if (step->text2.empty()) step->text2 = " ";
  } else if (word == "signal") {
    step->kind = K::Signal;
    // In the AT command set 99 means that the bit error rate is not known.
    int rssi = 0, ber = 99;
    if (!Number(Word(&rest), &rssi) || (!rest.empty() && !Number(Word(&rest), &ber))) return bad("signal RSSI [BER]");
    step->numbers = {rssi, ber};
  } else if (word == "creg") {
    step->kind = K::Creg;
    if (!Number(Word(&rest), &n)) return bad("creg STATUS");
    step->numbers = {n};
  } else if (word == "sim") {
    step->kind = K::Sim;
    std::string_view w = Word(&rest);
    // The numbers 0 to 5 are private to this file and must agree with the inner switch in Apply(),
    // where 5 is the default case.
    if (w == "ready") {
      n = 0;
    } else if (w == "pin") {
      n = 1;
    } else if (w == "puk") {
      n = 2;
    } else if (w == "absent") {
      n = 3;
    } else if (w == "busy") {
      n = 4;
    } else if (w == "idle") {
      n = 5;
    } else {
      return bad("sim ready|pin|puk|absent|busy|idle");
    }
    step->numbers = {n};
  } else if (word == "time") {
    step->kind = K::Time;
    // Seven values are required. The daylight value is stored even when left out, as 0, so numbers
    // has eight entries and Apply() can read index 7.
    for (int i = 0; i < 7; ++i) {
      if (!Number(Word(&rest), &n)) return bad("time YEAR MONTH DAY HOUR MINUTE SECOND ZONE [DST]");
      step->numbers.push_back(n);
    }
    int dst = 0;
    if (!rest.empty() && !Number(Word(&rest), &dst)) return bad("bad daylight value");
    step->numbers.push_back(dst);
  } else if (word == "reset") {
    step->kind = K::Reset;
    step->numbers = {Word(&rest) == "announce" ? 1 : 0};
  } else if (word == "end") {
    step->kind = K::End;
  } else {
    return bad("unknown step \"" + word + "\"");
  }
  return true;
}

// Runs an untimed step.
void Apply(SimModem& m, const ScriptStep& s) {
  using K = ScriptStep::Kind;
  // The entries of numbers are read mostly without a size check, so a step has to come from
  // ParseLine() or be built to the same shape. The timed kinds and End do nothing here;
  // ScriptPlayer::Impl::Run() handles them itself.
  switch (s.kind) {
    case K::Send: m.SendRaw(s.text); break;
    case K::Urc: m.InjectUnsolicited(s.text); break;
    case K::Answer: m.ScriptAnswer(s.text, s.text2, s.times, s.match); break;
    case K::Fail: m.FailNext(s.error, s.numbers.empty() ? 0 : s.numbers[0], s.text, s.match); break;
    case K::Silent: m.SetSilent(s.numbers[0] != 0); break;
    case K::Delay: m.SetAnswerDelay(s.ms); break;
    case K::Drop: m.DropNext(s.numbers[0]); break;
    case K::Split:
      // A missing position, -1, is passed on as the largest size_t.
      m.SplitNext(s.ms, s.numbers[0] < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(s.numbers[0]));
      break;
    case K::Ring: m.IncomingCall(s.text, s.numbers[0]); break;
    case K::Hangup:
      if (s.numbers[0] == 0) {
        for (const Call& c : m.Calls()) m.RemoteHangup(c.id);
      } else {
        m.RemoteHangup(s.numbers[0]);
      }
      break;
    case K::Accept:
      if (s.numbers[0] == 0) {
        for (const Call& c : m.Calls()) m.RemoteAnswer(c.id);
      } else {
        m.RemoteAnswer(s.numbers[0]);
      }
      break;
    case K::Sms:
      // A non-empty text2 means that a PDU has to be built from number and text; otherwise text
      // already is the PDU.
      m.DeliverSms(s.text2.empty() ? s.text : SimModem::MakeDeliverPdu(s.text, s.text2));
      break;
    case K::StatusReport: m.DeliverStatusReport(s.text); break;
    case K::Broadcast:
      // numbers[0] is read only in the text form, because the PDU form stores no numbers.
      m.DeliverBroadcast(s.text2.empty() ? s.text : SimModem::MakeBroadcastPage(s.numbers[0], 0x0010, s.text2),
                         false);
      break;
    case K::Signal: m.SetSignal(s.numbers[0], s.numbers[1]); break;
    case K::Creg: m.SetRegistration(s.numbers[0]); break;
    case K::Sim:
      switch (s.numbers[0]) {
        case 0: m.SetSimState(SimState::Ready); break;
        case 1: m.SetSimState(SimState::SimPin); break;
        case 2: m.SetSimState(SimState::SimPuk); break;
        case 3: m.SetSimPresent(false); break;
        case 4: m.SetSimBusy(true); break;
        default: m.SetSimBusy(false); break;
      }
      break;
    case K::Time:
      m.SendNetworkTime(s.numbers[0], s.numbers[1], s.numbers[2], s.numbers[3], s.numbers[4], s.numbers[5],
                        s.numbers[6], s.numbers[7]);
      break;
    case K::Reset: m.Reset(s.numbers[0] != 0); break;
    case K::Wait:
    case K::At:
    case K::Await:
    case K::End:
      break;
  }
}

}  // namespace

// Stops at the first bad line, with the steps before it left in *out. Comments and blank lines
// count towards the line number, so messages match what an editor shows.
bool Script::Parse(std::string_view text, Script* out, std::string* error) {
  out->steps.clear();
  int lineNo = 0;
  size_t pos = 0;
  // The bound includes the end of the text, so empty input or a final newline yields one more
  // empty line, which is skipped. For "a\nb" the first pass takes "a" and moves pos to 2; the
  // second finds no newline, takes "b" and leaves.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    ++lineNo;
    ScriptStep step;
    bool empty = false;
    if (!ParseLine(line, lineNo, &step, &empty, error)) return false;
    if (!empty) out->steps.push_back(std::move(step));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return true;
}

bool Script::Load(const std::string& path, Script* out, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  // An empty file puts the stringstream in a failed state, but str() still returns an empty text,
  // which parses to a script without steps.
  std::string text = ss.str();
  if (!Parse(text, out, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool RunScriptLine(SimModem& modem, std::string_view line, std::string* error) {
  ScriptStep step;
  bool empty = false;
  if (!ParseLine(line, 1, &step, &empty, error)) return false;
  if (!empty) Apply(modem, step);
  return true;
}

// The mutex guards the flags and the error text, which the player's thread and its owner share.
// The thread object itself is touched only by Start() and Stop(), outside the lock.
struct ScriptPlayer::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  bool stop = false;
  bool finished = false;
  bool endRequested = false;
  std::string error;

  // Sleeps until the deadline or a stop; false on stop.
  bool SleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(m);
    // The condition is tested under the lock before sleeping, so a stop set earlier is not missed
    // and a spurious wake-up does not cut the pause short. A deadline already past returns at
    // once.
    cv.wait_until(lk, deadline, [this] { return stop; });
    return !stop;
  }
  bool Stopped() {
    std::lock_guard<std::mutex> lk(m);
    return stop;
  }

  void Run(SimModem& modem, const Script& script) {
    using K = ScriptStep::Kind;
    // The "at" steps count from here and "wait" steps from the moment they are reached. After
    // "wait 200", a step "at 500" resumes 500 ms after the start, not 700.
    auto t0 = std::chrono::steady_clock::now();
    // Index of the first command an await may match, so commands received before the script began
    // do not count.
    size_t from = modem.CommandCount();
    std::string failure;
    bool ended = false;
    for (const ScriptStep& s : script.steps) {
      if (Stopped()) break;
      if (s.kind == K::Wait) {
        if (!SleepUntil(std::chrono::steady_clock::now() + s.ms)) break;
      } else if (s.kind == K::At) {
        if (!SleepUntil(t0 + s.ms)) break;
      } else if (s.kind == K::Await) {
        // Waits in slices so that Stop() is noticed.
        auto deadline = std::chrono::steady_clock::now() + s.ms;
        std::optional<size_t> found;
        while (!found && !Stopped()) {
          auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
          if (left.count() <= 0) break;
          // Each call is limited to 100 ms or the time left, whichever is less, so a stop is
          // noticed soon even under a long time-out.
          found = modem.AwaitCommand(s.text, std::min(left, Millis(100)), from, s.match);
        }
        if (!found) {
          // Running out of time is a failure, whereas being stopped is not and leaves the error
          // empty.
          if (!Stopped()) failure = "line " + std::to_string(s.line) + ": no command \"" + s.text + "\" in time";
          break;
        }
        // The next await looks after the matched command, so two equal awaits need two commands.
        // Other steps do not move this index, so a command that arrives while they run can still
        // be matched.
        from = *found + 1;
      } else if (s.kind == K::End) {
        ended = true;
        break;
      } else {
        Apply(modem, s);
      }
    }
    // The results are published together under the lock: once Finished() is true, Error() and
    // EndRequested() are final. This point is also reached after a stop or a failure, so finished
    // does not mean that each step ran.
    std::lock_guard<std::mutex> lk(m);
    finished = true;
    endRequested = ended;
    error = failure;
    cv.notify_all();
  }
};

ScriptPlayer::ScriptPlayer() : impl_(std::make_unique<Impl>()) {}

ScriptPlayer::~ScriptPlayer() { Stop(); }

void ScriptPlayer::Start(SimModem& modem, Script script) {
  // Joins any earlier run first. Assigning to a std::thread that is still joinable would terminate
  // the program, and the old thread would share the flags reset below.
  Stop();
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    // Stop() has just set this flag, so without the reset the new thread would leave before its
    // first step.
    impl_->stop = false;
    impl_->finished = false;
    impl_->endRequested = false;
    impl_->error.clear();
  }
  Impl* d = impl_.get();
  // The thread owns its copy of the script, but holds the modem by reference and Impl by plain
  // pointer. The modem must therefore outlive the run; Impl does, because the destructor stops the
  // thread first.
  impl_->thread = std::thread([d, &modem, script = std::move(script)] { d->Run(modem, script); });
}

// May be called again, or before any Start(), since only a joinable thread is joined. It returns
// once the current step is over, because only the waits are cut short.
void ScriptPlayer::Stop() {
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    impl_->stop = true;
    impl_->cv.notify_all();
  }
  // Joined after the lock is released: the thread needs the same mutex to publish its results, and
  // holding it here would deadlock.
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Returns true once a run is over for whatever reason, including a stop, and false when the time
// passes first. If nothing was started it waits the full time.
bool ScriptPlayer::Wait(Millis timeout) {
  std::unique_lock<std::mutex> lk(impl_->m);
  return impl_->cv.wait_for(lk, timeout, [this] { return impl_->finished; });
}

bool ScriptPlayer::Finished() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->finished;
}

// Stays false while the script is running; it is set together with finished.
bool ScriptPlayer::EndRequested() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->endRequested;
}

// Returns a copy made under the lock, so the caller's text is unaffected by a later Start()
// clearing it.
std::string ScriptPlayer::Error() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->error;
}

}  // namespace simmodem
