/*
 * Answers from fixed POSIX values and argv, and fills closed standard descriptors by probing 0, 1
 * and 2 in ascending order.
 */
#include "os/process.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tally::os {

std::string_view text_line_end() {
    return "\n";
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // With argc 0, argv + 1 would lie beyond argv + argc, which is no valid range.
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::string_view null_device_name() {
    return "/dev/null";
}

bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower ones are open by now, so the lowest free number is fd.
        const int opened = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened < 0) return false;
        if (opened != fd) {
            const bool moved = ::dup2(opened, fd) == fd;
            // close may overwrite errno, and the caller reads dup2's reason from it.
            const int saved = errno;
            ::close(opened);
            errno = saved;
            if (!moved) return false;
        }
    }
    return true;
}

}  // namespace tally::os
