/*
 * Answers Modbus TCP requests from in-memory register tables, on a thread that starts with the
 * object and ends with it. The thread accepts a connection, reads frame after frame from it and
 * turns each request into a reply. The test's calls and the thread meet in the register tables,
 * the fault sets and the log, all under one mutex. Both places where the thread waits also watch
 * an eventfd, which is how the destructor gets it to return before the join.
 */
#include "support/ModbusTcpSlave.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace vantrel::test {
namespace {

constexpr int kRegisters = 65536;
// The length word counts the unit byte, so the header already holds the first byte that the length
// covers.
constexpr std::size_t kHeader = 7;  // transaction, protocol, length, unit
constexpr int kMaxRead = 125;
constexpr int kMaxWrite = 123;
constexpr uint8_t kIllegalFunction = 1;
constexpr uint8_t kIllegalAddress = 2;
constexpr uint8_t kIllegalValue = 3;

// High byte first, as Modbus sends words: 0x01 0x02 gives 258. The caller makes sure that at + 1
// is inside the vector.
int wordAt(const std::vector<uint8_t>& bytes, std::size_t at) {
    return (bytes[at] << 8) | bytes[at + 1];
}

void putWord(std::vector<uint8_t>& bytes, int word) {
    bytes.push_back(static_cast<uint8_t>(word >> 8));
    bytes.push_back(static_cast<uint8_t>(word));
}

// The high bit marks the refusal: function 3 with code 2 becomes 0x83 0x02. At two bytes it is
// shorter than any successful reply, which readAnswer and writeAnswer rely on when they log.
std::vector<uint8_t> exception(uint8_t function, uint8_t code) {
    return {static_cast<uint8_t>(function | 0x80), code};
}

// The port in the address stays 0, so bind lets the kernel choose a free one; getsockname then
// writes the chosen port into the same struct.
FileDescriptor listenOnLoopback(int& port) {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (!socket.valid() || ::bind(socket.get(), generic, length) != 0 ||
        ::listen(socket.get(), 16) != 0 || ::getsockname(socket.get(), generic, &length) != 0) {
        throw std::runtime_error("ModbusTcpSlave: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    return socket;
}

std::string valuesText(const std::vector<uint16_t>& words) {
    std::string text;
    for (const uint16_t word : words) {
        text += (text.empty() ? "" : ",") + std::to_string(word);
    }
    return text;
}

}  // namespace

ModbusTcpSlave::ModbusTcpSlave()
    : listener_(listenOnLoopback(port_)),
      wake_(::eventfd(0, EFD_CLOEXEC)),
      holding_(kRegisters, 0),
      input_(kRegisters, 0) {
    // Checked before the thread starts: a throw while thread_ is running would destroy a joinable
    // std::thread and end the process.
    if (!wake_.valid()) {
        throw std::runtime_error("ModbusTcpSlave: no eventfd");
    }
    // Started last, when the tables, the mutex and both descriptors exist for serve() to use.
    thread_ = std::thread([this] { serve(); });
}

ModbusTcpSlave::~ModbusTcpSlave() {
    const uint64_t one = 1;
    // Nobody reads the eventfd, so after this one write it stays readable: a wake seen in
    // readExact is seen again by the poll in serve().
    if (::write(wake_.get(), &one, sizeof one) != sizeof one) {
        std::terminate();  // the thread would never end
    }
    thread_.join();
}

std::string ModbusTcpSlave::interfaceName() const {
    return "tcp://127.0.0.1:" + std::to_string(port_);
}

void ModbusTcpSlave::setHolding(int address, const std::vector<uint16_t>& words) {
    const std::lock_guard<std::mutex> lock(mutex_);
    store(holding_, touchedHolding_, address, words);
}

void ModbusTcpSlave::setInput(int address, const std::vector<uint16_t>& words) {
    const std::lock_guard<std::mutex> lock(mutex_);
    store(input_, touchedInput_, address, words);
}

void ModbusTcpSlave::failAt(int address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(address);
}

void ModbusTcpSlave::ignoreWritesAt(int address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ignoring_.insert(address);
}

void ModbusTcpSlave::reset() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Clears just the registers that store() recorded, which keeps a reset cheap next to refilling
    // 131072 words. An address recorded twice is simply zeroed twice.
    for (const int address : touchedHolding_) holding_[static_cast<std::size_t>(address)] = 0;
    for (const int address : touchedInput_) input_[static_cast<std::size_t>(address)] = 0;
    touchedHolding_.clear();
    touchedInput_.clear();
    failing_.clear();
    ignoring_.clear();
    log_.clear();
}

std::vector<std::string> ModbusTcpSlave::takeLog() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    // The swap empties the log under the same lock that reads it, so a line the thread adds
    // meanwhile goes to the next call.
    lines.swap(log_);
    return lines;
}

