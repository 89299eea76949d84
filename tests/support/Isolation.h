#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vantrel::test {

// Gives the test process a network namespace of its own (only `lo`, up) and a mount namespace
// in which "/usr/share/vantrel", "/etc/vantrel" and "/data" are empty folders on tmpfs that
// belong to this process alone. Nothing on the real file system is created or changed. Must
// run before any thread exists; the test main calls it. When it fails, the process keeps its
// original namespaces and isolated() tells why. Without root it first enters a user
// namespace (the caller becomes root inside); in a chroot, where "/" is no mount's root, it
// makes the mounts private from the root of the mount namespace, which takes root: the kernel
// refuses a user namespace there.
void isolateProcess();

// Brings up `lo` in the calling thread's network namespace (a new one has it down); throws
// std::runtime_error when it cannot.
void bringLoopbackUp();

// True when every part of the isolation is in place.
bool isolated();
// isolateProcess(), for a program that cannot run without it (a benchmark): false, with a line
// on standard error saying why, when the isolation could not be made.
bool isolateOrSay();
// Why the isolation could not be made; empty when isolated().
const std::string& isolationFailure();
// True when the process started in a chroot ("/" no mount's root), where the kernel gives
// no user namespace, so only root has the isolation.
bool startedInChroot();
// True when the isolation went through a user namespace (the process was not root): there
// the process can neither make device nodes nor become another user.
bool isolatedInUserNamespace();
// True when the process is root of the machine: uid 0 in the initial user namespace, neither
// in one of its own nor in a container's.
bool rootOfTheMachine();

// The catalogue folders that are empty and private inside the isolation.
const std::vector<std::string>& isolatedFolders();

// Writes `content` to the absolute path `path`, which must lie in one of isolatedFolders(),
// creating the folders on the way; returns the path. Throws std::logic_error when the
// process is not isolated or the path lies elsewhere, so a test can never write to the real
// /etc.
std::string writeIsolated(const std::string& path, const std::string& content);
// Creates the absolute folder `path` (in one of isolatedFolders()); returns the path.
std::string mkdirIsolated(const std::string& path);
// Covers the folder `folder` with a tmpfs of this process's mount namespace that holds a copy
// of it, so that what the test changes there never reaches the machine. The copy is made into
// the tmpfs through its descriptor before it is attached: no second view of the original is
// ever mounted, so removing a test's folder can never reach it. Throws std::logic_error when
// the process is not isolated.
void coverWithPrivateCopy(const std::string& folder);
// Empties isolatedFolders() again, for several tests run in one process; does nothing when
// the process is not isolated.
void clearIsolatedFolders();

}  // namespace vantrel::test

// Skips the current test when the process could not be isolated (no user namespaces and not
// root, or an ordinary user in a chroot). scripts/ctest.sh fails a run with such a skip.
#define VANTREL_REQUIRE_ISOLATION()                                                              \
    do {                                                                                         \
        if (!::vantrel::test::isolated()) {                                                      \
            GTEST_SKIP() << "needs its own namespaces: " << ::vantrel::test::isolationFailure(); \
        }                                                                                        \
    } while (false)

// Skips the current test unless rootOfTheMachine(); `what` says what needs it ("to make device
// nodes").
#define VANTREL_REQUIRE_ROOT(what)                                                  \
    do {                                                                            \
        if (!::vantrel::test::rootOfTheMachine()) {                                 \
            GTEST_SKIP() << "needs root " << (what)                                 \
                         << (::geteuid() == 0 ? " (a user namespace cannot)" : ""); \
        }                                                                           \
    } while (false)
