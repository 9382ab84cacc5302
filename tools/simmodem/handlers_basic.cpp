// V.250 basic commands, result-code settings, identification, the clock and the plain setting commands of
// the modem and handset makers (stored and read back, no further effect).
#include "tools/simmodem/simmodem_impl.h"

#include <cstdlib>

namespace simmodem {

namespace {

// Fills the modem's command table with handlers and keeps its clock. A handler gets the modem
// state, the parsed command and the answer text, and many of them branch on the command kind: set,
// query, test or plain action. Values live in one of two places: a field of d.v, or the text that
// Execute keeps and SettingOr reads back with a default. The clock does not tick; it is a base
// count of seconds plus the time since it was set. The public clock methods take the mutex before
// they touch this state.
std::optional<int> Num(const std::string& s, int def) {
  if (s.empty()) return def;
  int v = 0;
  for (char c : s) {
    // v is checked before it grows, so it can reach at most 1000009 and int does not overflow; a
    // longer number gives nullopt.
    if (c < '0' || c > '9' || v > 100000) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A basic command with a 0/1 (or small range) argument stored into a field.
Handler Flag(bool Volatile::*field, int max = 1) {
  // A pointer to member is captured, not an address, so the handler works on whichever Impl it is
  // called with.
  return [field, max](Impl& d, const Cmd& c, std::string&) {
    // No argument counts as 0: a bare E switches echo off.
    auto n = Num(c.args, 0);
    if (!n || *n > max) return Result::Err();
    d.v.*field = *n != 0;
    return Result::Ok();
  };
}

// A plain setting: Set stores the text, Query answers "NAME: value", Test answers the ranges.
struct Plain {
  const char* name;
  const char* def;      // value before any Set; nullptr: the command has no query form
  // Shown as is and not used for checking: Set accepts a value outside the listed ranges.
  const char* test;     // text of the test answer, nullptr: OK only
  bool action;          // also accepted without arguments
};

// Rows without a default are the ones that run without arguments. +CTZU is read elsewhere too:
// SendNetworkTime moves the clock while its text is 1.
const Plain kPlain[] = {
    // initialisation of the modem maker and the handset maker
    {"+GTKC", "0", "+GTKC: (0-2)", false},
    {"+CR", "0", "+CR: (0,1)", false},
    {"+FCLASS", "0", "(0,1,2.0,8)", false},
    {"+CMUT", "0", "+CMUT: (0,1)", false},
    {"+CPPP", "1", "+CPPP: (1-4)", false},
    {"+ENCSQ", "0", "+ENCSQ: (0,1)", false},
    {"@VYKSAP", "0", nullptr, false},
    {"+ECALLMODE", "0", nullptr, false},
    {"+VYK_ERROR", "0", nullptr, false},
    {"@SVN", "1", nullptr, false},
    {"+VYKMASKW1", "0,0", nullptr, false},
    {"+VYK_PPLMN", "", nullptr, false},
    {"+CGEQREQ", "", "+CGEQREQ: \"IP\",(0-4),(0-5760),(0-14000),(0-5760),(0-14000),(0-2),(0-1520),(\"0E0\"),(\"0E0\"),(0-3),(0-4000),(0-3)", false},
    {"+VYKNV", "1,12,8,6", nullptr, false},
    {"+CSSN", "0,0", "+CSSN: (0,1),(0,1)", false},
    {"+HSDPA", "2", "+HSDPA: (0-2)", false},
    {"@BRIC", "0", nullptr, false},
    {"+VYKCNIV", "0", nullptr, false},
    {"@DEBUG", "0", nullptr, false},
    {"@VYKDORMANCYSET", "3", nullptr, false},
    {"@VYKPDPFD", "0", nullptr, false},
    {"+VYKAGPS", "5", nullptr, false},
    {"@AGPSADDRESS", "", nullptr, false},
    {"@AGPSTLSHOSTNAME", "", nullptr, false},
    {"+VYKENS", "0", nullptr, false},
    {"@AGPSFEATURE", "0", nullptr, false},
    {"+OPTUS", nullptr, nullptr, true},
    {"+CUS_SBM", "0", nullptr, false},
    {"+CUS_EM", "0", nullptr, false},
    {"+CGAATT", "2,1,0", "+CGAATT: (0-2),(0-2),(0-2)", false},
    {"+BANDSET", "0", "+BANDSET: (0-7)", false},
    {"+BANDSEL", "0,0", nullptr, false},
    {"+CTZR", "0", "+CTZR: (0,1)", false},
    {"+CTZU", "0", "+CTZU: (0,1)", false},
    {"+CGEREP", "0,0", "+CGEREP: (0-2),(0,1)", false},
    {"+CSDH", "0", "+CSDH: (0,1)", false},
    {"+CMMS", "0", "+CMMS: (0-2)", false},
    {"+CVHU", "0", "+CVHU: (0-2)", false},
    // circuit data and fax parameters
    {"+CBST", "7,0,1", "+CBST: (0-7,12,14,65,66,68,70,71,75,134),(0,1),(0-3)", false},
    {"+CRLP", "61,61,48,6", "+CRLP: (0-61),(0-61),(39-255),(1-255)", false},
    {"+DS", "0,0,2048,6", "+DS: (0-3),(0,1),(512-4096),(6-250)", false},
    {"+ES", "6,,8", "+ES: (0-7),,(0-8)", false},
    {"+ESA", "0,,,,0,0,255", "+ESA: (0-2),,,,(0,1),(0,1),(0-255)", false},
    {"+CHST", "0,0", "+CHST: (0-4),(0-4)", false},
    {"+CHSN", "0,0,0,0", "+CHSN: (0,1,4,8,9,12),(0-4),(0-4),(1,4)", false},
    {"+CHSU", "0", "+CHSU: (0,1)", false},
    {"+CHSD", nullptr, nullptr, true},
    {"+CHSC", nullptr, nullptr, true},
    {"+FBO", "0", nullptr, false},
    {"+FCR", "1", nullptr, false},
    {"+FLI", "", nullptr, false},
    // audio and device settings
    {"+CLVL", "3", "+CLVL: (0-5)", false},
    {"+TTYMODE", "0", "+TTYMODE: (0-3)", false},
    {"+MEMFULL", "0", nullptr, false},
    {"+MTCFW", "0", nullptr, false},
    {"@UARTSWITCH", "0", nullptr, false},
    {"+CHZ", "0", "+CHZ: (0,1)", false},
    {"@VOLSET", "0", nullptr, false},
    {"@AUDIOSET", "0,0,0,0", nullptr, false},
    {"+VTD", "0", "+VTD: (0-255)", false},
    {"+QBANDCAP", "0", "+QBANDCAP: (0-255)", false},
    {"+CSAS", nullptr, nullptr, true},
    {"+CRES", nullptr, nullptr, true},
    {"+GTKD", "0", nullptr, false},
    {"+FWDB", "0", nullptr, false},
    {"+VYKPDPIDLE", nullptr, nullptr, true},
    {"@AC", nullptr, nullptr, true},
    {"@SIMON", nullptr, nullptr, true},
    {"@SIMOFF", nullptr, nullptr, true},
    {"@RSIM", nullptr, nullptr, true},
};

Handler PlainHandler(const Plain& e) {
  // The row is copied into the lambda; its pointers refer to string literals, which live as long
  // as the program.
  return [e](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set:
        return Result::Ok();  // Execute stores the text
      case Cmd::Kind::Query:
        if (!e.def) return Result::Err();
        out += d.InfoLine(c.name + ": " + d.SettingOr(c.name, e.def));
        return Result::Ok();
      case Cmd::Kind::Test:
        if (e.test) out += d.InfoLine(e.test);
        return Result::Ok();
      case Cmd::Kind::Action:
        return e.action ? Result::Ok() : Result::Err();
    }
    return Result::Err();
  };
}

std::string Two(int n) {
  // Twelve bytes hold the longest int, -2147483648, with its NUL. Two digits are a minimum: 7
  // gives 07, but 123 stays 123, which is why callers reduce the year modulo 100.
  char buf[12];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// "yy/MM/dd,hh:mm:ss" followed by an optional zone "±zz" (quarter hours).
bool ParseClock(const std::string& s, long long* secs, int* zone) {
  int y, mo, dd, h, mi, se;
  char sign = '+';
  int z = 0;
  int consumed = 0;
  // %n stores how many characters were read and does not count towards the six results. For
  // 24/05/17,10:20:30+08 it is 17, which leaves +08 as the zone.
  if (std::sscanf(s.c_str(), "%2d/%2d/%2d,%2d:%2d:%2d%n", &y, &mo, &dd, &h, &mi, &se, &consumed) != 6) return false;
  std::string rest = s.substr(static_cast<size_t>(consumed));
  if (!rest.empty()) {
    sign = rest[0];
    if ((sign != '+' && sign != '-') || rest.size() < 2) return false;
    char* end = nullptr;
    z = static_cast<int>(std::strtol(rest.c_str() + 1, &end, 10));
    if (*end != '\0' || z > 96) return false;
    if (sign == '-') z = -z;
  }
  // The checks come before the outputs are written, so a refused text leaves secs and zone as they
  // were.
  if (mo < 1 || mo > 12 || dd < 1 || dd > 31 || h > 23 || mi > 59 || se > 59) return false;
  *secs = DaysFromCivil(2000 + y, mo, dd) * 86400 + h * 3600 + mi * 60 + se;
  *zone = z;
  return true;
}

// A numeric setting: Set checks 0..max (else `bad`) and hands the number to store(d, n), Query answers
// "NAME: " + value(d), Test answers `test` (nullptr: OK only), the action form is an error.
template <class Store, class Value>
Handler RangeSetting(const char* name, long max, const char* test, Result bad, Store store, Value value) {
  // name and test are captured as bare pointers, so callers must pass text that outlives the
  // handler, such as a literal.
  return [name, max, test, bad, store, value](Impl& d, const Cmd& c, std::string& out) {
    switch (c.kind) {
      case Cmd::Kind::Set: {
        auto n = c.Int(0, 0);
        if (!n || *n > max) return bad;
        store(d, *n);
        return Result::Ok();
      }
      case Cmd::Kind::Query:
        out += d.InfoLine(std::string(name) + ": " + value(d));
        return Result::Ok();
      case Cmd::Kind::Test:
        if (test) out += d.InfoLine(test);
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
}

template <class T>
Handler FieldSettingOf(T Volatile::*field, const char* name, long max, const char* test) {
  // T comes from the field pointer and lets int and bool fields share this code: 1 is stored as
  // true, and the cast back to int prints it as 1. The query reads the field itself, so a change
  // made elsewhere shows up.
  return RangeSetting(
      name, max, test, Result::Err(), [field](Impl& d, long n) { d.v.*field = static_cast<T>(n); },
      [field](const Impl& d) { return std::to_string(static_cast<int>(d.v.*field)); });
}

}  // namespace

// There is no field to fill, so code that needs the value must ask SettingOr for the text and pass
// the same default, as SendNetworkTime does.
Handler NumberSetting(const char* name, long max, const char* def, const char* test, Result bad) {
  // Execute keeps the text of a successful Set.
  return RangeSetting(
      name, max, test, bad, [](Impl&, long) {}, [name, def](const Impl& d) { return d.SettingOr(name, def); });
}

Handler FieldSetting(int Volatile::*field, const char* name, long max, const char* test) {
  return FieldSettingOf(field, name, max, test);
}

Handler FieldSetting(bool Volatile::*field, const char* name, const char* test) {
  return FieldSettingOf(field, name, 1, test);
}

long long Impl::ClockNow() const {
  // Whole seconds only: the fraction is cut when the time is read, and clockSet is left alone, so
  // no error adds up.
  return v.clockBase + std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - v.clockSet).count();
}

// Takes no lock, so the caller must hold the mutex, as ClockText does.
std::string Impl::ClockString(bool withZone) const {
  long long t = ClockNow();
  long long days = t / 86400;
  long long sec = t % 86400;
  int y, mo, dd;
  CivilFromDays(days, &y, &mo, &dd);
  // With 3661 seconds into the day this gives 01:01:01: 3661 / 3600 is 1, 61 % 60 is 1 and 3661 %
  // 60 is 1.
  std::string s = Two(y % 100) + "/" + Two(mo) + "/" + Two(dd) + "," + Two(static_cast<int>(sec / 3600)) + ":" +
                  Two(static_cast<int>(sec / 60 % 60)) + ":" + Two(static_cast<int>(sec % 60));
  // The sign is written apart because Two(-8) would give -8 instead of -08.
  if (withZone) s += (v.clockZone < 0 ? "-" : "+") + Two(std::abs(v.clockZone));
  return s;
}

void RegisterBasic(std::map<std::string, Handler>& h) {
  h["E"] = Flag(&Volatile::echo);
  h["V"] = Flag(&Volatile::verbose);
  h["Q"] = Flag(&Volatile::quiet);
  // For commands that are checked but have no effect here: X4 is accepted, X5 is an error, and
  // neither changes state.
  auto accept = [](int max) {
    return [max](Impl&, const Cmd& c, std::string&) {
      auto n = Num(c.args, 0);
      return n && *n <= max ? Result::Ok() : Result::Err();
    };
  };
  h["X"] = accept(4);
  h["L"] = accept(3);
  h["M"] = accept(2);
  h["&C"] = accept(1);
  h["&D"] = accept(2);
  h["&K"] = accept(6);
  h["&W"] = accept(1);
  auto profile = [](Impl& d, const Cmd& c, std::string&) {
    // Profile 0 is the only one. Clearing sregs makes later reads fall back to the defaults table;
    // this handler leaves other settings alone.
    if (!c.args.empty() && c.args != "0") return Result::Err();
    // The stored profile of this modem: no echo, numeric result codes, result codes on.
    d.v.echo = false;
    d.v.verbose = false;
    d.v.quiet = false;
    d.v.sregs.clear();
    return Result::Ok();
  };
  h["Z"] = profile;
  h["&F"] = profile;
  h["S"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.reg > 255) return Result::Err();
    if (c.kind == Cmd::Kind::Set) {
      auto n = Num(c.args, 0);
      if (!n || *n > 255) return Result::Err();
      d.v.sregs[c.reg] = *n;
      return Result::Ok();
    }
    // Indexed by register number 0 to 10, so the limit in the next line must change with the
    // table. S3 with nothing stored reads as 013, register 20 as 000.
    int defaults[] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14};
    int val = d.v.sregs.count(c.reg) ? d.v.sregs.at(c.reg) : (c.reg <= 10 ? defaults[c.reg] : 0);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", val);
    out += d.InfoLine(buf);
    return Result::Ok();
  };
  h["I"] = [](Impl& d, const Cmd&, std::string& out) {
    out += d.InfoLine("SIMMODEM GSM/UMTS");
    return Result::Ok();
  };

  auto info = [](const char* text) {
    // Only the form without arguments prints the text; set and query are errors. No name is put in
    // front, so +RADIOVER carries its own prefix in the text.
    return [text](Impl& d, const Cmd& c, std::string& out) {
      if (c.kind == Cmd::Kind::Test) return Result::Ok();
      if (c.kind != Cmd::Kind::Action) return Result::Err();
      out += d.InfoLine(text);
      return Result::Ok();
    };
  };
  h["+CGMI"] = info("SIMMODEM");
  h["+GMI"] = info("SIMMODEM");
  h["+CGMM"] = info("SM-3G");
  h["+GMM"] = info("SM-3G");
  h["+CGMR"] = info("SM-3G.1.0.0");
  h["+GMR"] = info("SM-3G.1.0.0");
  h["@V"] = info("1.0.0");
  h["+RADIOVER"] = info("+RADIOVER: SM-3G-R1");
  h["+CGSN"] = info("490154203237518");
  h["+GSN"] = info("490154203237518");

  h["+CMEE"] = FieldSetting(&Volatile::cmee, "+CMEE", 2, "+CMEE: (0-2)");
  h["+CSCS"] = [](Impl& d, const Cmd& c, std::string& out) {
    static const char* sets[] = {"GSM", "HEX", "IRA", "UCS2", "8859-1", "PCCP437"};
    switch (c.kind) {
      case Cmd::Kind::Set:
        for (const char* s : sets)
          if (Upper(c.Str(0)) == s) return Result::Ok();
        return Result::Err();
      case Cmd::Kind::Query:
        out += d.InfoLine("+CSCS: " + d.SettingOr("+CSCS", "\"IRA\""));
        return Result::Ok();
      case Cmd::Kind::Test:
        out += d.InfoLine("+CSCS: (\"GSM\",\"HEX\",\"IRA\",\"UCS2\",\"8859-1\",\"PCCP437\")");
        return Result::Ok();
      case Cmd::Kind::Action:
        return Result::Err();
    }
    return Result::Err();
  };
  // Call progress reports "%CPI: " (on by default on this modem).
  h["%CPI"] = FieldSetting(&Volatile::cpi, "%CPI", 4, "%CPI: (0-4)");
  h["@VYKDIS"] = FieldSetting(&Volatile::vykdis, "@VYKDIS", nullptr);

  // Clock.
  h["+CCLK"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Set) {
      long long secs;
      int zone;
      // A missing parameter and a malformed time give the same error, before any clock field
      // changes.
      if (!c.Has(0) || !ParseClock(c.Str(0), &secs, &zone)) return Result::CmeErr(4);
      // ClockNow adds the time since clockSet to clockBase, so the two must be set together; a new
      // base with an old clockSet would run ahead.
      d.v.clockBase = secs;
      d.v.clockSet = Clock::now();
      d.v.clockZone = zone;
      return Result::Ok();
    }
    if (c.kind == Cmd::Kind::Query) {
      out += d.InfoLine("+CCLK: \"" + d.ClockString(true) + "\"");
      return Result::Ok();
    }
    return c.kind == Cmd::Kind::Test ? Result::Ok() : Result::Err();
  };
  // @SYSTEMTIME=hour,minute,second,year,month,day sets the modem clock.
  h["@SYSTEMTIME"] = [](Impl& d, const Cmd& c, std::string& out) {
    if (c.kind == Cmd::Kind::Query) {
      out += d.InfoLine("@SYSTEMTIME: " + d.ClockString(false));
      return Result::Ok();
    }
    if (c.kind != Cmd::Kind::Set || c.params.size() != 6) return Result::Err();
    long f[6];
    for (size_t i = 0; i < 6; ++i) {
      auto n = c.Int(i, -1);
      if (!n || *n < 0) return Result::Err();
      f[i] = *n;
    }
    if (f[0] > 23 || f[1] > 59 || f[2] > 59 || f[4] < 1 || f[4] > 12 || f[5] < 1 || f[5] > 31) return Result::Err();
    // 24 and 2024 both mean the year 2024.
    long year = f[3] < 100 ? 2000 + f[3] : f[3];
    // clockZone is not touched: a zone set by +CCLK or SendNetworkTime stays in force.
    d.v.clockBase = DaysFromCivil(static_cast<int>(year), static_cast<int>(f[4]), static_cast<int>(f[5])) * 86400 +
                    f[0] * 3600 + f[1] * 60 + f[2];
    d.v.clockSet = Clock::now();
    return Result::Ok();
  };
  // Network time reports: +VYKCTZR=1 on, 2 held back while the handset sleeps, 0 off; %CTZV=1 on.
  h["+VYKCTZR"] = NumberSetting("+VYKCTZR", 2, "0", nullptr);
  h["%CTZV"] = NumberSetting("%CTZV", 1, "0", nullptr);

