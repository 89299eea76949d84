/*
 * Tests how console lines are formatted and how a stream is recognised as the journal.
 * formatLine() takes the journal flag as an argument, so its test needs no real stream.
 * journalStreamOf() is handed a descriptor and a JOURNAL_STREAM value, so temporary files can play
 * the journal's part, with deviceAndInode() building the value that names them.
 */
#include "common/Console.h"
#include "common/FileDescriptor.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace vantrel {
namespace {

using console::Priority;

struct FormatCase {
    Priority priority;
    bool journal;
    const char* expected;
};

// Off the journal a line is exactly as it always was; on it, the sd-daemon prefix leads.
TEST(Console, PrefixesThePriorityOnlyForTheJournal) {
    // The prefix numbers are syslog levels: 3 for an error, 4 for a warning, 6 for information.
    const FormatCase cases[] = {
        {Priority::Error, true, "<3>Error starting Server\n"},
        {Priority::Warning, true, "<4>Error starting Server\n"},
        {Priority::Info, true, "<6>Error starting Server\n"},
        {Priority::Error, false, "Error starting Server\n"},
        {Priority::Warning, false, "Error starting Server\n"},
        {Priority::Info, false, "Error starting Server\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console::formatLine("Error starting Server", c.priority, c.journal), c.expected)
            << static_cast<int>(c.priority) << " " << c.journal;
    }
    // An empty message still gives a whole line, with prefix and newline.
    EXPECT_EQ(console::formatLine("", Priority::Info, true), "<6>\n");
}

// Builds the device:inode form, in decimal, that JOURNAL_STREAM has.
std::string deviceAndInode(int fd) {
    struct stat status {};
    EXPECT_EQ(::fstat(fd, &status), 0);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// Only the stream that JOURNAL_STREAM names is the journal: an inherited variable does not
// make a redirected stream one.
TEST(Console, TakesAStreamForTheJournalOnlyWhenJournalStreamNamesIt) {
    const test::TempDir dir;
    const FileDescriptor file(::open(dir.write("a", "").c_str(), O_RDONLY | O_CLOEXEC));
    const FileDescriptor other(::open(dir.write("b", "").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid() && other.valid());
    const std::string named = deviceAndInode(file.get());
    struct Case {
        const char* what;
        const char* value;
        bool expected;
    };
    const std::string otherNamed = deviceAndInode(other.get());
    // The right value is a prefix of this one, so a comparison that stops early would take it for
    // a match.
    const std::string longer = named + "0";
    const Case cases[] = {
        {"its own numbers", named.c_str(), true},
        {"another file's", otherNamed.c_str(), false},
        {"a longer inode", longer.c_str(), false},
        {"unset", nullptr, false},
        {"empty", "", false},
        {"not numbers", "journal", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(console::journalStreamOf(file.get(), c.value), c.expected) << c.what;
    }
    // There is no file behind -1 to compare with, so even a well-formed value must give false.
    EXPECT_FALSE(console::journalStreamOf(-1, named.c_str())) << "a closed descriptor";
}

}  // namespace
}  // namespace vantrel
