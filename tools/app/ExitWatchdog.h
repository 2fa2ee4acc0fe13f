#pragma once
// ExitWatchdog: the bound on a run after a termination signal. The run ends on a signal through its
// ordinary steps (the step under way, then the services' flush), and each of them waits at most its
// own time; but a thread blocked where no time-out reaches it (an open of a named pipe, a write to a
// paused terminal or a full pipe) would hold the process for ever. Armed on the first signal, the
// watchdog ends the process when it is still there once the bound has passed: it says so in one line,
// gives what is buffered for the standard streams a short moment to go out, and leaves with the
// status a signal's ending has, skipping the rest of the ending (whatever the stores did not write or
// send stays as they last stored it, as after a kill).
//
//   ExitWatchdog::arm(10, 128 + SIGTERM, "the run did not end within 10 s of SIGTERM");
//
// Its thread only waits, so arming it never blocks (the signal's own line may: armed first). Nothing
// disarms it: a process that ended by itself takes the watchdog with it.
//
// Thread: any; the first call arms, later calls do nothing.

#include <string>

namespace weather {

class ExitWatchdog {
public:
    ExitWatchdog() = delete;

    // Ends the process `seconds` from now with exit status `status` unless it ended before, saying
    // `line` (as a warning of the application) first. Of `seconds`, the last kFlushSeconds are left
    // for the line and the standard streams' buffers; what cannot be written by then is dropped.
    static void arm(double seconds, int status, std::string line);

    static constexpr double kFlushSeconds = 0.5;
};

} // namespace weather
