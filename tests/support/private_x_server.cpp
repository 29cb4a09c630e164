#include "private_x_server.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long the server may take to come up (it compiles its keymap first).
constexpr int StartTimeoutMs = 20000;
// How long the server may take to end once asked, and how often it is asked.
constexpr int StopTimeoutMs = 10000;
constexpr int StopPollMs = 50;

bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

// Ends the server pid and reaps it; its exit status. Xvfb's SIGTERM handler
// only sets a flag that its event loop reads after its wait: a signal that
// lands just before the wait begins is seen when the wait ends, which may be
// ten minutes later. So the signal is sent again until the server is gone
// (each one cuts a wait short), and after StopTimeoutMs it is killed.
int StopServer(pid_t pid) {
    int status = 0;
    for (int waited = 0;; waited += StopPollMs) {
        kill(pid, waited < StopTimeoutMs ? SIGTERM : SIGKILL);
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) return status;
        usleep(StopPollMs * 1000);
    }
}

} // namespace

bool TPrivateXServer::Start(const std::string& screen, std::string* error) {
    if (pid_ > 0) return true;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return Fail(error, std::string("pipe: ") + strerror(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return Fail(error, std::string("fork: ") + strerror(errno));
    }
    if (pid == 0) {
        // The server ends with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // The write end becomes descriptor 3, kept open across exec; the
        // server writes its display number there once it accepts clients.
        if (dup2(ready[1], 3) < 0) _exit(127);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1); // the server's start-up chatter is not the test's
        }
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    pid_ = pid;

    std::string number;
    bool ended = false;
    while (!ended) {
        pollfd wait{ready[0], POLLIN, 0};
        const int polled = poll(&wait, 1, StartTimeoutMs);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break; // timed out
        char chunk[32];
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // the server closed it: it failed to start
        number.append(chunk, size_t(got));
        ended = number.find('\n') != std::string::npos;
    }
    close(ready[0]);
    if (!ended) {
        const int status = StopServer(pid_);
        const bool exited = WIFEXITED(status);
        pid_ = -1;
        if (exited && WEXITSTATUS(status) == 127)
            return Fail(error, "Xvfb could not be started (is the xvfb package installed?)");
        return Fail(error, "Xvfb did not report a display within " +
                               std::to_string(StartTimeoutMs / 1000) + " s");
    }
    number.erase(number.find('\n'));
    display_ = ":" + number;
    return true;
}

TPrivateXServer::~TPrivateXServer() {
    if (pid_ > 0) StopServer(pid_);
}
