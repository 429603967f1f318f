#include "server/common/connection_slots.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(SourceOf, GroupsAddressesByAddressAndByNetwork) {
    struct Case {
        const char* a;
        const char* b;
        bool sameAddress;
        bool sameNetwork;
    } const cases[] = {
        {"192.0.2.7", "192.0.2.7", true, true},
        {"192.0.2.7", "192.0.2.200", false, true},
        {"192.0.2.7", "192.0.3.7", false, false},
        {"10.1.2.3", "11.1.2.3", false, false},
        {"::ffff:192.0.2.7", "192.0.2.7", true, true},
        {"::ffff:192.0.2.7", "192.0.2.8", false, true},
        {"::ffff:192.0.2.7", "::ffff:192.0.3.7", false, false},
        // The old IPv4-compatible form is an IPv6 address like any other.
        {"::192.0.2.7", "192.0.2.7", false, false},
        {"2001:db8:1:2::1", "2001:db8:1:2::1", true, true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", false, true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false, false},
        {"2001:db8:1:2::1", "2001:db9:1:2::1", false, false},
        // Same bytes, other family: never one group.
        {"0.0.0.7", "::7", false, false},
        {"::1", "127.0.0.1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        const std::optional<ConnectionSource> a = SourceOf(c.a);
        const std::optional<ConnectionSource> b = SourceOf(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->address == b->address, c.sameAddress);
        EXPECT_EQ(a->network == b->network, c.sameNetwork);
    }
    for (const char* text : {"", "192.0.2.256", "192.0.2", "2001:db8::1::2", "localhost"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SourceOf(text));
    }
}

// Connections held before a new one arrives, oldest first; `waiting` is false for one that
// has sent its whole request and is being answered.
struct Held {
    const char* address;
    bool waiting = true;
};

TEST(ConnectionSlots, ANewConnectionTakesTheSlotOfAWaitingOneInItsSmallestFullGroup) {
    constexpr int kNone = -1;
    constexpr int kRefused = -2;
    struct Case {
        const char* name;
        std::vector<Held> held;
        const char* arriving;
        int evicted; // index into held, or kNone, or kRefused
    } const cases[] = {
        {"room everywhere", {{"10.0.0.1"}}, "10.0.0.1", kNone},
        {"address full: its oldest goes",
         {{"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.1"}},
         "10.0.0.1",
         0},
        {"address full: one being answered stays",
         {{"10.0.0.1", false}, {"10.0.0.2"}, {"10.0.0.1"}},
         "10.0.0.1",
         2},
        {"address full of answers: refused though the rest has room",
         {{"10.0.0.1", false}, {"10.0.0.1", false}},
         "10.0.0.1",
         kRefused},
        {"network full: its oldest goes, not an older one elsewhere",
         {{"10.0.1.9"}, {"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.3"}},
         "10.0.0.4",
         1},
        {"network full: the busiest address gives up its oldest, not an older single one",
         {{"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.2"}},
         "10.0.0.3",
         1},
        {"all full: the busiest address gives up its oldest",
         {{"10.0.1.1"}, {"10.0.2.1"}, {"10.0.3.1"}, {"10.0.3.1"}},
         "10.0.4.1",
         2},
        {"busiest address being answered: the next busiest gives",
         {{"10.0.1.1"}, {"10.0.3.1", false}, {"10.0.3.1", false}, {"10.0.2.1"}},
         "10.0.4.1",
         0},
        {"another network comes in while one is full",
         {{"10.0.0.1"}, {"10.0.0.2"}, {"10.0.0.3"}},
         "10.0.1.1",
         kNone},
        {"all full: the oldest waiting anywhere goes",
         {{"10.0.1.1", false}, {"10.0.2.1"}, {"10.0.3.1"}, {"10.0.4.1"}},
         "10.0.5.1",
         1},
        {"all full of answers: refused",
         {{"10.0.1.1", false}, {"10.0.2.1", false}, {"10.0.3.1", false}, {"10.0.4.1", false}},
         "10.0.5.1",
         kRefused},
        {"IPv6 /64 full: its oldest goes",
         {{"2001:db8:0:2::1"}, {"2001:db8:0:1::1"}, {"2001:db8:0:1::2"}, {"2001:db8:0:1::3"}},
         "2001:db8:0:1:ffff::9",
         1},
        {"IPv4-mapped counts with IPv4", {{"10.0.0.1"}, {"::ffff:10.0.0.1"}}, "10.0.0.1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionSlots slots({4, 2, 3});
        std::vector<int> ids(c.held.size());
        std::set<ConnectionSlots::Id> answering;
        for (std::size_t i = 0; i < c.held.size(); ++i) {
            slots.Hold(&ids[i], *SourceOf(c.held[i].address));
            if (!c.held[i].waiting) {
                answering.insert(&ids[i]);
            }
        }
        const ConnectionSlots::Admission admission =
            slots.Admit(*SourceOf(c.arriving),
                        [&](ConnectionSlots::Id id) { return answering.count(id) == 0; });
        EXPECT_EQ(admission.admitted, c.evicted != kRefused);
        EXPECT_EQ(admission.evicted, c.evicted >= 0 ? &ids[c.evicted] : nullptr);
        EXPECT_EQ(slots.Held(), c.held.size() - (c.evicted >= 0 ? 1 : 0));
    }
}

TEST(ConnectionSlots, AGivenBackSlotIsFreeInEveryGroup) {
    ConnectionSlots slots({3, 2, 3});
    const auto waiting = [](ConnectionSlots::Id) { return true; };
    int a = 0;
    int b = 0;
    int c = 0;
    slots.Hold(&a, *SourceOf("10.0.0.1"));
    slots.Hold(&b, *SourceOf("10.0.0.1"));
    slots.Hold(&c, *SourceOf("10.0.0.2"));
    slots.Hold(&c, *SourceOf("10.0.0.2")); // held already: counted once
    EXPECT_EQ(slots.Held(), 3U);
    EXPECT_EQ(slots.Admit(*SourceOf("10.0.0.3"), waiting).evicted, &a);

    slots.Release(&b);
    slots.Release(&b); // gone already: nothing happens
    EXPECT_EQ(slots.Held(), 1U);
    const ConnectionSlots::Admission admission = slots.Admit(*SourceOf("10.0.0.1"), waiting);
    EXPECT_TRUE(admission.admitted);
    EXPECT_EQ(admission.evicted, nullptr);
}

// Under a flood from many addresses the server is full and every accept has to make room,
// so the choice must not ask about every connection held: a full server of one-connection
// addresses gives up its oldest waiting one after asking about a few, also once the
// address that held the most has gone back to one connection.
TEST(ConnectionSlots, AFullServerOfSingleAddressesGivesUpItsOldestWithoutAskingAboutAll) {
    constexpr std::size_t kTotal = 4096;
    ConnectionSlots slots({kTotal, 64, 256});
    const auto addressOf = [](std::size_t i) {
        return *SourceOf("10." + std::to_string(i / 65536 % 256) + "." +
                         std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    };
    std::vector<int> ids(3 * kTotal);
    // One busy address among them, which then hangs up.
    slots.Hold(&ids[0], addressOf(0));
    slots.Hold(&ids[1], addressOf(0));
    for (std::size_t i = 2; i < kTotal; ++i) {
        slots.Hold(&ids[i], addressOf(i));
    }
    slots.Release(&ids[0]);
    slots.Release(&ids[1]);
    slots.Hold(&ids[kTotal], addressOf(kTotal));
    slots.Hold(&ids[kTotal + 1], addressOf(kTotal + 1));
    ASSERT_EQ(slots.Held(), kTotal);

    // The oldest is being answered, so it stays; after that, every new connection takes the
    // place of the oldest waiting one, in the order they came.
    std::size_t asked = 0;
    const auto waiting = [&](ConnectionSlots::Id id) {
        ++asked;
        return id != &ids[2];
    };
    std::size_t expected = 3;
    for (std::size_t i = kTotal + 2; i < 3 * kTotal; ++i) {
        asked = 0;
        const ConnectionSlots::Admission admission = slots.Admit(addressOf(i), waiting);
        ASSERT_TRUE(admission.admitted);
        ASSERT_EQ(admission.evicted, &ids[expected]) << "arrival " << i;
        ASSERT_LE(asked, 2U) << "arrival " << i;
        slots.Hold(&ids[i], addressOf(i));
        ++expected;
    }
    EXPECT_EQ(slots.Held(), kTotal);
}

} // namespace
} // namespace tarnwick
