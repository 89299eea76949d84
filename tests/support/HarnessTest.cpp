/*
 * Tests the test support itself: the isolated folders and loopback, the child process wrapper, the
 * HTTP client and the line helpers. Process tests run small /bin/sh scripts in place of the
 * service, so output and exit status are known exactly. Most HTTP tests talk to a local server
 * that accepts one connection and sends a fixed raw answer, which lets each one pick the exact
 * bytes the client must parse.
 */
#include "support/ConsoleLines.h"
#include "support/HttpClient.h"
#include "support/Isolation.h"
#include "support/ServiceProcess.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

TEST(Isolation, GivesEmptyPrivateFoldersAndKeepsTheRestOfTheSystem) {
    VANTREL_REQUIRE_ISOLATION();
    // The test writes a.yaml further down, so a repeated run in the same folders needs them
    // cleared before they are checked for being empty.
    clearIsolatedFolders();
    for (const auto& folder : isolatedFolders()) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
    // What the tests and the service need is still there.
    for (const char* path :
         {"/proc/self/status", "/dev/null", "/etc/passwd", "/usr/share", VANTREL_SERVICE_BINARY}) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(fs::exists(fs::current_path()));
    const TempDir temp;
    EXPECT_TRUE(fs::is_directory(temp.path()));
    const std::string file = writeIsolated("/etc/vantrel/devices.d/a.yaml", "x: 1\n");
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "x: 1");
}

// True when the path is itself the root of a mount. A symbolic link is looked at as such, not
// followed, and a failed call, as for a path that does not exist, gives false.
bool mountRoot(const std::string& path) {
    struct statx info {};
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Where a catalogue folder's parent had to be mirrored to make room for it (a mount whose
// entries are mounts too), the machine's entries shown there are read-only: a test cannot
// change them through the mirror.
TEST(Isolation, KeepsTheMirroredSystemEntriesReadOnly) {
    VANTREL_REQUIRE_ISOLATION();
    for (const std::string entry : {"/etc/passwd", "/usr/share/common-licenses"}) {
        // Only an entry that is a mount inside a folder that is also a mount fits the mirrored
        // case; others are skipped, so on some machines the loop has nothing to check.
        if (!mountRoot(fs::path(entry).parent_path()) || !mountRoot(entry)) {
            continue;
        }
        struct statvfs mount {};
        ASSERT_EQ(::statvfs(entry.c_str(), &mount), 0) << entry;
        EXPECT_NE(mount.f_flag & ST_RDONLY, 0u) << entry;
    }
}

TEST(Isolation, RefusesToWriteOutsideTheIsolatedFolders) {
    VANTREL_REQUIRE_ISOLATION();
    // These cover different ways out: "/etc/vantrelx/a" merely begins like /etc/vantrel,
    // "/usr/share/vantrel/../x" climbs to /usr/share/x, and "relative/a" is not absolute.
    for (const char* path :
         {"/etc/vantrelx/a", "/etc/passwd", "/data", "/usr/share/vantrel/../x", "relative/a"}) {
        EXPECT_THROW(writeIsolated(path, ""), std::logic_error) << path;
    }
}

// Port 8383 on both loopback addresses is this process's own.
TEST(Isolation, HasItsOwnLoopback) {
    VANTREL_REQUIRE_ISOLATION();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const bool v6 = std::string(host) == "::1";
        const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        // sockaddr_storage has room for either family; length then tells bind() the size of the
        // one filled in.
        sockaddr_storage address{};
        socklen_t length = 0;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&address);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(8383);
            ::inet_pton(AF_INET6, host, &a->sin6_addr);
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&address);
            a->sin_family = AF_INET;
            a->sin_port = htons(8383);
            ::inet_pton(AF_INET, host, &a->sin_addr);
            length = sizeof *a;
        }
        // Without SO_REUSEADDR, bind() fails if another socket is already listening on this
        // address and port.
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        EXPECT_TRUE(portOpen(host));
        ::close(fd);
        // Once the listener is closed the port must read as closed, which shows that the answer
        // before came from this socket and not from another process.
        EXPECT_FALSE(portOpen(host));
    }
}

TEST(ServiceProcess, CapturesOutputAndExitStatus) {
    const TempDir work;
    ServiceProcess process(work.path(), {"-c", "echo one; echo two >&2; printf three; exit 3"},
                           "/bin/sh");
    EXPECT_EQ(process.waitForExit(), std::optional<int>(3));
    EXPECT_EQ(process.stdoutLines(), std::vector<std::string>{"one"});  // "three" has no end
    EXPECT_EQ(process.stdoutText(), "one\nthree");
    EXPECT_EQ(process.stderrLines(), std::vector<std::string>{"two"});
    EXPECT_FALSE(process.running());
    EXPECT_FALSE(process.waitForStart(1s));
}

