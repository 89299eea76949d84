#include "common/FileDescriptor.h"

#include <unistd.h>

namespace vantrel {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int FileDescriptor::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// close() is not retried on EINTR: on Linux the descriptor is gone whatever it returns, and a
// second close could hit a descriptor another thread has opened meanwhile.
void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace vantrel
