// rilctl as a program: the demo, a JSON-lines run, errors with their exit codes, and the shell on a pty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/rilctl/demo.h"

namespace {

using Clock = std::chrono::steady_clock;

// What one finished run leaves behind; exitCode stays -1 when the program was ended by a signal
// and has no exit code of its own.
struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Runs rilctl with arguments and stdin text; kills it after `limit`.
RunResult RunRilctl(const std::vector<std::string>& args, const std::string& input = "",
                    std::chrono::seconds limit = std::chrono::seconds(60))
{
    // The parent writes to in[1] and reads from out[0]; the child gets the opposite ends as its
    // standard streams.
    int in[2];
    int out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        // Both streams share one pipe, so errors and normal output land in a single text in the
        // order they were written.
        dup2(out[1], STDERR_FILENO);
        // The child must drop its copy of the write end, or it would hold its own stdin open and
        // never see end of input.
        close(in[1]);
        close(out[0]);
        std::vector<char*> argv;
        // The pointers refer to strings owned by args, which stay alive until execv replaces the
        // process; execv also needs the closing nullptr.
        argv.push_back(const_cast<char*>(RILCTL_PROGRAM));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(RILCTL_PROGRAM, argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, and 127 differs from the codes 0, 1 and 2 that the tests expect.
        _exit(127);
    }
    close(in[0]);
    // If the parent kept this write end, read would not report end of file after the child exits
    // and the loop would run into the deadline.
    close(out[1]);
    // The whole input goes out before any output is read, so it has to be a short script that fits
    // into the pipe.
    if (!input.empty()) {
        ssize_t w = write(in[1], input.data(), input.size());
        EXPECT_EQ(w, static_cast<ssize_t>(input.size()));
    }
    // Closing the pipe gives the program end of input after the last line, also when there was no
    // input at all.
    close(in[1]);
    RunResult r;
    // One deadline covers the whole run; output that keeps trickling in does not extend it.
    const auto deadline = Clock::now() + limit;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // After the kill the code still falls through to waitpid, so the child is reaped and
            // the result gets exit code -1.
            kill(pid, SIGKILL);
            ADD_FAILURE() << "rilctl did not end in time; output so far:\n" << r.output;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time decides
        // whether to go on.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        ssize_t n = read(out[0], buf, sizeof(buf));
        // Zero means that the write ends of the pipe are closed, which normally happens when the
        // program exits.
        if (n <= 0) {
            break;
        }
        r.output.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Splits at newlines and drops them. A newline at the end adds no empty last entry, but blank
// lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// A strict little JSON reader: one value per line, objects as ordered maps.

struct Json {
    // The kind tells which of the fields below holds the value; the others keep their defaults. It
    // starts as Null, so reading a null literal has nothing to set.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool b = false;
    double number = 0;
    std::string str;
    std::vector<Json> items;
    std::map<std::string, Json> members;
    // Gives nullptr for a missing key and also for a value that is not an object, since members is
    // then empty. The pointer is good only as long as this value lives unchanged.
    const Json* Get(const std::string& key) const
    {
        auto it = members.find(key);
        return it == members.end() ? nullptr : &it->second;
    }
    // A missing key and a value of another kind both give "", so callers can compare directly
    // without a null check.
    std::string Str(const std::string& key) const
    {
        const Json* j = Get(key);
        return j != nullptr && j->kind == Kind::String ? j->str : "";
    }
};

// Recursive descent over one string with a single cursor, m_p, that the private methods share and
// move forward. After a failure the cursor stays where reading stopped and the output may be
// partly filled, so a reader serves one Parse and its result counts only when that returns true.
class JsonReader {
public:
    // Keeps a reference, not a copy, so the string must outlive the reader.
    explicit JsonReader(const std::string& s) : m_s(s) {}
    // Text left after the value makes the parse fail, so "{} x" is refused although it starts with
    // a complete object.
    bool Parse(Json& out)
    {
        if (!Value(out)) return false;
        Space();
        return m_p == m_s.size();
    }

private:
    void Space()
    {
        while (m_p < m_s.size() && (m_s[m_p] == ' ' || m_s[m_p] == '\t')) ++m_p;
    }
    // Moves the cursor only on a match, which lets Value try one literal after another from the
    // same place. It does not look at what follows: "truex" matches and the caller then rejects
    // the "x".
    bool Lit(const char* w)
    {
        size_t n = std::strlen(w);
        if (m_s.compare(m_p, n, w) != 0) return false;
        m_p += n;
        return true;
    }
    bool String(std::string& out)
    {
        if (m_p >= m_s.size() || m_s[m_p] != '"') return false;
        ++m_p;
        while (m_p < m_s.size() && m_s[m_p] != '"') {
            char c = m_s[m_p++];
            // Control characters must be escaped inside a string. The cast matters where char is
            // signed: a UTF-8 byte such as 0xC3 would be negative and count as below 0x20.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (m_p >= m_s.size()) return false;
                char e = m_s[m_p++];
                switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u':
                    // The four characters of the escape must be present but are not decoded;
                    // whatever they are, one '?' stands in for them.
                    if (m_p + 4 > m_s.size()) return false;
                    out += '?';
                    m_p += 4;
                    break;
                default: return false;
                }
            } else {
                out += c;
            }
        }
        // The loop also ends when the text runs out, which means the closing quote is missing.
        if (m_p >= m_s.size()) return false;
        ++m_p;
        return true;
    }
    // Picks the kind from the first character and calls itself for nested values. It adds to v
    // without clearing it, so v should be a fresh value.
    bool Value(Json& v)
    {
        Space();
        if (m_p >= m_s.size()) return false;
        char c = m_s[m_p];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++m_p;
            Space();
            // The empty object has to be caught here because the loop below demands a key each
            // time round. For the same reason {"a":1,} fails: after the comma a key must follow.
            if (m_p < m_s.size() && m_s[m_p] == '}') return ++m_p, true;
            for (;;) {
                Space();
                std::string key;
                if (!String(key)) return false;
                Space();
                if (m_p >= m_s.size() || m_s[m_p++] != ':') return false;
                // Indexing creates the entry, and the nested value is read straight into it.
                if (!Value(v.members[key])) return false;
                Space();
                if (m_p >= m_s.size()) return false;
                if (m_s[m_p] == ',') { ++m_p; continue; }
                if (m_s[m_p] == '}') return ++m_p, true;
                return false;
            }
        }
        if (c == '[') {
            v.kind = Json::Kind::Array;
            ++m_p;
            Space();
            if (m_p < m_s.size() && m_s[m_p] == ']') return ++m_p, true;
            for (;;) {
                // The slot is added first so the element is read in place. A trailing comma as in
                // [1,] fails, because ']' starts no value.
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
                Space();
                if (m_p >= m_s.size()) return false;
                if (m_s[m_p] == ',') { ++m_p; continue; }
                if (m_s[m_p] == ']') return ++m_p, true;
                return false;
            }
        }
        if (c == '"') {
            v.kind = Json::Kind::String;
            return String(v.str);
        }
        // None of the bracket or quote cases applied, so what remains is a literal or, failing
        // that, a number.
        if (Lit("true")) { v.kind = Json::Kind::Bool; v.b = true; return true; }
        if (Lit("false")) { v.kind = Json::Kind::Bool; return true; }
        if (Lit("null")) return true;
        size_t start = m_p;
        // Numbers are whole numbers with an optional minus. For "1.5" only the 1 is read, and the
        // caller then fails on ".5".
        if (m_s[m_p] == '-') ++m_p;
        while (m_p < m_s.size() && m_s[m_p] >= '0' && m_s[m_p] <= '9') ++m_p;
        // Refuses text without a digit: either the cursor has not moved, or it has passed just a
        // minus sign.
        if (m_p == start || (m_p == start + 1 && m_s[start] == '-')) return false;
        v.kind = Json::Kind::Number;
        v.number = std::strtod(m_s.substr(start, m_p - start).c_str(), nullptr);
        return true;
    }
    const std::string& m_s;
    size_t m_p = 0;
};

