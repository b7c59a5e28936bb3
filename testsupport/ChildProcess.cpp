// Forked test children.
#include "testsupport/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

namespace culvane::testing {

std::string InChild(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string result = body();
        // A write may take only part of the text, so the rest is sent from where it stopped.
        for (std::size_t at = 0; at < result.size();) {
            const ssize_t n = ::write(pipeFds[1], result.data() + at, result.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char chunk[512];
    // Reading comes before waitpid: a child with more text than the pipe holds would block in its
    // write while the parent waited for it. The loop ends once the write ends are closed, hence
    // the parent closes its own first.
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        result.append(chunk, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

std::string InChildAsNobody(const std::function<std::string()>& body) {
    return InChild([&] {
        // The group goes first, since after setuid the child no longer has the right to change it.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return std::string("not nobody");
        return body();
    });
}

} // namespace culvane::testing
