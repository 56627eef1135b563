// A POSIX file descriptor that is closed when the object ends, whatever way the
// test leaves: devices held open, pipe ends, files opened for one look.
#ifndef TESTS_SUPPORT_OPENFD_H
#define TESTS_SUPPORT_OPENFD_H

#ifndef _WIN32
#include <unistd.h>
#endif

#include <utility>

class OpenFd
{
public:
    explicit OpenFd(int fd = -1) : fd_(fd) {}
    ~OpenFd() { reset(); }
    OpenFd(const OpenFd &) = delete;
    OpenFd &operator=(const OpenFd &) = delete;

    int get() const { return fd_; }
    // Closes the one held and holds fd instead.
    void reset(int fd = -1)
    {
#ifndef _WIN32
        if (fd_ >= 0)
            close(fd_);
#endif
        fd_ = fd;
    }
    void swap(OpenFd &other) { std::swap(fd_, other.fd_); }

private:
    int fd_;
};

#endif
