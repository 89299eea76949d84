/*
 * Runs one thread that waits in epoll for clients to end their sending side and then shuts the
 * socket's receiving side, once no unread byte is left. Callers add and remove sockets by token
 * from their own threads, and `mutex_` guards the map from token to descriptor. A socket that
 * still holds bytes goes into `due_`, whose earliest entry sets how long the next epoll wait may
 * last.
 */
#include "service/HalfCloseWatch.h"

#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantrel {
namespace {

// Shares the value 0 with watch()'s "not watched" answer; socket tokens count up from 1, so no
// socket's event is taken for the stop.
constexpr std::uint64_t kStopToken = 0;
constexpr int kEventsPerWait = 64;
constexpr auto kFirstWait = std::chrono::milliseconds(2);
constexpr auto kLongestWait = std::chrono::milliseconds(100);

}  // namespace

HalfCloseWatch::HalfCloseWatch()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!epoll_.valid() || !stop_.valid()) {
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kStopToken;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.get(), &event) == 0) {
        thread_ = std::thread([this] { run(); });
    }
}

HalfCloseWatch::~HalfCloseWatch() {
    if (thread_.joinable()) {
        // Makes the eventfd readable, which ends an epoll wait that may have no timeout. The join
        // must finish before the members the thread uses are destroyed.
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

// One report per socket is enough: the end of a stream comes once.
std::uint64_t HalfCloseWatch::watch(int socket) {
    if (!thread_.joinable()) {
        return 0;
    }
    // Held until the socket is in the map: an event that arrives right after the epoll add makes
    // check() wait here instead of finding no entry and dropping the only report.
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t token = nextToken_++;
    epoll_event event{};
    // One-shot, since a level-triggered end of stream would otherwise be reported again at each
    // wait while unread bytes remain.
    event.events = EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = token;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket, &event) != 0) {
        return 0;
    }
    sockets_.emplace(token, socket);
    return token;
}

void HalfCloseWatch::forget(std::uint64_t token) {
    if (token == 0) {
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sockets_.find(token);
    if (found != sockets_.end()) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, found->second, nullptr);
        sockets_.erase(found);
    }
}

void HalfCloseWatch::run() {
    epoll_event events[kEventsPerWait];
    for (;;) {
        const int ready = ::epoll_wait(epoll_.get(), events, kEventsPerWait, untilNextCheck());
        if (ready < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == kStopToken) {
                return;
            }
            check(events[i].data.u64, kFirstWait);
        }
        runDueChecks();
    }
}

// Milliseconds until the first due check, rounded up; -1 when none is due.
int HalfCloseWatch::untilNextCheck() {
    if (due_.empty()) {
        return -1;
    }
    const auto wait = due_.begin()->first - Clock::now();
    // Rounded up so that the thread does not wake before the check is due: 1.2 ms left gives 2,
    // where 1 would wake it early for nothing. An overdue check gives 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::max<long long>(ms, 0));
}

void HalfCloseWatch::runDueChecks() {
    const auto now = Clock::now();
    while (!due_.empty() && due_.begin()->first <= now) {
        const auto [token, wait] = due_.begin()->second;
        due_.erase(due_.begin());
        // Doubles the pause up to the limit: 2, 4, 8, 16, 32, 64, then 100 ms. A check put back is
        // due later than `now`, so this loop does not meet it again.
        check(token, std::min(wait * 2, std::chrono::milliseconds(kLongestWait)));
    }
}

// Under the lock, so that the socket cannot be forgotten and closed meanwhile. A socket that
// still holds unread bytes is looked at again after `wait`.
void HalfCloseWatch::check(std::uint64_t token, std::chrono::milliseconds wait) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = sockets_.find(token);
    if (found == sockets_.end()) {
        return;
    }
    int unread = 0;
    if (::ioctl(found->second, SIOCINQ, &unread) == 0 && unread > 0) {
        due_.emplace(Clock::now() + wait, std::make_pair(token, wait));
        return;
    }
    ::shutdown(found->second, SHUT_RD);
}

}  // namespace vantrel
