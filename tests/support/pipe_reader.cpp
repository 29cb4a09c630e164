/*
 * Collects everything written to a pipe's read end on a background thread: the constructor makes
 * the descriptor non-blocking and starts Read, which polls it together with a private stop pipe
 * and appends what arrives to bytes_. Finish writes one byte to the stop pipe, joins the thread,
 * closes all three descriptors and returns the bytes; later calls return the same bytes again.
 */
#include "pipe_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

TPipeReader::TPipeReader(int readEnd) : fd_(readEnd) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Read(); });
}

TPipeReader::~TPipeReader() {
    Finish();
}

std::string TPipeReader::Finish() {
    if (thread_.joinable()) {
        const char mark = 's';
        while (::write(stop_[1], &mark, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        for (const int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
        fd_ = stop_[0] = stop_[1] = -1;
    }
    // Read only after the join, so the thread no longer touches bytes_.
    return bytes_;
}

// Reads whenever there is something to read; ends at the end of the stream, or at the stop
// once nothing is left to read.
void TPipeReader::Read() {
    char buffer[65536];
    for (;;) {
        pollfd ready[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Data is drained before the stop is honoured, so output written before Finish is not
        // lost.
        if (ready[0].revents != 0) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                bytes_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            // Zero means every writer has closed its end.
            if (n == 0) return;
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (ready[1].revents != 0) return;
    }
}

int OpenNamedPipeForReading(const std::string& path) {
    // O_NONBLOCK lets opening a FIFO for reading return before any writer has opened it.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
