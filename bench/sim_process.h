// The modem simulator in a child process of its own, so that the driver's figures (CPU profile, resident size)
// carry nothing of the simulator: the child serves the master side of a pty, the driver opens the slave.
//
// SimProcess::Spawn forks; call it before the process starts any thread (main() does it first). The child
// clears the simulator's command log once a second (a soak sends millions of commands) and ends when the
// parent closes the control pipe or dies.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace bench {

class SimProcess {
public:
    // Forks the children and waits for their slave paths: simulator 0 serves the driver, simulator 1 the
    // bench's own direct exchanges. False (with error set) when that fails.
    static bool Spawn(std::string* error);
    // The process-wide instances (after a successful Spawn); null for an index out of range.
    static SimProcess* Get(size_t index = 0);
    // Stops every simulator.
    static void StopAll();

    const std::string& SlavePath() const { return m_slave; }
    // Stops the child and waits for it.
    void Stop();

    // Wraps a started child (Spawn's helper).
    static SimProcess* Make(pid_t pid, int control, const std::string& slave);

private:
    pid_t m_pid = -1;
    int m_control = -1;   // write end of the control pipe
    std::string m_slave;
};

}  // namespace bench
