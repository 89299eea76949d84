#include "common/Console.h"

#include "common/ConsoleText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vantrel::console {
namespace {

using namespace std::chrono_literals;

constexpr auto kEndLimit = 1s;
constexpr auto kLineWait = 500ms;

// The whole line with one write call, retried where the call is interrupted or takes part.
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The writer's state. It outlives a ConsoleWriter whose thread is still stuck in a write at
// the end: that thread keeps it, and the process ends around it.
struct Queue {
    explicit Queue(std::size_t limit) : capacity(limit) {}

    std::mutex mutex;
    std::condition_variable filled;
    std::condition_variable emptied;
    std::deque<std::pair<int, std::string>> lines;
    std::size_t capacity;
    std::size_t dropped = 0;
    std::uint64_t queued = 0;   // lines handed over so far
    std::uint64_t written = 0;  // lines written (or dropped) so far
    bool writing = false;
    bool stalled = false;  // a caller gave up waiting, and no line was written since
    bool ending = false;
};

// Decided once per stream: the process never moves its standard streams while it writes.
bool toJournal(int fd) {
    static const bool out = journalStreamOf(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
    static const bool err = journalStreamOf(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
    return fd == STDOUT_FILENO ? out : err;
}

// Whether the calling thread must never wait for the output (a network thread).
thread_local bool neverWaits = false;

std::atomic<Queue*> active{nullptr};

void writeLine(int fd, std::FILE* stream, const std::string& line, Priority priority) {
    std::string whole = formatLine(line, priority, toJournal(fd));
    Queue* queue = active.load(std::memory_order_acquire);
    if (queue == nullptr) {
        std::fflush(stream);
        writeAll(fd, whole);
        return;
    }
    std::unique_lock<std::mutex> lock(queue->mutex);
    if (queue->lines.size() >= queue->capacity) {
        ++queue->dropped;
        return;
    }
    queue->lines.emplace_back(fd, std::move(whole));
    const std::uint64_t ticket = ++queue->queued;
    queue->filled.notify_one();
    // A thread that may wait sees its line out before it goes on, as with a plain write, so a
    // request's lines come before its answer; but never longer than kLineWait, and not at all
    // while the output is known to be stalled.
    if (!neverWaits && !queue->stalled &&
        !queue->emptied.wait_for(lock, kLineWait, [&] { return queue->written >= ticket; })) {
        queue->stalled = true;
    }
}

// Takes the next line, or the note of the lines dropped before it; false once ending and empty.
bool next(Queue& queue, std::pair<int, std::string>& line, bool wrote) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (wrote) {
        ++queue.written;
        queue.stalled = false;
    }
    queue.writing = false;
    queue.emptied.notify_all();
    queue.filled.wait(lock, [&] { return !queue.lines.empty() || queue.ending; });
    if (queue.lines.empty()) {
        return false;
    }
    if (queue.dropped > 0 && queue.lines.size() < queue.capacity / 2) {
        line = {STDOUT_FILENO,
                formatLine(text::kConsoleLinesDropped + std::to_string(queue.dropped),
                           Priority::Warning, toJournal(STDOUT_FILENO))};
        queue.dropped = 0;
        --queue.written;  // the note is no line of a caller
    } else {
        line = std::move(queue.lines.front());
        queue.lines.pop_front();
    }
    queue.writing = true;
    return true;
}

// The thread holds its own copy of the pointer, so the queue outlives every write.
void drain(const std::shared_ptr<Queue>& queue) {
    std::pair<int, std::string> line;
    bool wrote = false;
    while (next(*queue, line, wrote)) {
        writeAll(line.first, line.second);
        wrote = true;
    }
}

bool awaitWritten(Queue& queue, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    return queue.emptied.wait_for(lock, limit,
                                  [&] { return queue.lines.empty() && !queue.writing; });
}

std::shared_ptr<Queue>& current() {
    static std::shared_ptr<Queue> queue;
    return queue;
}

}  // namespace

void out(const std::string& line, Priority priority) {
    writeLine(STDOUT_FILENO, stdout, line, priority);
}

void err(const std::string& line) {
    writeLine(STDERR_FILENO, stderr, line, Priority::Error);
}

void warn(const std::string& line) {
    writeLine(STDERR_FILENO, stderr, line, Priority::Warning);
}

std::string formatLine(const std::string& line, Priority priority, bool journal) {
    std::string whole;
    if (journal) {
        whole = "<" + std::to_string(static_cast<int>(priority)) + ">";
    }
    whole += line;
    whole += '\n';
    return whole;
}

bool journalStreamOf(int fd, const char* journalStream) {
    if (journalStream == nullptr || *journalStream == '\0') {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    const std::string expected =
        std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return expected == journalStream;
}

void neverWait() {
    neverWaits = true;
}

void flush(std::chrono::milliseconds limit) {
    if (Queue* queue = active.load(std::memory_order_acquire)) {
        awaitWritten(*queue, limit);
    }
}

ConsoleWriter::ConsoleWriter(std::size_t capacity) {
    std::fflush(stdout);
    std::fflush(stderr);
    auto queue = std::make_shared<Queue>(capacity);
    current() = queue;
    std::thread(drain, queue).detach();
    active.store(queue.get(), std::memory_order_release);
}

// The thread is detached from the start: at the end it either has written everything or is
// stuck in a write, and then nothing may wait for it.
ConsoleWriter::~ConsoleWriter() {
    // The queue itself stays: a thread may still be handing it a line.
    const std::shared_ptr<Queue> queue = current();
    awaitWritten(*queue, kEndLimit);
    active.store(nullptr, std::memory_order_release);
    const std::lock_guard<std::mutex> lock(queue->mutex);
    queue->ending = true;
    queue->filled.notify_one();
}

}  // namespace vantrel::console