TEST(ServiceProcess, RunsInTheWorkingFolderAndIsKilledWhenDropped) {
    const TempDir work;
    pid_t pid = 0;
    {
        // exec replaces the shell with sleep, so the pid taken below is that of the sleeping
        // process itself and no grandchild is left running after the kill.
        ServiceProcess process(work.path(), {"-c", "pwd; echo ready; exec sleep 600"}, "/bin/sh");
        ASSERT_TRUE(process.waitForStdoutLine("ready"));
        // Compared in canonical form, since a temp folder reached through a symbolic link could
        // otherwise have two spellings.
        EXPECT_EQ(process.stdoutLines().front(), fs::canonical(work.path()).string());
        EXPECT_TRUE(process.running());
        EXPECT_FALSE(process.waitForExit(50ms).has_value());
        pid = process.pid();
    }
    // Signal 0 delivers nothing and only asks whether the pid exists; a killed child that nobody
    // had waited for would still be found.
    EXPECT_NE(::kill(pid, 0), 0);  // reaped, so gone
}

TEST(ServiceProcess, ReportsASignalAs128Plus) {
    const TempDir work;
    // The shell kills itself with SIGKILL and so has no exit code of its own; 128 + 9 makes the
    // expected status 137.
    ServiceProcess process(work.path(), {"-c", "kill -9 $$"}, "/bin/sh");
    EXPECT_EQ(process.waitForExit(), std::optional<int>(128 + 9));
}

// A one-shot HTTP server on a loopback port that sends `answer` after reading a request head.
class OneShotServer {
  public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns, even if accept() has not been reached: the kernel queues the
    // connection. Port 0 lets the system choose a free port, which getsockname() reads back.
    explicit OneShotServer(std::string answer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // The thread owns its copy of the answer but reaches listener_ and request_ through this,
        // so the object must outlive it; the joins see to that.
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int client = ::accept(listener_, nullptr, nullptr);
            char buffer[4096];
            // The head may arrive in pieces, so the blank line is searched for in everything
            // received so far. The body is not waited for, so request_ may lack it.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request_.append(buffer, static_cast<std::size_t>(n));
            }
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    // accept() has no time limit, so a client must have connected by now for the join to return.
    // The listener is closed only after the thread is done with it.
    ~OneShotServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(listener_);
    }
    int port() const { return port_; }
    // The request as received; valid after the answer was read.
    const std::string& request() {
        // The join makes request_ complete and free of concurrent writes. Call this once per
        // server: joining a second time throws, which is also why the destructor asks joinable()
        // first.
        thread_.join();
        return request_;
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

HttpRequest requestTo(int port) {
    HttpRequest request;
    request.port = port;
    // These two bytes are the "Content-Length: 2" that the header test looks for.
    request.body = "{}";
    return request;
}

TEST(HttpClient, ReadsStatusHeadersAndBodyByLength) {
    // The mixed-case name and the space after "A b" are deliberate: the lookup below uses lower
    // case and expects the value trimmed.
    OneShotServer server("HTTP/1.1 201 Created\r\nX-Thing: A b \r\nContent-Length: 5\r\n\r\nhello");
    const HttpResponse response = httpRequest(requestTo(server.port()));
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.headers.at("x-thing"), "A b");
    EXPECT_EQ(response.body, "hello");
    const std::string sent = server.request();
    // rfind() limited to position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(sent.rfind("POST / HTTP/1.1\r\n", 0), 0u) << sent;
    for (const char* header : {"Host: 127.0.0.1:", "Content-Length: 2\r\n",
                               "Content-Type: application/json\r\n", "Connection: close\r\n"}) {
        EXPECT_NE(sent.find(header), std::string::npos) << header;
    }
}

TEST(HttpClient, DecodesAChunkedBody) {
    // Chunks of 4 and 3 bytes must join to the seven letters, with the sizes and line ends
    // removed; the chunk of size 0 ends the body.
    OneShotServer server(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n");
    EXPECT_EQ(httpRequest(requestTo(server.port())).body, "abcdefg");
}

TEST(HttpClient, ReadsToTheCloseWithoutLength) {
    // With neither a length nor chunks, only the closing of the connection marks the end of the
    // body.
    OneShotServer server("HTTP/1.0 200 OK\r\n\r\nuntil the end");
    EXPECT_EQ(httpRequest(requestTo(server.port())).body, "until the end");
}

TEST(HttpClient, StatusZeroWhenClosedWithoutAnAnswer) {
    OneShotServer server("");
    EXPECT_EQ(httpRequest(requestTo(server.port())).status, 0);
}

TEST(HttpClient, StatusZeroWhenNothingListens) {
    HttpRequest request = requestTo(1);  // nothing listens there
    request.timeout = 5s;
    EXPECT_EQ(httpRequest(request).status, 0);
}

TEST(ConsoleLines, SplitsAndCompares) {
    const auto lines = splitLines("a\nb\n\nc");
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_TRUE(linesAre(lines, {"a", "b", "", "c"}));
    EXPECT_FALSE(linesAre(lines, {"a", "b", "c"}));
    EXPECT_TRUE(linesInOrder(lines, {"a", "c"}));
    // Both lines occur, but the search for "a" begins after "c", the last line, and finds nothing.
    EXPECT_FALSE(linesInOrder(lines, {"c", "a"}));
    EXPECT_EQ(countLine(lines, "b"), 1u);
    EXPECT_EQ(linesStartingWith({"Path x", "Load y", "Path z"}, "Path "),
              (std::vector<std::string>{"Path x", "Path z"}));
}

}  // namespace
}  // namespace vantrel::test
