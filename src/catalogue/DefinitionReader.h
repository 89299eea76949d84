#pragma once

#include <yaml-cpp/yaml.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel::catalogue {

// Parses documents again for the rare operations that walk whole definitions (a discovery
// plans every definition of its identifier), one at a time and always on the same thread of its
// own. glibc serves each thread from an arena of its own and keeps what is freed there for
// that arena: parsed on whichever worker runs the request, the same catalogue's nodes would
// come to stay resident once in every worker's arena (six discoveries side by side kept some
// 100 MB for a catalogue of 1000 definitions). Here they live in one arena, one document at a
// time, and once the document is gone that arena is trimmed. Safe to use from any thread.
class DefinitionReader {
  public:
    DefinitionReader() = default;
    ~DefinitionReader();
    DefinitionReader(const DefinitionReader&) = delete;
    DefinitionReader& operator=(const DefinitionReader&) = delete;
    DefinitionReader(DefinitionReader&&) = delete;
    DefinitionReader& operator=(DefinitionReader&&) = delete;

    // Runs `use` with the document `parse` gives, parsed on the reader's thread; callers take
    // turns, and the document is freed on that thread before the next turn. Whatever `parse` or
    // `use` throws reaches the caller.
    void read(const std::function<YAML::Node()>& parse,
              const std::function<void(const YAML::Node&)>& use);

  private:
    void runOnThread(const std::function<void()>& task);
    void loop();

    std::mutex turns_;  // one read at a time
    std::mutex mutex_;  // guards the members below
    std::condition_variable changed_;
    const std::function<void()>* task_ = nullptr;
    std::exception_ptr failure_;
    bool done_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vantrel::catalogue
