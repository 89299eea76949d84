/*
 * Checks who closes a descriptor: an owner closes it when destroyed, reset or assigned over, but
 * not after a move or release() has taken it away.
 */
#include "common/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace vantrel {
namespace {

// F_GETFD changes nothing and fails on a number that is not open.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int openNull() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(FileDescriptor, ClosesOnceWhateverWayItIsGivenUp) {
    int first = -1;
    {
        FileDescriptor owner(openNull());
        first = owner.get();
        ASSERT_TRUE(owner.valid());
        FileDescriptor moved(std::move(owner));
        EXPECT_FALSE(owner.valid());  // NOLINT(bugprone-use-after-move): the point of the test
        EXPECT_EQ(moved.get(), first);
        EXPECT_TRUE(isOpen(first));
    }
    // Checked before the next openNull(), which could be given the same number and make it look
    // open.
    EXPECT_FALSE(isOpen(first));

    FileDescriptor target(openNull());
    const int replaced = target.get();
    FileDescriptor source(openNull());
    const int kept = source.get();
    target = std::move(source);
    EXPECT_FALSE(isOpen(replaced));  // moving onto an owner closes what it held
    EXPECT_EQ(target.get(), kept);
    FileDescriptor& same = target;
    target = std::move(same);  // moving onto itself must not close it
    EXPECT_TRUE(isOpen(kept));

    // release() leaves the closing to the caller; reset(released) hands the number back, and the
    // plain reset() then closes it.
    const int released = target.release();
    EXPECT_FALSE(target.valid());
    EXPECT_TRUE(isOpen(released));
    target.reset(released);
    target.reset();
    EXPECT_FALSE(isOpen(released));
}

TEST(FileDescriptor, TakesAFailedOpenAsNoDescriptor) {
    const FileDescriptor failed(::open("/nonexistent/file", O_RDONLY));
    EXPECT_FALSE(failed.valid());
    EXPECT_EQ(failed.get(), -1);
}

}  // namespace
}  // namespace vantrel
