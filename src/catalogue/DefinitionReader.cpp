#include "catalogue/DefinitionReader.h"

#include <malloc.h>

#include <optional>
#include <system_error>
#include <utility>

namespace vantrel::catalogue {
namespace {

// Gives the freed document's memory back: glibc would keep it for later allocations of the
// reader's arena, which come only with the next discovery (measured: 17 MB kept after a few
// discoveries over 1000 definitions without it, under 2 MB with).
void releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

DefinitionReader::~DefinitionReader() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DefinitionReader::read(const std::function<YAML::Node()>& parse,
                            const std::function<void(const YAML::Node&)>& use) {
    const std::lock_guard<std::mutex> turn(turns_);
    std::optional<YAML::Node> document;
    const std::function<void()> release = [&document] {
        document.reset();
        releaseFreedMemory();
    };
    runOnThread([&document, &parse] { document = parse(); });
    try {
        use(*document);
    } catch (...) {
        runOnThread(release);
        throw;
    }
    runOnThread(release);
}

// Runs `task` on the reader's thread and waits for it; where no thread can be started, here.
void DefinitionReader::runOnThread(const std::function<void()>& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
            lock.unlock();
            task();
            return;
        }
    }
    task_ = &task;
    done_ = false;
    failure_ = nullptr;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
    if (failure_) {
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }
}

void DefinitionReader::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return task_ != nullptr || stopping_; });
        if (task_ == nullptr) {
            return;
        }
        const std::function<void()>* task = std::exchange(task_, nullptr);
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*task)();
        } catch (...) {
            failure = std::current_exception();  // no exception may leave this thread
        }
        lock.lock();
        failure_ = failure;
        done_ = true;
        changed_.notify_all();
    }
}

}  // namespace vantrel::catalogue