// Called with the mutex held.
void ModbusTcpSlave::store(std::vector<uint16_t>& table, std::vector<int>& touched, int address,
                           const std::vector<uint16_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const int at = address + static_cast<int>(i);
        // Checked per word, so a block that runs over the end keeps its valid part: two words at
        // 65535 store the first and drop the second.
        if (at >= 0 && at < kRegisters) {
            table[static_cast<std::size_t>(at)] = words[i];
            touched.push_back(at);
        }
    }
}

// Takes one connection at a time until woken; a master of this test opens one per request.
void ModbusTcpSlave::serve() {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // After an interrupted poll both revents are still 0 from the initializer, so the loop
        // just polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // The wake goes before a waiting connection, so that stopping does not first serve another
        // client.
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            const FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client.valid()) {
                serveConnection(client.get());
            }
        }
    }
}

void ModbusTcpSlave::serveConnection(int client) {
    // Logged with the first request: the master may close a connection before the accept,
    // and a line logged at the accept could come after the master's call has returned.
    bool first = true;
    // One round per request, so a master may send several over one connection. Returning closes
    // it, as the caller owns the descriptor.
    for (;;) {
        std::vector<uint8_t> header(kHeader);
        if (!readExact(client, header.data(), kHeader)) {
            return;
        }
        const int length = wordAt(header, 4);
        // At least the unit and a function code. This is what lets answer() read pdu[0] without a
        // check.
        if (length < 2) {
            return;
        }
        // The unit byte came with the header, so a length of 6 leaves 5 bytes here: function,
        // address and count of a read.
        std::vector<uint8_t> pdu(static_cast<std::size_t>(length - 1));
        if (!readExact(client, pdu.data(), pdu.size())) {
            return;
        }
        if (first) {
            const std::lock_guard<std::mutex> lock(mutex_);
            log_.emplace_back("connection");
            first = false;
        }
        const std::vector<uint8_t> reply = answer(pdu);
        // The reply repeats the transaction and protocol words and the unit, by which the master
        // matches it to its request; just the length is new, the reply plus 1 for the unit.
        std::vector<uint8_t> frame(header.begin(), header.begin() + 4);
        putWord(frame, static_cast<int>(reply.size()) + 1);
        frame.push_back(header[6]);
        frame.insert(frame.end(), reply.begin(), reply.end());
        if (::send(client, frame.data(), frame.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(frame.size())) {
            return;
        }
    }
}

// False at the end of the stream, on an error, or when woken.
bool ModbusTcpSlave::readExact(int client, uint8_t* into, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        // Polling before each recv keeps a silent client from holding up the destructor: a thread
        // blocked in recv would not notice the eventfd.
        pollfd fds[2] = {{client, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) {
            return false;
        }
        const ssize_t n = ::recv(client, into + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            return false;
        }
        // TCP may split a frame anywhere, so the loop goes on until the full count has arrived.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<uint8_t> ModbusTcpSlave::answer(const std::vector<uint8_t>& pdu) {
    const uint8_t function = pdu[0];
    // Held until the reply is built, so a request sees a setHolding() or reset() either whole or
    // not at all.
    const std::lock_guard<std::mutex> lock(mutex_);
    if ((function == 3 || function == 4) && pdu.size() >= 5) {
        return readAnswer(function, wordAt(pdu, 1), wordAt(pdu, 3));
    }
    if (function == 6 && pdu.size() >= 5) {
        return writeAnswer(pdu, wordAt(pdu, 1), {static_cast<uint16_t>(wordAt(pdu, 3))});
    }
    if (function == 16 && pdu.size() >= 6) {
        std::vector<uint16_t> words;
        // The values start after function, address, count and a byte count, 1 + 2 + 2 + 1 bytes.
        for (std::size_t at = 6; at + 1 < pdu.size(); at += 2) {
            words.push_back(static_cast<uint16_t>(wordAt(pdu, at)));
        }
        return writeAnswer(pdu, wordAt(pdu, 1), words);
    }
    log_.push_back("fc=" + std::to_string(function) + " -> exception 1");
    return exception(function, kIllegalFunction);
}

// Called with the mutex held.
std::vector<uint8_t> ModbusTcpSlave::readAnswer(uint8_t function, int address, int count) {
    std::string line = std::string(function == 3 ? "fc=03" : "fc=04") +
                       " addr=" + std::to_string(address) + " count=" + std::to_string(count);
    std::vector<uint8_t> reply;
    if (count < 1 || count > kMaxRead) {
        reply = exception(function, kIllegalValue);
    } else if (address + count > kRegisters || fails(address, count)) {
        reply = exception(function, kIllegalAddress);
    } else {
        const std::vector<uint16_t>& table = function == 3 ? holding_ : input_;
        // The byte count fits its single byte: 125 registers make 250.
        reply = {function, static_cast<uint8_t>(2 * count)};
        for (int i = 0; i < count; ++i) {
            putWord(reply, table[static_cast<std::size_t>(address + i)]);
        }
    }
    // A successful read has at least 4 bytes, so a size of 2 means an exception.
    if (reply.size() == 2) {
        line += " -> exception " + std::to_string(reply[1]);
    }
    log_.push_back(line);
    return reply;
}

// Called with the mutex held.
std::vector<uint8_t> ModbusTcpSlave::writeAnswer(const std::vector<uint8_t>& pdu, int address,
                                                 const std::vector<uint16_t>& words) {
    const uint8_t function = pdu[0];
    const int count = static_cast<int>(words.size());
    std::string line = std::string(function == 6 ? "fc=06" : "fc=16") +
                       " addr=" + std::to_string(address) +
                       (function == 6 ? " value=" : " values=") + valuesText(words);
    std::vector<uint8_t> reply;
    // For function 16 the count the request states must match the values it really carries. A
    // function 6 request has no count; its second word is the value.
    if (count < 1 || count > kMaxWrite || (function == 16 && wordAt(pdu, 3) != count)) {
        reply = exception(function, kIllegalValue);
    } else if (address + count > kRegisters || fails(address, count)) {
        reply = exception(function, kIllegalAddress);
    } else {
        // Reached after the whole range has passed, so a refused write changes no register.
        // Ignored addresses are skipped one by one while their neighbours are stored.
        for (int i = 0; i < count; ++i) {
            if (ignoring_.count(address + i) == 0) {
                store(holding_, touchedHolding_, address + i, {words[static_cast<std::size_t>(i)]});
            }
        }
        // Both functions are acknowledged with the request's first 5 bytes: address and value for
        // 6, address and count for 16.
        reply.assign(pdu.begin(), pdu.begin() + 5);
    }
    if (reply.size() == 2) {
        line += " -> exception " + std::to_string(reply[1]);
    }
    log_.push_back(line);
    return reply;
}

// The set is sorted, so the first failing address at or above the start decides. With 12 failing,
// 3 registers from 10 fail (12 < 13) but 2 do not (12 < 12 is false).
bool ModbusTcpSlave::fails(int address, int count) const {
    const auto first = failing_.lower_bound(address);
    return first != failing_.end() && *first < address + count;
}

}  // namespace vantrel::test