// ---------------------------------------------------------------------------------------------------------------

TEST(RilctlProgram, DemoRunsToTheEndAndShowsEveryStep)
{
    RunResult r = RunRilctl({"demo"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    size_t count = 0;
    // The expected headings come from the demo's own step list, so a new step is checked here
    // without a change to this test.
    const char* const* steps = rilctl::DemoSteps(&count);
    // Without a lower bound an empty list would skip the loop below and let the test pass.
    ASSERT_GE(count, 8u);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // Searching from the previous heading enforces the order: a step printed before its
        // predecessor is not found.
        size_t found = r.output.find(std::string("== ") + steps[i], at);
        ASSERT_NE(found, std::string::npos) << "step \"" << steps[i] << "\" missing or out of order:\n" << r.output;
        at = found;
    }
    // What each step shows once its driver parts work.
    for (const char* shown : {
             "dial -> ok",                                   // outgoing call (its id depends on the requests before)
             "progress=connected type=voice number=+441234567",  // ... connects
             "dtmf -> ok",
             "hangup -> ok",
             "* ring: type=voice",                           // incoming call ...
             "* caller-id: number=+447700900123",            // ... with its caller id
             "answer -> ok",
             "* disconnect: by=remote",                      // ... ended by the other side
             "* call-waiting: type=voice line=0 number=+15550123",  // a second call waits ...
             "status=held type=voice number=+441234567",     // ... the first is held ...
             "multiparty=yes",                               // ... and the two are joined
             "text=hellohello",                              // the decoded PDU
             "(AT+CMGS=",                                    // the encoded one
             "version -> ok: version=2.2",
             "== demo finished:",
             " 0 failed",
         }) {
        // These texts may appear anywhere, as only the headings are checked for order. The space
        // in front of " 0 failed" keeps "10 failed" from matching.
        EXPECT_NE(r.output.find(shown), std::string::npos) << "missing \"" << shown << "\" in:\n" << r.output;
    }
}

TEST(RilctlProgram, JsonLinesDescribeCompletionsNotificationsAndErrors)
{
    // The call list is asked for twice, before the dial and after a wait that gives the call time
    // to connect; hangup comes later, so the second list should hold the call.
    RunResult r = RunRilctl({"--json"}, "calls\ndial +441234567\nwait 15000\ncalls\nhangup\nreserved-b8\n");
    EXPECT_EQ(r.exitCode, 1) << "the reserved code answers E_NOTIMPL, so the run fails:\n" << r.output;
    std::vector<Json> records;
    for (const std::string& line : Lines(r.output)) {
        if (line.empty()) continue;
        Json j;
        // The output also contains stderr, so a plain-text message on either stream fails the test
        // here.
        ASSERT_TRUE(JsonReader(line).Parse(j)) << "not a JSON object: " << line;
        ASSERT_EQ(j.kind, Json::Kind::Object) << line;
        ASSERT_NE(j.Get("t_ms"), nullptr) << line;
        ASSERT_FALSE(j.Str("type").empty()) << line;
        records.push_back(std::move(j));
    }
    // These point into records, so they are set only after it is complete; another push_back could
    // move its elements.
    const Json* dial = nullptr;
    const Json* lastCalls = nullptr;
    bool progress = false;
    bool notImplemented = false;
    for (const Json& j : records) {
        if (j.Str("type") == "completion" && j.Str("request") == "dial") dial = &j;
        // Each match replaces the one before, which leaves the completion of the second list,
        // taken after the wait.
        if (j.Str("type") == "completion" && j.Str("request") == "calls") lastCalls = &j;
        if (j.Str("type") == "notification" && j.Str("name") == "call-progress") {
            const Json* data = j.Get("data");
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->Str("number"), "+441234567");
            progress = true;
        }
        if (j.Str("type") == "error" && j.Str("request") == "reserved-b8") {
            EXPECT_EQ(j.Str("hresult"), "0x80004001");
            notImplemented = true;
        }
    }
    ASSERT_NE(dial, nullptr) << r.output;
    EXPECT_EQ(dial->Str("result"), "ok");
    ASSERT_NE(dial->Get("id"), nullptr);
    // A number field stays 0 for any other kind, so this also fails for an id written as a string.
    EXPECT_GT(dial->Get("id")->number, 0);
    ASSERT_NE(dial->Get("elapsed_ms"), nullptr);
    // The time itself depends on the run, so only its kind is checked.
    EXPECT_EQ(dial->Get("elapsed_ms")->kind, Json::Kind::Number);
    EXPECT_TRUE(progress) << r.output;
    EXPECT_TRUE(notImplemented) << r.output;
    // The call list taken while the call was up holds it, with its number.
    ASSERT_NE(lastCalls, nullptr);
    const Json* data = lastCalls->Get("data");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data->Get("list"), nullptr);
    // Being fatal, this check protects the indexing of items[0] below.
    ASSERT_EQ(data->Get("list")->items.size(), 1u) << r.output;
    EXPECT_EQ(data->Get("list")->items[0].Str("number"), "+441234567");
    EXPECT_EQ(data->Get("list")->items[0].Str("status"), "active");
}

