// The interactive shell (readline: line editing, history in ~/.rilctl_history) and the line-by-line script
// mode used when stdin is not a terminal.
#pragma once

#include "tools/rilctl/session.h"

namespace rilctl {

// Runs commands until "quit" or the end of input. Interactive: notifications print as they arrive, above the
// prompt. Script mode: one command per line, "#" starts a comment. Returns the highest exit code of any
// command (0 when all succeeded).
int RunShell(Session& session, bool interactive);

}  // namespace rilctl
