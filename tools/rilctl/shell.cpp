// Interactive shell on readline's callback interface: the main thread alone talks to readline; records that
// arrive while the prompt is shown are queued by the receiver thread and printed by the main loop above the
// prompt, records that arrive while a command runs are printed at once.
#include "tools/rilctl/shell.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>

#include <readline/history.h>
#include <readline/readline.h>

namespace rilctl {

namespace {

// Takes command lines from a prompt or from standard input and passes their words to Session::Run
// through RunLine. Interactive polls the terminal and a pipe: typed characters go to readline,
// which calls OnLine for a finished line, while the output sink puts lines into a queue and writes
// to the pipe so that DrainQueued runs. The busy flag, guarded by the mutex, decides whether the
// sink prints or queues. Both modes keep the highest exit code seen and return it.
constexpr char kPrompt[] = "rilctl> ";

struct ShellState {
    Session* session = nullptr;
    // Guards busy and queued, which the sink and the main loop share; quit and worst need no lock
    // because OnLine and the loop use them on the same thread.
    std::mutex mutex;
    bool busy = false;  // a command runs: print directly
    std::deque<std::string> queued;
    int wake[2] = {-1, -1};
    bool quit = false;
    int worst = kExitOk;
};

ShellState* g_shell = nullptr;  // readline's line handler has no context argument

std::string HistoryPath()
{
    const char* home = std::getenv("HOME");
    // An empty result means HOME is unset or empty; Interactive then neither reads nor writes a
    // history file.
    return home != nullptr && *home != 0 ? std::string(home) + "/.rilctl_history" : std::string();
}

int RunLine(Session& s, const std::string& line, bool* quit)
{
    std::vector<std::string> words;
    std::string error;
    if (!SplitWords(line, words, error)) {
        s.Out().Error(error);
        return kExitUsage;
    }
    if (words.empty() || words[0][0] == '#') {
        return kExitOk;
    }
    if (words[0] == "quit" || words[0] == "exit") {
        *quit = true;
        return kExitOk;
    }
    return s.Run(words);
}

// Tab completion of the first word: request names (the first word of two-word names) and shell commands.
char* NameGenerator(const char* text, int state)
{
    // Static because readline calls this once per match: state 0 builds the list, later calls step
    // through it until a null pointer ends it.
    static std::vector<std::string> matches;
    static size_t next = 0;
    if (state == 0) {
        matches.clear();
        next = 0;
        std::string prefix = text;
        auto add = [&](const std::string& name) {
            if (name.compare(0, prefix.size(), prefix) == 0 &&
                std::find(matches.begin(), matches.end(), name) == matches.end()) {
                matches.push_back(name);
            }
        };
        for (const RequestRow& row : RequestTable()) {
            std::string name = row.name;
            add(name.substr(0, name.find(' ')));
        }
        for (const char* extra : {"help", "pdu", "sim", "wait", "quit"}) {
            add(extra);
        }
    }
    if (next >= matches.size()) {
        return nullptr;
    }
    // readline frees each match itself, so it must get its own malloc'ed copy.
    return strdup(matches[next++].c_str());
}

char** Complete(const char* text, int start, int /*end*/)
{
    rl_attempted_completion_over = 1;  // no file names
    if (start != 0) {
        return nullptr;
    }
    return rl_completion_matches(text, NameGenerator);
}

void OnLine(char* text)
{
    ShellState& st = *g_shell;
    // readline passes a null pointer at end of input; the newline leaves the cursor below the
    // unfinished prompt.
    if (text == nullptr) {
        std::fputc('\n', stdout);
        st.quit = true;
        return;
    }
    std::string line = text;
    std::free(text);
    // A line with a PIN or password is never kept: the history file would hold it in the clear, and
    // recalling a masked copy would spend a PIN attempt.
    std::vector<std::string> words;
    std::string ignored;
    bool secret = false;
    if (SplitWords(line, words, ignored)) {
        MaskedLine(words, &secret);
    }
    if (!line.empty() && !secret) {
        add_history(line.c_str());
    }
    {
        // The lock ends with this block, before RunLine: the sink locks the same non-recursive
        // mutex, so holding it would deadlock on the command's first output.
        std::lock_guard<std::mutex> lock(st.mutex);
        st.busy = true;
    }
    int rc = RunLine(*st.session, line, &st.quit);
    st.worst = std::max(st.worst, rc);
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.busy = false;
    }
}

void DrainQueued(ShellState& st)
{
    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        lines.swap(st.queued);
    }
    char buf[64];
    while (read(st.wake[0], buf, sizeof(buf)) > 0) {
    }
    if (lines.empty()) {
        return;
    }
    // Removes the prompt and the half-typed text, which stay in readline's buffer and are drawn
    // again below the printed lines.
    rl_clear_visible_line();
    for (const std::string& l : lines) {
        std::fwrite(l.data(), 1, l.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    rl_forced_update_display();
}

int Interactive(Session& s)
{
    ShellState st;
    st.session = &s;
    if (pipe(st.wake) != 0) {
        s.Out().Error(std::string("pipe: ") + std::strerror(errno));
        return kExitDriverError;
    }
    for (int fd : st.wake) {
        int flags = fcntl(fd, F_GETFL);
        // Without O_NONBLOCK the read loop in DrainQueued would hang on an empty pipe, and a full
        // pipe would block the sink while it holds the mutex.
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    g_shell = &st;
    s.Out().SetSink([&st](const std::string& line) {
        std::lock_guard<std::mutex> lock(st.mutex);
        if (st.busy) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return;
        }
        st.queued.push_back(line);
        char b = 1;
        ssize_t ignored = write(st.wake[1], &b, 1);
        (void)ignored;
    });
    std::string history = HistoryPath();
    if (!history.empty()) {
        read_history(history.c_str());
    }
    std::printf("rilctl shell: \"help\" lists the requests, \"quit\" ends. Notifications print as they arrive.\n");
    std::fflush(stdout);
    rl_readline_name = "rilctl";
    rl_attempted_completion_function = Complete;
    rl_callback_handler_install(kPrompt, OnLine);
    while (!st.quit) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {st.wake[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            DrainQueued(st);
        }
        // POLLHUP counts as readable so that readline meets the end of input and OnLine sets quit;
        // otherwise the loop would spin.
        if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
            rl_callback_read_char();
        }
    }
    rl_callback_handler_remove();
    if (!history.empty()) {
        write_history(history.c_str());
        history_truncate_file(history.c_str(), 1000);
    }
    // The sink refers to st, a local, so it must be gone before this function returns.
    s.Out().SetSink(nullptr);
    DrainQueued(st);
    g_shell = nullptr;
    close(st.wake[0]);
    close(st.wake[1]);
    return st.worst;
}

int Script(Session& s)
{
    int worst = kExitOk;
    bool quit = false;
    std::string line;
    while (!quit && std::getline(std::cin, line)) {
        // A failing command does not stop the script; with results 0, 3 and 1 the return value is
        // 3.
        worst = std::max(worst, RunLine(s, line, &quit));
    }
    return worst;
}

}  // namespace

int RunShell(Session& session, bool interactive)
{
    return interactive ? Interactive(session) : Script(session);
}

}  // namespace rilctl