// The process id keeps test processes running at the same time apart. Within one process the same
// name gives the same path, so each file needs its own.
std::string TempPath(const char* name)
{
    return "/tmp/rilctl_test_" + std::to_string(getpid()) + "_" + name;
}

// Replaces an existing file. The fatal assertion leaves only this function; the calling test
// records the failure and carries on.
void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// A file that cannot be opened reads as empty, so the caller's search for expected text is what
// fails.
std::string ReadFile(const std::string& path)
{
    std::string out;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

TEST(RilctlProgram, RegistryFileAndTraceFileReachTheDriver)
{
    const std::string reg = TempPath("ok.reg");
    const std::string trace = TempPath("trace.txt");
    // The port value is a quoted string under the driver's key; the bad file below differs in
    // leaving the quotes out.
    WriteFile(reg, "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\RIL]\n\"ComPort\"=\"COM7:\"\n");
    RunResult r = RunRilctl({"--registry", reg, "--trace", trace, "calls"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The separators on both sides make sure the port is matched as a whole field.
    EXPECT_NE(r.output.find(", COM7:,"), std::string::npos) << "the driver's port comes from the file:\n" << r.output;
    EXPECT_NE(ReadFile(trace).find("RIL_Init"), std::string::npos) << ReadFile(trace);

    const std::string bad = TempPath("bad.reg");
    WriteFile(bad, "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\RIL]\n\"ComPort\"=nonsense\n");
    r = RunRilctl({"--registry", bad, "calls"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("registry file refused"), std::string::npos) << r.output;
    // The faulty value stands on the second line of the file, below the key.
    EXPECT_NE(r.output.find(":2:"), std::string::npos) << "the line is named:\n" << r.output;
    // Reached after failed checks too, because this test uses only EXPECT, which does not return.
    for (const std::string& p : {reg, trace, bad}) unlink(p.c_str());
}

TEST(RilctlProgram, ACompletionAfterTheWaitEndedIsStillShownAndMarkedLate)
{
    // The modem is silent when calls is issued, so its 2000 ms run out. Turning silence off and
    // waiting then gives the completion time to arrive after all.
    RunResult r = RunRilctl({"--time-scale", "20", "--timeout", "2000"}, "sim silent on\ncalls\nsim silent off\nwait 30000\n");
    // The late completion does not undo the timeout: the run still counts as failed.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("#- calls -> error: command #1 did not complete within 2000 ms"), std::string::npos)
        << r.output;
    // The timeout line above carries "#-" in place of an id, while the completion itself is
    // printed under id 1.
    EXPECT_NE(r.output.find("#1 calls -> "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[late]"), std::string::npos) << r.output;
}

// One command line with the exit code and a piece of the output it must give. In the table below,
// 2 goes with arguments that are refused for their form and 1 with well-formed commands that then
// fail.
struct ErrorCase {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

class RilctlErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RilctlErrors, GiveAClearLineAndAnExitCode)
{
    const ErrorCase& c = GetParam();
    RunResult r = RunRilctl(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
}

// Cases are named by index because test names may hold only letters, digits and underscores, while
// the arguments contain quotes, dashes and slashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RilctlErrors,
    ::testing::Values(ErrorCase{{"dail", "+441234"}, 2, "unknown request \"dail\""},
                      ErrorCase{{"dial"}, 2, "dial: missing number"},
                      ErrorCase{{"dial", "+441234", "video"}, 2, "bad type \"video\""},
                      ErrorCase{{"manage", "bogus"}, 2, "bad command \"bogus\""},
                      ErrorCase{{"calls", "extra"}, 2, "takes at most 0 argument"},
                      ErrorCase{{"--frobnicate", "calls"}, 2, "unknown option --frobnicate"},
                      ErrorCase{{"--time-scale", "0", "calls"}, 2, "--time-scale needs"},
                      ErrorCase{{"pdu", "decode", "0791728301"}, 1, "pdu: cannot decode: "},
                      ErrorCase{{"reserved-b8"}, 1, "E_NOTIMPL"},
                      ErrorCase{{"dial", "+44\"1"}, 1, "E_INVALIDARG"},
                      ErrorCase{{"--port", "/nonexistent/tty", "calls"}, 1, "cannot start the driver"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// ---------------------------------------------------------------------------------------------------------------
// The shell on a pty, as a person types into it.

class PtyProcess {
public:
    // Starts the shell with a home directory of its own, so its history file does not touch the
    // user's. True means only that the fork worked; a program that could not be run shows up
    // later, when WaitFor fails.
    bool Start()
    {
        m_home = "/tmp/rilctl_shell_home_" + std::to_string(getpid());
        mkdir(m_home.c_str(), 0700);
        // The child gets the terminal as its stdin, stdout and stderr, and m_fd is the other side:
        // writing there is typing, reading there gives what the screen would show.
        m_pid = forkpty(&m_fd, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            // Set after the fork, so the test process keeps its own environment.
            setenv("HOME", m_home.c_str(), 1);
            setenv("TERM", "dumb", 1);
            execl(RILCTL_PROGRAM, RILCTL_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }
    ~PtyProcess()
    {
        // Wait sets m_pid to -1 once it has reaped the child, so no signal goes to a process id
        // that may since belong to another process.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0) close(m_fd);
        std::string history = m_home + "/.rilctl_history";
        // The history file has to go first because rmdir removes only an empty directory; by now
        // the shell is dead and cannot write it again.
        unlink(history.c_str());
        rmdir(m_home.c_str());
    }
    // Sends the bytes as keystrokes, so a line needs "\r", the Enter key, to be submitted.
    void Type(const std::string& text)
    {
        ssize_t n = write(m_fd, text.data(), text.size());
        EXPECT_EQ(n, static_cast<ssize_t>(text.size()));
    }
    // Reads until `text` appears behind the read cursor; the cursor moves behind it.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // Searches before reading, since the text may have come in with an earlier read. All
            // output is kept, so a text split over two reads is found once its second half
            // arrives.
            size_t at = m_out.find(text, m_cursor);
            if (at != std::string::npos) {
                // Text in front of the match is given up: a later WaitFor cannot find it, which is
                // how the tests check order.
                m_cursor = at + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_fd, buf, sizeof(buf));
            // On Linux, reading the terminal fails once the child has closed its side, so an error
            // counts as the end just like zero.
            if (n <= 0) return false;
            m_out.append(buf, static_cast<size_t>(n));
        }
    }
    // Reads until every text appears behind the read cursor, in any order; the cursor moves behind the last.
    bool WaitForAll(std::initializer_list<std::string> texts, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        // Each text is searched from this same place, so the order of arrival does not matter. If
        // the first match ends at 50 and the second at 40, the cursor ends up at 50.
        const size_t from = m_cursor;
        size_t end = from;
        for (const std::string& text : texts) {
            m_cursor = from;
            // The limit applies to each text by itself, so two texts may take twice as long. On
            // failure the cursor is back at the starting place.
            if (!WaitFor(text, limit)) {
                return false;
            }
            end = std::max(end, m_cursor);
        }
        m_cursor = end;
        return true;
    }
    // Returns the exit code, -1 if a signal ended the shell, or -2 if it was still running after
    // 30 seconds.
    int Wait()
    {
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        char buf[4096];
        while (Clock::now() < deadline) {
            // Asks without blocking so that the loop can keep emptying the terminal; a shell stuck
            // on writing to a full one could not exit.
            pid_t got = waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                ssize_t n = read(m_fd, buf, sizeof(buf));
                if (n > 0) {
                    m_out.append(buf, static_cast<size_t>(n));
                }
            }
        }
        return -2;
    }
    const std::string& Output() const { return m_out; }
    // The file exists only while this object lives, because the destructor deletes it.
    std::string HistoryFile() const { return m_home + "/.rilctl_history"; }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_home;
    std::string m_out;
    // Index in m_out of the first character that no wait has passed yet.
    size_t m_cursor = 0;
};

TEST(RilctlShell, InteractiveShellRunsRequestsAndPrintsNotificationsAsTheyArrive)
{
    PtyProcess p;
    ASSERT_TRUE(p.Start());
    // Waiting for the prompt first makes sure the shell is ready to read before anything is typed.
    ASSERT_TRUE(p.WaitFor("rilctl> ")) << p.Output();
    p.Type("calls\r");
    ASSERT_TRUE(p.WaitFor("#1 calls -> ok")) << p.Output();
    ASSERT_TRUE(p.WaitFor("rilctl> ")) << p.Output();
    // A call from the network while the prompt waits: its notifications appear without a command.
    p.Type("sim ring +447700900123\r");
    // The ring may be held until its caller id has been checked, so the two lines come in either order.
    ASSERT_TRUE(p.WaitForAll({"* ring: type=voice", "* caller-id: number=+447700900123"})) << p.Output();
    p.Type("answer\r");
    ASSERT_TRUE(p.WaitFor("answer -> ok")) << p.Output();
    p.Type("sim hangup all\r");
    ASSERT_TRUE(p.WaitFor("* disconnect: by=remote")) << p.Output();
    // Errors keep the shell running.
    p.Type("dail 1\r");
    ASSERT_TRUE(p.WaitFor("unknown request \"dail\"")) << p.Output();
    // Line editing: a typo rubbed out with backspace, and the history recalls the last line (Ctrl-P).
    p.Type("callx\x7fs\r");
    // Backspace (0x7f) removes the x and the s completes "calls". Id 3 shows that calls and answer
    // used ids 1 and 2, while the sim commands and the refused "dail" took none.
    ASSERT_TRUE(p.WaitFor("#3 calls -> ok")) << p.Output();
    p.Type("\x10\r");
    ASSERT_TRUE(p.WaitFor("#4 calls -> ok")) << p.Output();
    // A PIN never reaches the history file.
    p.Type("pin 9876\r");
    // Whether the PIN is accepted does not matter here, only that the command has run before the
    // history is checked.
    ASSERT_TRUE(p.WaitFor("pin -> ")) << p.Output();
    // Tab completes request names.
    p.Type("equip\t-state\r");
    // Tab has to extend "equip" to "equipment" for the typed "-state" to complete the name.
    ASSERT_TRUE(p.WaitFor("equipment-state -> ")) << p.Output();
    p.Type("quit\r");
    // The mistyped "dail" is what brings the 2: alone on a command line it ends with that code as
    // well.
    EXPECT_EQ(p.Wait(), 2) << "the shell ends with the worst exit code of its commands:\n" << p.Output();
    std::string history = ReadFile(p.HistoryFile());
    // Shows that the history was written at all; otherwise the check for the missing PIN would
    // pass on an empty file.
    EXPECT_NE(history.find("sim ring +447700900123"), std::string::npos) << history;
    EXPECT_EQ(history.find("9876"), std::string::npos) << history;
}

}  // namespace
