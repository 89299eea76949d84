/*
 * Turns one decoded request into an Outcome: respond picks the device by slave address, and serve
 * applies that device's rules. The request is checked before registers are touched, because
 * applyWrite and normalAnswer index them by address without a check of their own. A delay combines
 * with whatever serve answers, while an exception outranks a fault. State lives in the map: a
 * request addressed to a device advances its requestsSeen, which the rules then match against, so
 * calls must come in the order of the line.
 */
#include "Responder.h"

#include "link/RegisterRange.h"

#include <algorithm>
#include <cstdio>

namespace vantrel::sim {

namespace {

bool isWrite(const Request& r) {
    return r.function == 0x06 || r.function == 0x10;
}

// The exception code a real device gives for a request it cannot carry out, or 0.
uint8_t validate(const Request& r) {
    // The function is judged first and malformed next, because decodeRequest leaves address and
    // count at 0 in both cases and the range checks below would judge the wrong thing.
    if (!isRead(r.function) && !isWrite(r)) {
        return 1;
    }
    if (r.malformed) {
        return 3;
    }
    if (isRead(r.function) && (r.count < 1 || r.count > kMaxReadRegisters)) {
        return 3;
    }
    if (r.function == 0x10 && (r.count < 1 || r.count > kMaxWriteRegisters)) {
        return 3;
    }
    if (!isRegisterRange(r.address, r.count)) {
        return 2;
    }
    return 0;
}

void applyWrite(Device& device, const Request& r) {
    // With limit controls the write goes through writeControlled together with the current time;
    // otherwise the values land as they are.
    if (device.control) {
        writeControlled(*device.control, device.words, r, Clock::now());
        return;
    }
    std::copy(r.values.begin(), r.values.end(), device.words.begin() + r.address);
}

Bytes normalAnswer(Device& device, const Request& r) {
    if (isWrite(r)) {
        applyWrite(device, r);
        return writeAnswer(r);
    }
    const std::vector<uint16_t>& words = r.function == 0x04 ? device.inputs : device.words;
    const auto first = words.begin() + r.address;
    return readAnswer(r.slave, std::vector<uint16_t>(first, first + r.count), r.function);
}

Bytes spoil(Bytes answer, FaultMode mode) {
    switch (mode) {
        case FaultMode::Silent:
        case FaultMode::HangUp:
            return {};
        case FaultMode::BadCrc:
            // The last byte is the CRC's high byte; inverting all its bits guarantees a mismatch
            // while the length stays right.
            answer.back() ^= 0xFF;
            return answer;
        case FaultMode::Garbage:
            for (std::size_t i = 0; i < answer.size(); ++i) {
                answer[i] = static_cast<uint8_t>((0x5A + 37 * i) ^ 0xC3);
            }
            return answer;
        case FaultMode::HalfFrame:
            answer.resize(answer.size() / 2);
            return answer;
        case FaultMode::Twice: {
            const Bytes once = answer;
            answer.insert(answer.end(), once.begin(), once.end());
            return answer;
        }
        case FaultMode::WrongSlave:
            // Drops the old CRC and adds a new one, so only the address is wrong: slave 2 becomes
            // 3, and 247 wraps to 1, never to the broadcast address 0.
            answer.resize(answer.size() - 2);
            answer[0] = static_cast<uint8_t>(answer[0] % 247 + 1);
            appendCrc(answer);
            return answer;
    }
    return answer;
}

const Rule* firstRule(const Device& device, const Request& r, Rule::Kind kind) {
    for (const Rule& rule : device.rules) {
        if (rule.kind == kind && rule.touches(r.address, r.count, device.requestsSeen)) {
            return &rule;
        }
    }
    return nullptr;
}

// The longest delay that applies, or none.
const Rule* delayFor(const Device& device, const Request& r) {
    const Rule* longest = nullptr;
    for (const Rule& rule : device.rules) {
        // Strictly greater, so of two equal delays the earlier rule wins and its release is the
        // one used.
        if (rule.kind == Rule::Kind::Delay &&
            rule.touches(r.address, r.count, device.requestsSeen) &&
            (longest == nullptr || rule.delayMs > longest->delayMs)) {
            longest = &rule;
        }
    }
    return longest;
}

// Nobody answers a broadcast, so the outcome has no bytes and an invalid write is just logged.
// Rules, silent and requestsSeen play no part: a silent device still takes the write.
Outcome broadcast(RegisterMap& map, const Request& r) {
    Outcome out;
    out.log = "broadcast " + describe(r);
    if (isWrite(r) && validate(r) == 0) {
        for (Device& device : map.devices) {
            applyWrite(device, r);
        }
    }
    return out;
}

Outcome serve(Device& device, const Request& r) {
    Outcome out;
    if (const Rule* delay = delayFor(device, r)) {
        out.delayMs = delay->delayMs;
        out.release = delay->release;
    }
    const Rule* exception = firstRule(device, r, Rule::Kind::Exception);
    const uint8_t invalid = validate(r);
    if (invalid != 0 || exception != nullptr) {
        // An invalid request keeps its own code even when an exception rule matches: 2 from
        // validate beats a rule's 4. Returning here also keeps a write from changing registers.
        const uint8_t code = invalid != 0 ? invalid : exception->code;
        out.answer = exceptionAnswer(r.slave, r.function, code);
        out.log = "exception " + describe(r) + " code=" + std::to_string(code);
        return out;
    }
    const Rule* fault = firstRule(device, r, Rule::Kind::Fault);
    if (fault == nullptr) {
        out.answer = normalAnswer(device, r);
        out.log = "served " + describe(r);
        return out;
    }
    out.fault = fault->fault;
    out.hangUp = fault->fault == FaultMode::HangUp;
    // The device carries a write out even when its answer is lost, as real ones do.
    if (!out.hangUp) {
        // normalAnswer runs before the spoiling, so a write changes the registers first; HangUp
        // skips both steps and leaves them alone.
        out.answer = spoil(normalAnswer(device, r), fault->fault);
    }
    out.log = "fault " + describe(r) + " mode=" + faultName(fault->fault);
    return out;
}

}  // namespace

std::string describe(const Request& r) {
    char fc[8];
    std::snprintf(fc, sizeof fc, "%02X", r.function);
    std::string text = "slave=" + std::to_string(r.slave) + " fc=" + fc;
    if (!isRead(r.function) && !isWrite(r)) {
        return text;
    }
    if (r.malformed) {
        return text + " malformed";
    }
    text += " addr=" + std::to_string(r.address);
    if (isRead(r.function)) {
        return text + " count=" + std::to_string(r.count);
    }
    if (r.function == 0x06) {
        return text + " value=" + std::to_string(r.values.at(0));
    }
    text += " values=";
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        text += (i ? "," : "") + std::to_string(r.values[i]);
    }
    return text;
}

Outcome respond(RegisterMap& map, const Request& request) {
    if (request.slave == 0) {
        return broadcast(map, request);
    }
    for (Device& device : map.devices) {
        if (device.slave != request.slave) {
            continue;
        }
        // Counted before the silent check and before serve, so the first request matches a rule
        // for request 1, and silent devices count as well.
        ++device.requestsSeen;
        if (device.silent) {
            return Outcome{{}, 0, false, "silent " + describe(request), std::nullopt};
        }
        return serve(device, request);
    }
    if (map.absentException != 0) {
        // A gateway knows no device at that address and says so at once.
        Outcome out;
        out.answer = exceptionAnswer(request.slave, request.function, map.absentException);
        out.log = "absent " + describe(request) + " code=" + std::to_string(map.absentException);
        return out;
    }
    return Outcome{{}, 0, false, "ignored reason=address " + describe(request), std::nullopt};
}

}  // namespace vantrel::sim
