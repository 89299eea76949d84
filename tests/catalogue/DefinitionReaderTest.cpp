#include "catalogue/DefinitionReader.h"
#include "common/RequestErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantrel::catalogue {
namespace {

// Every parse runs on the reader's one thread, whichever thread asks, so that the documents'
// memory stays in that thread's arena.
TEST(DefinitionReader, ParsesOnOneThreadOfItsOwn) {
    DefinitionReader reader;
    std::mutex mutex;
    std::set<std::thread::id> parsers;
    const auto readOnce = [&] {
        reader.read(
            [&] {
                const std::lock_guard<std::mutex> lock(mutex);
                parsers.insert(std::this_thread::get_id());
                return YAML::Load("[a, b]");
            },
            [](const YAML::Node& document) { EXPECT_EQ(document.size(), 2u); });
    };
    std::thread first(readOnce);
    std::thread second(readOnce);
    first.join();
    second.join();
    readOnce();
    ASSERT_EQ(parsers.size(), 1u);
    EXPECT_NE(*parsers.begin(), std::this_thread::get_id());
}

// Callers take turns: no two documents are alive at once, however many discoveries run.
TEST(DefinitionReader, CallersTakeTurns) {
    DefinitionReader reader;
    std::atomic<int> inUse{0};
    std::atomic<int> most{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            reader.read([] { return YAML::Load("{identifier: M1}"); },
                        [&](const YAML::Node&) {
                            const int now = ++inUse;
                            int seen = most.load();
                            while (now > seen && !most.compare_exchange_weak(seen, now)) {
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                            --inUse;
                        });
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(most.load(), 1);
}

// What the parse or the use raises reaches the caller, and the reader serves the next read.
TEST(DefinitionReader, ErrorsReachTheCallerAndTheReaderGoesOn) {
    DefinitionReader reader;
    EXPECT_THROW(reader.read([]() -> YAML::Node { return YAML::Load("[unclosed"); },
                             [](const YAML::Node&) { FAIL() << "used a document that failed"; }),
                 YAML::ParserException);
    EXPECT_THROW(reader.read([] { return YAML::Load("[a]"); },
                             [](const YAML::Node&) { throw CatalogueError("bad definition"); }),
                 CatalogueError);
    std::size_t size = 0;
    reader.read([] { return YAML::Load("[a, b, c]"); },
                [&](const YAML::Node& document) { size = document.size(); });
    EXPECT_EQ(size, 3u);
}

}  // namespace
}  // namespace vantrel::catalogue
