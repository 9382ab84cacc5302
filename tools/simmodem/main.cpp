// simmodem: serves the simulated modem on a new pty.
//
//   simmodem --pty [--script FILE] [--transcript FILE] [--link PATH] [--pin PIN] [--ignore-stdin]
//
// Prints the slave path on stdout (one line) and serves until SIGINT or SIGTERM, the end of stdin, or an
// "end" step of the script. Lines typed on stdin are run at once as script steps ("ring +441234",
// "urc +CREG: 1", "sms-text +441234 hello").
#include "tools/simmodem/simmodem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The handler writes into this pipe and the poll loop in main() watches its read end, so a signal
// that arrives just before poll() still wakes it. Both ends are -1 until main() creates the pipe,
// which has to happen before the handlers are installed.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write(), which may be called from a signal handler. The pipe is non-blocking,
// so a full one cannot hang the handler.
void OnSignal(int) {
  char c = 's';
  ssize_t r = ::write(g_signalPipe[1], &c, 1);
  (void)r;
}

void Usage() {
  std::fprintf(stderr,
               "usage: simmodem --pty [--script FILE] [--transcript FILE] [--link PATH] [--pin PIN] "
               "[--ignore-stdin]\n"
               "  --pty            create a pty and print its slave path\n"
               "  --script FILE    play a scenario (docs/simmodem.md)\n"
               "  --transcript F   write every exchange to F\n"
               "  --link PATH      also make PATH a symbolic link to the slave\n"
               "  --pin PIN        the SIM asks for this PIN after power-on\n"
               "  --ignore-stdin   do not stop at the end of stdin\n");
}

// stdin is /dev/null (a background job): its end means nothing.
bool StdinIsNull() {
  struct stat a{}, b{};
  // A stdin that cannot be examined, such as a closed descriptor, counts as null and is then not
  // watched.
  if (::fstat(0, &a) != 0) return true;
  if (::stat("/dev/null", &b) != 0) return false;
  return S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = false, ignoreStdin = false;
  std::string script, transcript, link, pin;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument by advancing the loop index. When there is none it returns false, so
    // a trailing "--script" matches no later test and ends in the usage text with status 2.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--pty") {
      pty = true;
    } else if (a == "--ignore-stdin") {
      ignoreStdin = true;
    } else if ((a == "--script" && value(&script)) || (a == "--transcript" && value(&transcript)) ||
               (a == "--link" && value(&link)) || (a == "--pin" && value(&pin))) {
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  if (!pty) {
    Usage();
    return 2;
  }

  simmodem::Script scenario;
  std::string error;
  // The whole script is parsed before Start(), so a bad line ends the run before a slave path is
  // printed.
  if (!script.empty() && !simmodem::Script::Load(script, &scenario, &error)) {
    std::fprintf(stderr, "simmodem: %s\n", error.c_str());
    return 2;
  }
  simmodem::SimModem modem;
  if (!transcript.empty() && !modem.SetTranscript(transcript)) {
    std::fprintf(stderr, "simmodem: cannot write %s\n", transcript.c_str());
    return 2;
  }
  if (!pin.empty()) {
    modem.SetPins(pin, "12345678");
    modem.SetPinRequired(true);
    modem.Reset();
  }
  if (!modem.Start(&error)) {
    std::fprintf(stderr, "simmodem: %s\n", error.c_str());
    return 1;
  }
  std::string slave = modem.SlavePath();
  // symlink() fails if the path exists, so the old entry goes first; a missing one is no error.
  if (!link.empty()) {
    ::unlink(link.c_str());
    if (::symlink(slave.c_str(), link.c_str()) != 0) {
      std::fprintf(stderr, "simmodem: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("%s\n", slave.c_str());
  // stdout is fully buffered when it is a pipe, so without the flush a parent process waiting for
  // the path would get nothing while the modem serves.
  std::fflush(stdout);

  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  simmodem::ScriptPlayer player;
  if (!script.empty()) player.Start(modem, scenario);

  bool watchStdin = !ignoreStdin && !StdinIsNull();
  std::string pending;
  int rc = 0;
  for (;;) {
    // poll() skips a negative descriptor and leaves its revents at 0, so the slot can stay when
    // stdin is not watched.
    pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {watchStdin ? 0 : -1, POLLIN, 0}};
    // A script that ends the run is looked at four times a second.
    int timeout = script.empty() ? -1 : 250;
    int n = ::poll(fds, 2, timeout);
    // After EINTR both revents are still 0, so the round falls through and the next one finds the
    // byte in the pipe.
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
    // A closed pipe may report only POLLHUP; read() then returns 0 and ends the loop.
    if (watchStdin && (fds[1].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      ssize_t r = ::read(0, buf, sizeof buf);
      if (r <= 0) break;
      pending.append(buf, static_cast<size_t>(r));
      size_t nl;
      // One read may hold several lines or part of one: "ring +44" stays in pending until "1234"
      // and the newline arrive.
      while ((nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // Caught here because running an end step through RunScriptLine() has no effect. The jump
        // leaves both loops and still reaches the cleanup.
        if (line == "quit" || line == "end") goto done;
        if (!simmodem::RunScriptLine(modem, line, &error)) std::fprintf(stderr, "simmodem: %s\n", error.c_str());
      }
    }
    // A script that merely runs out leaves the modem serving; only an end step or a failed script
    // stops it.
    if (!script.empty() && player.Finished()) {
      if (!player.Error().empty()) {
        std::fprintf(stderr, "simmodem: %s\n", player.Error().c_str());
        rc = 1;
      }
      if (player.EndRequested() || rc) break;
    }
  }
done:
  // The player goes first: its thread calls into the modem until it is joined.
  player.Stop();
  modem.Stop();
  if (!link.empty()) ::unlink(link.c_str());
  return rc;
}
