// A rilctl session: driver, optional simulator, request issue and decoded output.
#include "tools/rilctl/session.h"

#include <cstdio>

#include "platform/plat.h"
#include "ril/ceplat_test.h"
#include "ril/ril.h"
#include "tools/rilctl/pdu.h"
#include "tools/rilctl/wire.h"

namespace rilctl {

namespace {

// Turns command lines into driver requests and prints what comes back. A line is split into words,
// and Run either handles it locally (help, pdu, wait, sim) or finds its request row and passes it
// to Issue, which encodes the arguments, sends them through the host and waits. Completions and
// notifications come back on the host's receiver thread through OnRecord, which matches them to
// the pending map under the session mutex. Output from both threads meets in the printer, which
// renders a Value as JSON or as timed text. Start must succeed before requests are issued, and
// Stop undoes it in reverse order.
constexpr char kBuiltInKey[] = "HKLM\\Drivers\\BuiltIn\\RIL";

std::string Hex32(DWORD v)
{
    // Ten characters and the NUL fit here. A negative HRESULT cast to DWORD shows its bit pattern,
    // so E_FAIL prints as 0x80004005.
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08X", v);
    return buf;
}

// Measures wall-clock time, so elapsed_ms does not follow the driver's time scale, unlike the
// completion time-out.
int64_t MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// Rejoins with single blanks: {"sim", "ring", "+441234"} from 1 gives "ring +441234". Quotes
// removed by SplitWords are not put back. A start index past the end gives an empty string.
std::string Join(const std::vector<std::string>& words, size_t from)
{
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        out += (i != from ? " " : "") + words[i];
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Printer

Printer::Printer(bool json) : m_json(json), m_start(std::chrono::steady_clock::now()) {}

void Printer::SetSink(Sink sink)
{
    // Takes the same lock as Write, so once this returns no line is still being handed to the
    // previous sink.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

double Printer::Seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void Printer::Write(const std::string& line)
{
    // The sink runs with this non-recursive mutex held, so it must not print through the same
    // Printer or call SetSink, or it would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sink) {
        m_sink(line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line so that a reader on a pipe sees an event when it happens.
    std::fflush(stdout);
}

void Printer::Raw(const std::string& line)
{
    Write(line);
}

// Line and Emit call each other, but do not loop: Line calls Emit only in JSON mode, and Emit
// reaches Line only in text mode.
void Printer::Line(const std::string& text)
{
    if (m_json) {
        Emit(Value::Obj().Set("type", Value::Str("info")).Set("text", Value::Str(text)));
        return;
    }
    char prefix[32];
    // The seconds are padded to eight characters with three decimals: 12.5 gives "[  12.500] ".
    std::snprintf(prefix, sizeof(prefix), "[%8.3f] ", Seconds());
    Write(prefix + text);
}

void Printer::Emit(Value object)
{
    if (m_json) {
        // The time is truncated to whole milliseconds (1.2345 s gives 1234) and set before the
        // members of the object are copied in.
        Value out = Value::Obj().Set("t_ms", Value::Int(static_cast<int64_t>(Seconds() * 1000.0)));
        for (const auto& m : object.Members()) {
            out.Set(m.first, m.second);
        }
        Write(out.ToJson());
        return;
    }
    // Text form of the known line types.
    const Value* type = object.Find("type");
    std::string kind = type != nullptr ? type->AsStr() : "";
    // A missing key gives an empty string, so a line type may leave members out. Strings are used
    // as they are, while numbers and other kinds go through ToText.
    auto str = [&](const char* key) {
        const Value* v = object.Find(key);
        return v == nullptr ? std::string() : v->kind() == Value::Kind::Str ? v->AsStr() : v->ToText();
    };
    // Adds the separator only when there is data, so an empty object leaves no dangling colon.
    auto data = [&]() {
        const Value* d = object.Find("data");
        return d != nullptr && d->Size() != 0 ? ": " + d->ToText() : std::string();
    };
    std::string text;
    if (kind == "completion") {
        // With id 7, result "ok", 12 ms and no data, a request X reads "#7 X -> ok (12 ms)". An
        // error text goes before the time, and [late] comes last.
        text = "#" + str("id") + " " + str("request") + " -> " + str("result");
        if (object.Find("error") != nullptr) {
            text += " " + str("error");
        }
        text += " (" + str("elapsed_ms") + " ms)" + data();
        if (object.Find("late") != nullptr) {
            text += " [late]";
        }
    } else if (kind == "notification") {
        text = "* " + str("name") + data();
    } else if (kind == "answer") {
        // "#-" stands where a completion shows its command id, because these answers have none.
        text = "#- " + str("request") + " -> " + str("result") + data();
    } else if (kind == "error") {
        std::string request = str("request");
        text = (request.empty() ? "error: " : "#- " + request + " -> error: ") + str("error");
    } else if (kind == "step") {
        text = "== " + str("title");
    } else if (kind == "info") {
        text = str("text");
    } else {
        // A type not handled above still prints in full, so a new line type is not lost in text
        // mode.
        text = object.ToText();
    }
    Line(text);
}

void Printer::Error(const std::string& what, const std::string& request)
{
    Value v = Value::Obj().Set("type", Value::Str("error"));
    if (!request.empty()) {
        v.Set("request", Value::Str(request));
    }
    v.Set("error", Value::Str(what));
    Emit(std::move(v));
}

void Printer::Step(const std::string& title)
{
    Emit(Value::Obj().Set("type", Value::Str("step")).Set("title", Value::Str(title)));
}

// ---------------------------------------------------------------------------------------------------------------
// Session

Session::Session(Printer& printer) : m_printer(printer) {}

Session::~Session()
{
    Stop();
}

// Brings up the simulator first when no port is given, then the driver on the resulting port. If a
// step fails after the simulator was created, m_modem stays set until Stop or the destructor
// releases it.
bool Session::Start(const SessionOptions& options, std::string* error)
{
    m_options = options;
    std::string port = options.port;
    if (port.empty()) {
        m_modem = std::make_unique<simmodem::SimModem>();
        // The PIN state and the transcript are set before the simulator starts, so they already
        // apply to the driver's first commands.
        if (options.simPin) {
            m_modem->SetPinRequired(true);
            m_modem->SetSimState(simmodem::SimState::SimPin);
        }
        if (!options.transcript.empty() && !m_modem->SetTranscript(options.transcript)) {
            *error = "cannot write the transcript " + options.transcript;
            return false;
        }
        if (!m_modem->Start(error)) {
            *error = "simulator: " + *error;
            return false;
        }
        // Must come before m_host.Start, since the driver is given this path as its serial port.
        port = m_modem->SlavePath();
        // A restart of the simulated radio would only stall the session; a registry file may turn it back on.
        CePlat_RegSetDword(kBuiltInKey, "DisableRILRestartRadio", 1);
    }
    rilhost::Options ho;
    ho.library = options.library;
    ho.port = port;
    ho.registryFile = options.registry;
    // An explicit scale wins. Otherwise the simulator gets kSimTimeScale (10) and a real port gets
    // 1.
    ho.timeScale = options.timeScale != 0 ? options.timeScale : (m_modem ? kSimTimeScale : 1);
    // Installed before the driver loads, so records that arrive during its start-up are printed
    // too.
    m_host.SetListener([this](const rilhost::Record& rec) { OnRecord(rec); });
    if (!m_host.Start(ho, error)) {
        return false;
    }
    m_printer.Emit(Value::Obj()
                       .Set("type", Value::Str("info"))
                       .Set("text", Value::Str("driver loaded on " + port + (m_modem ? " (built-in simulator)" : "") +
                                               ", " + m_host.PortName() + ", time scale " +
                                               std::to_string(ho.timeScale))));
    if (m_modem) {
        // The start-up commands end with the modem clock; behind it the driver serves requests.
        if (!m_modem->Expect("AT@SYSTEMTIME=", std::chrono::seconds(30))) {
            m_printer.Error("the driver did not finish its start-up commands on the simulator");
        }
        m_modem->WaitDrained(std::chrono::seconds(5));
    }
    return true;
}

void Session::Stop()
{
    // The driver goes first, while its port still has a modem behind it. Only then is the
    // listener, which captures this session, dropped and the simulator ended.
    m_host.Stop();
    m_host.SetListener(nullptr);
    if (m_modem) {
        m_modem->SetSilent(false);
        m_modem->Stop();
        m_modem.reset();
    }
}

// Runs on the receiver thread, before the await functions can see the record. A completion is
// therefore already printed when Issue returns from its wait.
void Session::OnRecord(const rilhost::Record& rec)
{
    // Held through the printing as well, so the lock order is session mutex, then printer mutex.
    // Code that runs under the printer's mutex, such as a sink, must not take this one.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (rec.id == 0) {
        NotificationInfo n = FindNotification(rec.code);
        m_printer.Emit(Value::Obj()
                           .Set("type", Value::Str("notification"))
                           .Set("name", Value::Str(n.name))
                           .Set("code", Value::Str(Hex32(rec.code)))
                           .Set("data", n.decode(rec.data.data(), rec.data.size())));
        return;
    }
    Value v = Value::Obj().Set("type", Value::Str("completion")).Set("id", Value::Int(rec.id));
    // An id without an entry still prints, with "?" as its name and a null time. A known entry is
    // erased once used, so the map holds only commands that are still open.
    auto it = m_pending.find(rec.id);
    const RequestRow* row = nullptr;
    if (it != m_pending.end()) {
        row = it->second.row;
        v.Set("request", Value::Str(row->name));
        v.Set("elapsed_ms", Value::Int(MsSince(it->second.issued)));
        if (it->second.late) {
            v.Set("late", Value::Bool(true));
        }
        m_pending.erase(it);
    } else {
        v.Set("request", Value::Str("?"));
        v.Set("elapsed_ms", Value::Null());
    }
    v.Set("result", Value::Str(ResultKindName(rec.code)));
    if (rec.code == RIL_RESULT_ERROR) {
        v.Set("error", Value::Str(RilErrorText(rec.FirstDword())));
    } else if (rec.code == RIL_RESULT_OK) {
        // Without a row there is no matching decoder, so the bytes are shown as hex.
        DecodeFn decode = row != nullptr ? row->decode : DecodeHex;
        v.Set("data", decode(rec.data.data(), rec.data.size()));
    } else if (!rec.data.empty()) {
        v.Set("data", DecodeHex(rec.data.data(), rec.data.size()));
    }
    m_printer.Emit(std::move(v));
}

// Answers arrive directly in the output buffer, so neither the pending map nor m_lastAnswer is
// touched and there is nothing to wait for.
int Session::RunDriverLevel(const RequestRow& row, const std::vector<uint8_t>& input)
{
    // At least 4 bytes are allocated, but the driver is told row.outSize. With outSize 0 it gets a
    // null pointer and the decoder is skipped.
    std::vector<uint8_t> out(std::max<DWORD>(row.outSize, 4), 0);
    if (row.code == RIL_IOCTL_GETDATATHROUGHPUT && out.size() >= 4) {
        // This code gets the buffer length in the first byte before the call; the rest stays zero.
        out[0] = static_cast<uint8_t>(out.size());
    }
    DWORD got = 0;
    bool ok = m_host.IoControl(row.code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                               row.outSize == 0 ? nullptr : out.data(), row.outSize, &got);
    if (!ok) {
        m_printer.Error("the driver answered FALSE", row.name);
        return kExitDriverError;
    }
    // The whole buffer is decoded: port names report their length in characters, not bytes.
    size_t bytes = std::min<size_t>(out.size(), row.outSize);
    m_printer.Emit(Value::Obj()
                       .Set("type", Value::Str("answer"))
                       .Set("request", Value::Str(row.name))
                       .Set("result", Value::Str("ok"))
                       .Set("data", row.outSize == 0 ? Value::Obj() : row.decode(out.data(), bytes)));
    return kExitOk;
}

// Returns kExitUsage when the arguments cannot be encoded, before the driver is called. *record is
// written for a completion of either outcome, error included, and is left untouched on the other
// paths.
int Session::Issue(const RequestRow& row, const std::vector<std::string>& args, rilhost::Record* record)
{
    std::vector<uint8_t> input;
    std::string error;
    if (!BuildRecord(row, args, input, error)) {
        m_printer.Error(error, row.name);
        return kExitUsage;
    }
    if (row.cls == CodeClass::DriverLevel) {
        return RunDriverLevel(row, input);
    }
    rilhost::RequestResult r;
    {
        // OnRecord needs this mutex, so a fast completion blocks until the entry is in the map. Do
        // not wait for the completion inside this block: the receiver thread could not get past
        // OnRecord, and the wait would run out.
        std::lock_guard<std::mutex> lock(m_mutex);
        r = m_host.Request(row.code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()));
        // Only positive answers are command ids. Zero and negative ones are finished here, and an
        // entry for them would never be matched by a completion.
        if (r.accepted && r.value > 0) {
            // Keeps a pointer to the row, which must outlive the command, even one that completes
            // after Issue has given up.
            m_pending[static_cast<DWORD>(r.value)] = Pending{&row, std::chrono::steady_clock::now()};
        }
    }
    // Changed only by requests that reach m_host.Request; bad arguments and driver-level codes
    // leave the earlier answer in place.
    m_lastAnswer = r.accepted ? r.value : E_FAIL;
    if (!r.accepted) {
        m_printer.Error("RIL_IOControl refused the request (input size or client not accepted)", row.name);
        return kExitDriverError;
    }
    if (r.value < 0) {
        m_printer.Emit(Value::Obj()
                           .Set("type", Value::Str("error"))
                           .Set("request", Value::Str(row.name))
                           .Set("hresult", Value::Str(Hex32(static_cast<DWORD>(r.value))))
                           .Set("error", Value::Str(HresultText(r.value))));
        return kExitDriverError;
    }
    if (r.value == 0) {
        m_printer.Emit(Value::Obj()
                           .Set("type", Value::Str("answer"))
                           .Set("request", Value::Str(row.name))
                           .Set("result", Value::Str("ok")));
        return kExitOk;
    }
    // The host keeps received records, so a completion that arrived before this call is still
    // found.
    auto done = m_host.AwaitCompletion(static_cast<DWORD>(r.value), m_options.timeoutMs);
    if (!done) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The entry stays in the map, marked late, so a later completion prints with its name
            // and [late]. If the completion slipped in after the time-out, OnRecord has already
            // erased the entry and there is nothing to mark.
            auto it = m_pending.find(static_cast<DWORD>(r.value));
            if (it != m_pending.end()) {
                it->second.late = true;
            }
        }
        m_printer.Error("command #" + std::to_string(r.value) + " did not complete within " +
                            std::to_string(m_options.timeoutMs) + " ms (driver time)",
                        row.name);
        return kExitDriverError;
    }
    if (record != nullptr) {
        *record = *done;
    }
    return done->code == RIL_RESULT_OK ? kExitOk : kExitDriverError;
}

std::optional<rilhost::Record> Session::AwaitNotification(DWORD code, DWORD timeoutMs, size_t from)
{
    return m_host.AwaitNotification(code, timeoutMs, from);
}

// Local commands are tested before the request table, so a request whose name began with one of
// these words could not be reached from here. An empty line counts as success.
int Session::Run(const std::vector<std::string>& words)
{
    if (words.empty()) {
        return kExitOk;
    }
    const std::string& first = words[0];
    if (first == "help" || first == "?") {
        std::string help = HelpText();
        size_t start = 0;
        while (start < help.size()) {
            size_t end = help.find('\n', start);
            // On the last line end is npos; substr cuts the oversized count to the end of the
            // text.
            m_printer.Line(help.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return kExitOk;
    }
    if (first == "pdu") {
        std::string out;
        int rc = RunPduCommand(std::vector<std::string>(words.begin() + 1, words.end()), m_printer.Json(), out);
        if (m_printer.Json()) {
            // The JSON output is written as it is; Line would wrap it as the text of an info
            // object.
            m_printer.Raw(out);
        } else {
            m_printer.Line(out);
        }
        return rc;
    }
    if (first == "wait") {
        DWORD ms = 0;
        if (words.size() != 2 || !ParseNumber(words[1], ms)) {
            m_printer.Error("usage: wait MS (driver milliseconds; notifications print meanwhile)");
            return kExitUsage;
        }
        // Sleeps in driver time on the calling thread only; the receiver thread goes on printing.
        plat::Sleep(ms);
        return kExitOk;
    }
    if (first == "sim") {
        if (!m_modem) {
            m_printer.Error("sim commands drive the built-in simulator; this session runs on a real port");
            return kExitUsage;
        }
        std::string line = Join(words, 1);
        std::string error;
        if (!simmodem::RunScriptLine(*m_modem, line, &error)) {
            m_printer.Error("sim " + line + ": " + error);
            return kExitUsage;
        }
        m_printer.Line("sim: " + line);
        return kExitOk;
    }
    // Receives how many leading words make up the request name; the words after them become the
    // arguments.
    size_t used = 0;
    const RequestRow* row = FindRequest(words, &used);
    if (row == nullptr) {
        m_printer.Error("unknown request \"" + first + "\" (\"help\" lists them)");
        return kExitUsage;
    }
    return Issue(*row, std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(used), words.end()));
}

// Quotes may open inside a word: a "b c"d "" gives the words a, b cd and an empty one. On an
// unterminated quote it returns false, and words holds just those completed before it.
bool SplitWords(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::string cur;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                cur += line[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == '"') {
            quoted = true;
            // Marks a word as begun even if nothing follows, which is how "" yields an empty
            // argument.
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord) {
                words.push_back(cur);
                cur.clear();
                inWord = false;
            }
        } else {
            cur += c;
            inWord = true;
        }
    }
    if (quoted) {
        error = "unterminated quote";
        return false;
    }
    // Pushes the last word, which has no blank behind it to end it.
    if (inWord) {
        words.push_back(cur);
    }
    return true;
}

std::string HelpText()
{
    std::string out =
        "requests (NAME ARGS; [optional], (choices)):\n";
    // Built from the request table, so a new row appears in the help without a change here.
    for (const RequestRow& row : RequestTable()) {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", row.code);
        out += "  " + Usage(row) + "   -- " + row.help + " [" + code + "]\n";
    }
    out +=
        "other commands:\n"
        "  pdu decode HEX | pdu encode NUMBER TEXT   -- the message codec, offline\n"
        "  sim STEP                                   -- drive the built-in simulator (ring +441234, hangup all,\n"
        "                                                sms-text +441234 hello, signal 10, creg 5 ...)\n"
        "  wait MS                                    -- let driver time pass while notifications print\n"
        "  help, quit";
    return out;
}

}  // namespace rilctl
