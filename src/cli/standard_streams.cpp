#include "cli/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvast {

namespace {

bool closed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

StandardStreams openClosedStandardStreams() {
    StandardStreams streams;
    bool* const wasClosed[] = {&streams.inputClosed, &streams.outputClosed, &streams.errorsClosed};
    // In order: open() gives the lowest free number, which is then this one.
    for (int fd = 0; fd < 3; ++fd) {
        if (!closed(fd)) continue;
        *wasClosed[fd] = true;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) ::close(opened);
            streams.ready = false;
        }
    }
    return streams;
}

}  // namespace kelvast
