#include "base/StandardFds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool StandardFds_ensureOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open takes the lowest free number, and every number below fd is open by now: the new
        // descriptor is fd itself.
        const int opened = open("/dev/null", O_RDONLY | O_NOCTTY);
        if (opened != fd) {
            if (opened >= 0) {
                close(opened);
                errno = EBADF;
            }
            return false;
        }
    }
    return true;
}
