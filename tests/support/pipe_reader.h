// pipe_reader: takes what a pipe, a named pipe or a socket delivers, on a
// thread of its own, so that a writer in this or another process never waits
// for the test.
//
// The reader owns the descriptor it is given (the read end; it is made
// non-blocking and closed by Finish or the destructor). Finish is called once
// the writer is done (its process has ended, or the call that wrote has
// returned and the test closed its own write end): it takes what is still
// buffered, stops, and gives back every byte that came, in order. A named
// pipe that no writer ever opened gives "".
#pragma once

#include <string>
#include <thread>

class TPipeReader {
  public:
    explicit TPipeReader(int readEnd);
    ~TPipeReader();
    TPipeReader(const TPipeReader&) = delete;
    TPipeReader& operator=(const TPipeReader&) = delete;

    std::string Finish();

  private:
    void Read();

    int fd_;
    int stop_[2] = {-1, -1};
    std::string bytes_;
    std::thread thread_;
};

// Opens the named pipe at path for reading without waiting for a writer, so
// that a writer's open does not wait either; -1 when it cannot.
int OpenNamedPipeForReading(const std::string& path);
