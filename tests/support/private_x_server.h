// private_x_server: a virtual X server (Xvfb) of this process's own, for the
// suites that drive the real window.
//
// A window test needs the keyboard focus and the active window; two test
// processes on one X server without a window manager take both from each
// other. Each window test process therefore starts its own server, which
// picks a free display number itself (-displayfd), so parallel processes
// never race for one.
//
// Ownership: the object owns the server process; the destructor ends it and
// waits for it. The server is also told to end if this process dies without
// running the destructor (a crash, an abort). Failure: Start returns false
// and says why in *error; nothing is left running then.
#pragma once

#include <string>
#include <sys/types.h>

class TPrivateXServer {
  public:
    TPrivateXServer() = default;
    ~TPrivateXServer();
    TPrivateXServer(const TPrivateXServer&) = delete;
    TPrivateXServer& operator=(const TPrivateXServer&) = delete;

    // Starts `Xvfb` (found on PATH) with one screen of the given geometry,
    // e.g. "1280x1024x24", and waits until it accepts clients.
    bool Start(const std::string& screen, std::string* error);
    // ":N" once started.
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};
