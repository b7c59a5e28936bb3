// How the programs meet the signals that end a process (Ctrl+C, kill, a closed terminal, the
// end of a desktop session): the temporary files of unfinished saves are removed, and a file
// being overwritten in place, which cannot be undone half way, is finished first, so a stopped
// run leaves either the old file whole or the new one whole.
#pragma once

namespace culvane {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP. Without notifyFd, a signal removes the
// temporary files of unfinished saves (RemoveUnfinishedTemporaryFiles) and then ends the process
// as the signal would have. With notifyFd, the first such signal only writes its number, as one
// byte, to notifyFd, so that the program can end in order (a window closes as a close does and
// writes its settings); a later one ends the process as above, for a program that cannot.
// Either way a signal that arrives while an EndingSignalsHeld exists takes effect only once the
// last of them has ended.
void HandleEndingSignals(int notifyFd = -1);

// While one of these exists, in any thread, the ending signals are held back. For steps that
// must not be cut short half way and end within a bounded time, such as writing a file over in
// place. Costs two atomic operations; signals are never lost, only delayed. A thread that makes
// one after an ending signal has begun to end the process waits for the end instead of starting
// its step.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

} // namespace culvane
