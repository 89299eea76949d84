// The SunSpec probe over a register map in memory: what a failed read costs the find, and
// which reads it makes.
#include "discovery/SunSpecProbe.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vantrel::discovery {
namespace {

// Holding registers of one device; reads of an address in `failing` fail with an exception
// answer, and every read is recorded.
class FakeDevice {
  public:
    // Lays out one chain at base 40000, where each header's id and length lead to the next: {1,
    // 66} at 40002 puts the next header at 40002 + 2 + 66 = 40070, and {103, 50} there leads to
    // 40122, where 0xFFFF ends the chain. Only the first two registers of model 103's body exist,
    // so a probe that read all of it would get an error.
    FakeDevice() {
        put(40000, {0x5375, 0x6E53});
        put(40002, {1, 66});
        put(40004, std::vector<uint16_t>(64, 0));
        // Must follow the zeros, since put() overwrites what is there.
        put(40004, {0x4163, 0x6D65});  // Mn "Acme"
        put(40070, {103, 50, 0xFFFF, 0});
        put(40122, {0xFFFF, 0});
    }
    void put(uint16_t address, const std::vector<uint16_t>& words) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            registers_[static_cast<uint16_t>(address + i)] = words[i];
        }
    }
    // The reader points back at this device, which must outlive it. A read is recorded before it
    // can fail, so a failed one is in reads_ too.
    SunSpecReader reader() {
        return [this](uint16_t address, int count) {
            reads_.emplace_back(address, count);
            SunSpecRead read;
            // Compares the start address alone: a longer read that merely covers a failing address
            // is answered.
            if (failing_.count(address) != 0) {
                read.error = "Illegal data address";
                return read;
            }
            for (int i = 0; i < count; ++i) {
                const auto found = registers_.find(static_cast<uint16_t>(address + i));
                if (found == registers_.end()) {
                    // One absent register fails the whole read, so the words gathered before it
                    // are dropped.
                    read.words.clear();
                    read.error = "Illegal data address";
                    return read;
                }
                read.words.push_back(found->second);
            }
            read.status = SunSpecRead::Status::Answered;
            return read;
        };
    }
    std::set<uint16_t> failing_;
    std::vector<std::pair<uint16_t, int>> reads_;

  private:
    std::map<uint16_t, uint16_t> registers_;
};

// Model 103, looked for at these bases in this order.
const catalogue::SunSpecKey kInverter{{103}, {40000, 0, 50000}};

TEST(SunSpecProbe, WalksTheChainThenReadsTheIdentificationOnce) {
    FakeDevice device;
    const auto find = findSunSpecDevice(kInverter, device.reader());
    ASSERT_TRUE(find.has_value());
    EXPECT_EQ(find->chain.ids(), (std::vector<uint16_t>{1, 103}));
    EXPECT_EQ(find->manufacturer, "Acme");
    EXPECT_EQ(find->model, "");  // all zeros, as a packedString field gives it
    const std::vector<std::pair<uint16_t, int>> expected{
        {40000, 2}, {40002, 2}, {40070, 2}, {40122, 2}, {40004, 64}};
    EXPECT_EQ(device.reads_, expected);
}

TEST(SunSpecProbe, AFailedIdentificationReadStillFindsTheDeviceWithoutItsTexts) {
    FakeDevice device;
    device.failing_.insert(40004);
    const auto find = findSunSpecDevice(kInverter, device.reader());
    ASSERT_TRUE(find.has_value());
    // Tests presence, not content: a text read as all zeros is a set but empty string.
    EXPECT_FALSE(find->manufacturer || find->model || find->serialNumber || find->version);
    Json::Value element;
    addSunSpecMembers(*find, element);
    EXPECT_TRUE(element["deviceManufacturer"].isNull());
    EXPECT_EQ(element["models"].size(), 2u);
}

TEST(SunSpecProbe, AFailedReadDuringTheWalkIsNoFind) {
    FakeDevice device;
    device.failing_.insert(40070);
    SunSpecWalk walk;
    EXPECT_FALSE(findSunSpecDevice(kInverter, device.reader(), &walk).has_value());
    // A failed header read ends the whole search; base 0 is not tried, unlike after a failed first
    // read at a base.
    EXPECT_EQ(walk.end, SunSpecWalk::End::ReadFailed);
    EXPECT_EQ(device.reads_.back().first, 40070);  // no identification read after it
}

TEST(SunSpecProbe, AnotherAnswerAtABaseMovesOnToTheNext) {
    FakeDevice device;
    device.failing_.insert(40000);
    // Marker at 0, header {103, 2} at 2, body at 4 and 5, end of chain at 2 + 2 + 2 = 6.
    device.put(0, {0x5375, 0x6E53, 103, 2, 0, 0, 0xFFFF, 0});
    const auto find = findSunSpecDevice(kInverter, device.reader());
    ASSERT_TRUE(find.has_value());
    EXPECT_EQ(find->chain.base, 0);
    EXPECT_FALSE(find->manufacturer.has_value());  // no model 1 in that chain
}

}  // namespace
}  // namespace vantrel::discovery
