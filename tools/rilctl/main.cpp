// rilctl: the driver's command-line client. Loads librildrv.so as the device manager does, on a serial port or
// on the built-in simulator, issues requests by name and prints what the driver answers and reports.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/rilctl/demo.h"
#include "tools/rilctl/pdu.h"
#include "tools/rilctl/session.h"
#include "tools/rilctl/shell.h"
#include "tools/rilctl/wire.h"

namespace {

// Parses the options, settles what can be done without the driver, and runs the rest on a single
// Session. Option parsing stops at "--" or at the first word that is not an option, and the
// remaining words form the command. The pdu and help commands and unknown request names finish
// before the driver library is loaded. Otherwise control passes through Start, then the demo, the
// shell or one request, then Stop. Trace and journal paths travel as environment variables, set
// before the session starts.
const char kUsage[] =
    "usage: rilctl [OPTIONS] [REQUEST ARGS... | demo | shell | pdu decode HEX | pdu encode NUMBER TEXT | help]\n"
    "options:\n"
    "  --port DEVICE      the modem's serial port (default: the built-in simulator on a pty)\n"
    "  --registry FILE    registry file merged before the driver starts (not written back)\n"
    "  --trace FILE       the driver's debug trace, one line each\n"
    "  --journal FILE     the platform journal (every platform effect)\n"
    "  --json             one JSON object per line instead of readable lines\n"
    "  --time-scale N     run driver time N times faster (default 1 on a port, 10 on the simulator)\n"
    "  --timeout MS       driver milliseconds to wait for a completion (default 120000)\n"
    "  --sim-pin          simulator: the SIM asks for its PIN (1234) at power-on\n"
    "  --transcript FILE  simulator: write every AT exchange to FILE\n"
    "  --driver PATH      the driver library (default: the one built beside rilctl)\n"
    "Without a request, rilctl runs a shell (line editing when stdin is a terminal, else one command per line).\n"
    "Exit status: 0 done, 1 the driver refused or failed the request, 2 bad name, argument or option.";

// An empty command counts as needing the driver because it opens the shell. In main, pdu and help
// have returned before this is called, so only --help still matters, reached as in "rilctl --
// --help".
bool NeedsDriver(const std::vector<std::string>& command)
{
    return !(command.size() >= 1 && (command[0] == "pdu" || command[0] == "help" || command[0] == "--help"));
}

}  // namespace

int main(int argc, char** argv)
{
    rilctl::SessionOptions options;
    bool json = false;
    std::vector<std::string> command;
    // Writes plain text to stderr even with --json, since option errors arise before the printer
    // exists.
    auto usageError = [&](const std::string& why) {
        std::fprintf(stderr, "rilctl: %s\n%s\n", why.c_str(), kUsage);
        return rilctl::kExitUsage;
    };
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next word by moving the loop's own index, whatever that word looks like:
        // "--trace --json" names a file called --json. At the end of the line it returns false and
        // leaves the target alone.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--") {
            // Steps over the "--" itself so that the command starts at the word behind it.
            ++i;
            break;
        } else if (a == "--port") {
            // An empty path is refused because an empty options.port stands for the simulator.
            if (!value(options.port) || options.port.empty()) return usageError("--port needs a device path");
        } else if (a == "--registry") {
            if (!value(options.registry)) return usageError("--registry needs a file");
        } else if (a == "--trace") {
            if (!value(v)) return usageError("--trace needs a file");
            // The last argument replaces a value inherited from the caller's environment.
            setenv("RIL_TRACE", v.c_str(), 1);
        } else if (a == "--journal") {
            if (!value(v)) return usageError("--journal needs a file");
            setenv("RIL_JOURNAL", v.c_str(), 1);
        } else if (a == "--json") {
            json = true;
        } else if (a == "--time-scale") {
            DWORD n = 0;
            // The tests run left to right, so n is looked at only after it was parsed. 1 and 1000
            // pass; 0 and 1001 do not.
            if (!value(v) || !rilctl::ParseNumber(v, n) || n == 0 || n > 1000) {
                return usageError("--time-scale needs a factor 1..1000");
            }
            options.timeScale = n;
        } else if (a == "--timeout") {
            DWORD n = 0;
            if (!value(v) || !rilctl::ParseNumber(v, n) || n == 0) return usageError("--timeout needs milliseconds");
            options.timeoutMs = n;
        } else if (a == "--sim-pin") {
            options.simPin = true;
        } else if (a == "--transcript") {
            if (!value(options.transcript)) return usageError("--transcript needs a file");
        } else if (a == "--driver") {
            if (!value(options.library)) return usageError("--driver needs a path");
        } else if (a == "-h" || a == "--help") {
            std::printf("%s\n", kUsage);
            return rilctl::kExitOk;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            // Only a double dash makes an unknown option. A word such as "-5" ends the parsing and
            // starts the command.
            return usageError("unknown option " + a);
        } else {
            break;
        }
    }
    for (; i < argc; ++i) {
        command.emplace_back(argv[i]);
    }

    rilctl::Printer printer(json);
    if (!command.empty() && command[0] == "pdu") {
        std::string out;
        int rc = rilctl::RunPduCommand(std::vector<std::string>(command.begin() + 1, command.end()), json, out);
        // Both results and errors of the pdu command go to stdout; the exit code tells them apart.
        std::printf("%s\n", out.c_str());
        return rc;
    }
    if (!command.empty() && command[0] == "help") {
        std::printf("%s\n%s\n", kUsage, rilctl::HelpText().c_str());
        return rilctl::kExitOk;
    }
    bool demo = !command.empty() && command[0] == "demo";
    if (demo) {
        if (!options.port.empty()) {
            return usageError("the demo runs on the built-in simulator; leave out --port");
        }
        // The tour opens with a SIM that asks for its PIN, so this is set whether or not --sim-pin
        // was given.
        options.simPin = true;
    }
    // A name that is not a request is refused before the driver is loaded.
    if (!command.empty() && !demo && command[0] != "shell" && NeedsDriver(command)) {
        size_t used = 0;
        // This checks the name alone, not the arguments. The words sim and wait are let through
        // without a lookup and are left to Session::Run.
        if (command[0] != "sim" && command[0] != "wait" && rilctl::FindRequest(command, &used) == nullptr) {
            printer.Error("unknown request \"" + command[0] + "\" (\"rilctl help\" lists them)");
            return rilctl::kExitUsage;
        }
    }

    rilctl::Session session(printer);
    std::string error;
    if (!session.Start(options, &error)) {
        printer.Error("cannot start the driver: " + error);
        return rilctl::kExitDriverError;
    }
    int rc = rilctl::kExitOk;
    if (demo) {
        rc = rilctl::RunDemo(session);
    } else if (command.empty() || command[0] == "shell") {
        // Line editing needs a terminal at both ends; with either stdin or stdout redirected, the
        // shell gets false.
        rc = rilctl::RunShell(session, isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0);
    } else {
        rc = session.Run(command);
    }
    // Reached after every branch above, so a session that started is stopped before the exit code
    // is returned.
    session.Stop();
    return rc;
}