  // Runs last, and assignment replaces an existing entry, so a row named like a command registered
  // above would take over from its handler.
  for (const Plain& e : kPlain) h[e.name] = PlainHandler(e);
}

// ---------------------------------------------------------------------------------------------------------
// Clock API
// ---------------------------------------------------------------------------------------------------------

void SimModem::SendNetworkTime(int year, int month, int day, int hour, int minute, int second, int zoneQuarters,
                               int dst) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lk(d.m);
  std::string t = Two(year % 100) + "/" + Two(month) + "/" + Two(day) + "," + Two(hour) + ":" + Two(minute) + ":" +
                  Two(second) + (zoneQuarters < 0 ? "-" : "+") + Two(std::abs(zoneQuarters));
  // The stored text must be exactly 1; with the value 2 no report is sent here. dst goes inside
  // the quotation marks, and the %CTZV report leaves it out.
  if (d.SettingOr("+VYKCTZR", "0") == "1") d.Urc("+VYKCTZV: \"" + t + "," + std::to_string(dst) + "\"");
  if (d.SettingOr("%CTZV", "0") == "1") d.Urc("%CTZV: \"" + t + "\"");
  if (d.SettingOr("+CTZU", "0") == "1") {
    // The arguments are taken as universal time and the clock keeps local time: 10:00:00 with zone
    // 8 sets it to 12:00:00. The year must be the full one, since only the text above is cut to
    // two digits.
    d.v.clockBase = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second +
                    zoneQuarters * 15 * 60;
    d.v.clockSet = Clock::now();
    d.v.clockZone = zoneQuarters;
  }
}

std::string SimModem::ClockText() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->ClockString(true);
}

}  // namespace simmodem
