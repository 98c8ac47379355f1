// The simulated network on its own: strict mode, events that send status information, IPv6
// address formation without a host link, and the DM log records.
#include "sim_modem_io.h"

#include <gtest/gtest.h>

using namespace simtest;
using modemsim::Bytes;

namespace {

// Exercises one simulated modem through the Modem harness: requests go out with m.ask, packets the
// modem sends on its own come back in order through m.next, and the control channel (m.f->command)
// changes settings with "set" and injects network events with "net". Status-information packets
// (kStatus) are split into {type, value} items by items_of, and granted_type searches attach
// answers for the granted PDN type. Every packet the modem sends waits in one queue for m.next, so
// each test reads or drains what an earlier step caused before it checks the next step; otherwise
// it would read a stale packet.
constexpr std::uint16_t kStatus = 0xB149;
constexpr std::uint16_t kDmLog = 0xB319;

// {type, length, value} items of a status-information packet.
std::vector<std::pair<std::uint16_t, Bytes>> items_of(const Bytes &packet) {
    // Walks the payload as items of a 2-byte type, a 2-byte length and that many value bytes.
    // Trailing bytes too few for an item header are ignored, and an empty payload gives no items.
    // The cell case below shows values low byte first: cell 0x01020304 arrives as 4,3,2,1 and
    // earfcn 300 (0x012C) as 0x2C,1.
    std::vector<std::pair<std::uint16_t, Bytes>> out;
    EXPECT_EQ(u16_at(packet, 0), kStatus);
    const Bytes p = payload_of(packet);
    for (std::size_t off = 0; off + 4 <= p.size();) {
        const std::size_t n = u16_at(p, off + 2);
        out.emplace_back(u16_at(p, off), Bytes(p.begin() + static_cast<long>(off + 4),
                                               p.begin() + static_cast<long>(off + 4 + n)));
        off += 4 + n;
    }
    return out;
}

// The request carries a leading 1 and then one item of type 0x05 and length 1 holding the asked
// PDN type, the same item type that granted_type looks for in the answer.
Bytes attach_asking(std::uint8_t pdn_type) {
    return {1, 0x05, 1, pdn_type};
}

// The pdn_type TLV (0x05) inside the 0xF2 container of an attach answer.
int granted_type(const Bytes &answer) {
    // The payload is read with at(), so a short answer throws std::out_of_range instead of reading
    // past the end. The APN item starts at offset 15 and is skipped by its 1-byte length plus 2
    // header bytes, so an APN item of length 4 puts the 0xF2 container at 21.
    const Bytes p = payload_of(answer);
    std::size_t off = 15;
    off += 2 + p.at(off + 1); // the APN item
    if (p.at(off) != 0xF2)
        return -1;
    // Inside the container, items have a 1-byte type and a 1-byte length. The scan covers off+2 up
    // to off+2 plus the container's length byte and falls through to -1 when no 0x05 item is
    // there.
    for (std::size_t in = off + 2; in < off + 2 + p.at(off + 1); in += 2 + p.at(in + 1))
        if (p.at(in) == 0x05)
            return p.at(in + 2);
    return -1;
}

class SimNetwork : public ::testing::Test {
  protected:
    // A failed ASSERT inside a void helper only returns from the helper, so the calling test keeps
    // running after a refused setting.
    void set(const std::string &pairs) {
        ASSERT_EQ(m.f->command("set " + std::string(kModem) + " " + pairs), "ok");
    }
    // Takes whatever the modem still sends.
    void drain() {
        // Each read waits up to 100 ms and the loop stops at the first empty read, so a drain
        // takes at most about 5 s and leaves nothing queued for the next step.
        for (int i = 0; i < 50 && !m.next(100ms).empty(); ++i) {
        }
    }
    std::string net(const std::string &event) {
        return m.f->command("net " + std::string(kModem) + " " + event);
    }
    // The tests use request 0x3121, answered with 0xB122, to bring the modem online, and 0x3123
    // with 0xB124 to take it offline.
    void online() { ASSERT_EQ(u16_at(m.ask(0x3121), 0), 0xB122); }
    Modem m;
};

TEST_F(SimNetwork, StrictModeRefusesWhatARealNetworkWould) {
    set("strict=1 pdn_type=2");
    struct Case {
        const char *what;
        bool online;
        std::uint8_t network_type;
        std::uint8_t asked;
        std::uint16_t result2; // 0 = granted as asked
    };
    // The network type and the asked type share one scale, as the case names show: 0 is IPv4, 1
    // IPv6, 2 both. A refusal sets register_result1 to 1 and register_result2 to the cause: 17
    // while offline, 19 when the network does not allow the asked type.
    const Case cases[] = {
        {"attach while offline", false, 2, 2, 17},
        {"both types asked, both allowed", true, 2, 2, 0},
        {"IPv4 asked, both allowed", true, 2, 0, 0},
        {"IPv6 asked, IPv4 only", true, 0, 1, 19},
        {"both asked, IPv6 only", true, 1, 2, 19},
        {"IPv6 asked, IPv6 only", true, 1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets the online state and then the network type, because the set at the start
        // only fixes strict mode and the first type.
        ASSERT_EQ(u16_at(m.ask(c.online ? 0x3121 : 0x3123), 0), c.online ? 0xB122 : 0xB124);
        set("pdn_type=" + std::to_string(c.network_type));
        const Bytes answer = m.ask(0x3101, attach_asking(c.asked));
        ASSERT_EQ(u16_at(answer, 0), 0xB102);
        EXPECT_EQ(u16_at(answer, 4), c.result2 ? 1 : 0); // register_result1
        EXPECT_EQ(u16_at(answer, 6), c.result2);
        if (c.result2 == 0) {
            EXPECT_EQ(granted_type(answer), c.asked);
        } else {
            // A refused attach is followed by one status packet with item 7, whose value starts
            // with the same cause as register_result2.
            const auto items = items_of(m.next());
            ASSERT_EQ(items.size(), 1u);
            EXPECT_EQ(items[0].first, 7); // attach failure with its cause
            EXPECT_EQ(u16_at(items[0].second, 0), c.result2);
        }
        // The first drain, the 0x3103 request with a 32-bit zero (sent without waiting for its
        // answer) and the second drain empty the queue of this case's packets. This way the next
        // case's attach answer is the first packet it reads.
        drain();
        ASSERT_TRUE(m.io.send_hci(0x3103, le32(0)));
        drain();
    }
}

TEST_F(SimNetwork, StrictModeOrdersSearchesAndPdnConnects) {
    set("strict=1");
    // In strict mode the search answer's first 32-bit value is 1 while offline and 0 once online,
    // and a PDN connect (0x3105) before any attach answers with a 16-bit 0.
    const Bytes search = m.ask(0x3125, {});
    EXPECT_EQ(u32_at(payload_of(search), 0), 1u) << "no search while offline";
    online();
    EXPECT_EQ(u32_at(payload_of(m.ask(0x3125, {})), 0), 0u);
    const Bytes pdn = m.ask(0x3105, {0, 0});
    EXPECT_EQ(u16_at(payload_of(pdn), 0), 0) << "no PDN connect before the attach";

    // Without strict mode the configured type is granted, whatever was asked, offline too.
    set("strict=0 pdn_type=0");
    // The modem goes offline first to show that the lenient attach is granted even then, and that
    // asking for IPv6 (1) still yields the configured IPv4 (0).
    ASSERT_EQ(u16_at(m.ask(0x3123), 0), 0xB124);
    const Bytes lenient = m.ask(0x3101, attach_asking(1));
    EXPECT_EQ(u16_at(lenient, 6), 0);
    EXPECT_EQ(granted_type(lenient), 0);
}

TEST_F(SimNetwork, ServiceLossDropsThePdnsAndRefusesUntilTheServiceReturns) {
    // The default setup is not strict, so a bare {0} attach succeeds. Its table packet is read off
    // here so that the table read after the service loss is the new one.
    ASSERT_EQ(u16_at(m.ask(0x3101, {0}), 0), 0xB102);
    m.next(); // PDN table, status 1
    ASSERT_EQ(net("service-loss"), "ok service-loss");
    // A service loss sends two packets in this order: the table with its first byte 0, then one
    // status packet with an empty item 1 and item 0 with value 0. Item 0 is the same type the
    // "emm" event sends.
    const Bytes table = m.next();
    ASSERT_EQ(u16_at(table, 0), 0xB143);
    EXPECT_EQ(payload_of(table)[0], 0) << "the PDN goes down first";
    const auto items = items_of(m.next());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (std::pair<std::uint16_t, Bytes>{1, {}}));
    EXPECT_EQ(items[1], (std::pair<std::uint16_t, Bytes>{0, {0}}));
    EXPECT_EQ(m.f->in_service(kModem), false);

    // Without service, request 0x3109 reports 1, and an attach is refused with cause 17 even
    // though strict mode is off. That refusal also queues a status packet.
    EXPECT_EQ(u32_at(payload_of(m.ask(0x3109, {0})), 0), 1u) << "nothing found";
    EXPECT_EQ(u16_at(m.ask(0x3101, {0}), 6), 17) << "no attach without service, even lenient";
    m.next(); // its attach failure

    // service_return sends a status packet whose first item is type 6, the type the "cell" event
    // sends, and attaches are granted again.
    ASSERT_TRUE(m.f->service_return(kModem));
    EXPECT_EQ(items_of(m.next())[0].first, 6) << "back on a cell";
    EXPECT_EQ(u16_at(m.ask(0x3101, {0}), 6), 0);
}

TEST_F(SimNetwork, EventCommandsSendTheirItems) {
    struct Case {
        const char *command;
        std::vector<std::pair<std::uint16_t, Bytes>> items;
    };
    // Each command must get a reply starting with "ok" and send exactly one status packet holding
    // these items. "items" takes type:hex pairs, and a pair with nothing after the colon sends an
    // empty value.
    const Case cases[] = {
        {"emm 3", {{0, {3}}}},
        {"cell 0x01020304 tac=7 earfcn=300", {{6, {4, 3, 2, 1, 7, 0, 0x2C, 1}}}},
        {"attach-fail 15 attempts=2", {{7, {15, 0, 2}}}},
        {"tau 1 reason=9", {{8, {1, 9, 0, 1}}}},
        {"usim-deactivate", {{11, {0}}}},
        {"usim-activate", {{10, {1}}}},
        {"items 22: 19:AB 23:", {{22, {}}, {19, {0xAB}}, {23, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(net(c.command).rfind("ok", 0), 0u);
        EXPECT_EQ(items_of(m.next()), c.items);
    }
    // A single "rrc-reject 3" gets one reply but sends three packets, each holding only an empty
    // item 17.
    EXPECT_EQ(net("rrc-reject 3"), "ok rrc-reject");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items_of(m.next()), (std::vector<std::pair<std::uint16_t, Bytes>>{{17, {}}}));

    // Each of these command texts must get a reply starting with "error net:", and an unknown
    // modem name gets "error net: no modem". None of them may queue a packet.
    for (const char *bad : {"warp", "emm", "emm 300", "cell", "tau 1 speed=3", "items 5",
                            "items x:00", "service-loss now"})
        EXPECT_EQ(net(bad).rfind("error net:", 0), 0u) << bad;
    EXPECT_EQ(m.f->command("net 99_nobody service-loss").rfind("error net: no modem", 0), 0u);
    EXPECT_EQ(m.next(100ms), Bytes{}) << "refused commands send nothing";
}

TEST_F(SimNetwork, TauReasonTenAndEmmDeregisteredDropEveryPdn) {
    // After a fresh attach and its table packet, each event must send a table with first byte 0
    // and then a status packet, so both events take the PDN down.
    for (const char *event : {"tau 0 reason=10", "emm 0"}) {
        SCOPED_TRACE(event);
        ASSERT_EQ(u16_at(m.ask(0x3101, {0}), 0), 0xB102);
        m.next();
        ASSERT_EQ(net(event).rfind("ok", 0), 0u);
        const Bytes table = m.next();
        ASSERT_EQ(u16_at(table, 0), 0xB143);
        EXPECT_EQ(payload_of(table)[0], 0);
        EXPECT_EQ(u16_at(m.next(), 0), kStatus);
    }
}

TEST_F(SimNetwork, ScriptedEventsComeLater) {
    // The event is queued with a 300 ms delay: nothing arrives in the first 100 ms, the item
    // arrives afterwards, and at least 300 ms pass between the command and its arrival.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(net("emm 2 delay=300"), "ok emm in 300 ms");
    EXPECT_EQ(m.next(100ms), Bytes{});
    EXPECT_EQ(items_of(m.next()), (std::vector<std::pair<std::uint16_t, Bytes>>{{0, {2}}}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST_F(SimNetwork, Ipv6WithoutAHostLinkFormsTheAddressAtOnceOrWhenAsked) {
    set("pdn_type=2 v6prefix=20010db800070000 iid=0000000000000042");
    // With pdn_type 2 and no host link, the attach answer is followed by 0xB142, the 0xB143 table
    // and a status packet with a single item 20 of 199 bytes.
    ASSERT_EQ(u16_at(m.ask(0x3101, {0}), 0), 0xB102);
    EXPECT_EQ(u16_at(m.next(), 0), 0xB142);
    EXPECT_EQ(u16_at(m.next(), 0), 0xB143);
    auto items = items_of(m.next());
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].first, 20);
    const Bytes &f = items[0].second;
    ASSERT_EQ(f.size(), 199u);
    EXPECT_EQ(u16_at(f, 0), 5);
    EXPECT_EQ(u16_at(f, 2), 0);
    // Bytes 135 to 150 hold the configured 8-byte prefix followed by the configured 8-byte
    // interface identifier.
    EXPECT_EQ(Bytes(f.begin() + 135, f.begin() + 151),
              (Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42}));
    EXPECT_EQ(f[151], 0xfe);
    EXPECT_EQ(f[166], 0x01);

    set("icmpv6=manual");
    // With icmpv6=manual a new attach sends its two packets but no item 20 within 200 ms. Only the
    // "icmpv6" event forms the item, and its state= argument shows as the 16-bit value at offset
    // 2.
    ASSERT_EQ(u16_at(m.ask(0x3101, {0}), 0), 0xB102);
    m.next();
    m.next();
    EXPECT_EQ(m.next(200ms), Bytes{}) << "manual: no formation on its own";
    ASSERT_EQ(net("icmpv6 5 state=3"), "ok icmpv6");
    items = items_of(m.next());
    EXPECT_EQ(u16_at(items.at(0).second, 2), 3);
    // Once service_loss has dropped the PDN and its two packets are read off, "icmpv6" still gets
    // an ok reply but sends nothing.
    ASSERT_TRUE(m.f->service_loss(kModem));
    m.next();
    m.next();
    ASSERT_EQ(net("icmpv6"), "ok icmpv6");
    EXPECT_EQ(m.next(200ms), Bytes{}) << "no formation for a PDN the network dropped";
}

TEST_F(SimNetwork, SignalReportsComeAtTheSetPeriodWithTheSetValuesUntilStopped) {
    set("dm.period=50 dm.rsrp=-101 dm.rssnr=7 dm.rssi=-70");
    // The start request and the stop request below differ only in their last three bytes. The
    // identifier 0x0300 travels as the bytes 0x00, 0x03.
    const Bytes start{0, 0, 5, 0, 0x00, 0x03, 0, 2, 255};
    const Bytes first = m.ask(0x3318, start);
    ASSERT_EQ(u16_at(first, 0), kDmLog);
    const Bytes p = payload_of(first);
    // result 0, kind 0, item {type 0, length 12, identifier 0x0300, data}
    ASSERT_EQ(p.size(), 4u + 6 + 12);
    // The payload is 4 leading bytes, then a 6-byte item header with its length at 6 and its
    // identifier at 8, then 12 data bytes from offset 10, for 22 bytes in all.
    EXPECT_EQ(u16_at(p, 6), 12);
    EXPECT_EQ(u16_at(p, 8), 0x0300);
    // The host's record is {0, 8, data}: RSSI at 6, RSRP at 8, RS-SNR at 12.
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(p, 10 + 2)), -70);
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(p, 10 + 4)), -101);
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(p, 10 + 8)), 7);

    // The first periodic report repeats the answer to the start request byte for byte. After the
    // rsrp change, up to five reports are read looking for -88 at payload offset 14 (10 + 4, the
    // RSRP slot), and at least one 50 ms period must have passed.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m.next(), first);
    set("dm.rsrp=-88");
    // A report may already be on its way with the old value; the next ones have the new one.
    bool changed = false;
    for (int i = 0; i < 5 && !changed; ++i)
        changed = static_cast<std::int16_t>(u16_at(payload_of(m.next()), 14)) == -88;
    EXPECT_TRUE(changed);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);

    // The stop request is sent without waiting for an answer. After the drain no report may arrive
    // within 200 ms, which shows the reports stopped rather than slowed.
    ASSERT_TRUE(m.io.send_hci(0x3318, {0, 0, 5, 0, 0x00, 0x03, 1, 0, 0}));
    drain(); // reports already on their way
    EXPECT_EQ(m.next(200ms), Bytes{}) << "stopped";
}

TEST_F(SimNetwork, DmLogRecordsByIdentifierAndExtendedItems) {
    // The attach gives the 0x0500 record a PDN entry: its length is 5 + 247, data byte 4 (payload
    // byte 14) is 1, and the 16-bit value at data offset 5 + 101 is 5.
    ASSERT_EQ(u16_at(m.ask(0x3101, {0}), 0), 0xB102);
    m.next();
    // The PDN information: one entry of 247 bytes, the bearer at 101.
    Bytes p = payload_of(m.ask(0x3318, {0, 0, 5, 0, 0x00, 0x05, 0, 0, 0}));
    ASSERT_EQ(u16_at(p, 8), 0x0500);
    ASSERT_EQ(u16_at(p, 6), 5u + 247);
    EXPECT_EQ(p[10 + 4], 1);
    EXPECT_EQ(u16_at(p, 10 + 5 + 101), 5);

    p = payload_of(m.ask(0x3318, {0, 0, 5, 0, 0x09, 0x01, 0, 0, 0}));
    EXPECT_EQ(p, (Bytes{1, 0})) << "an identifier the modem does not know";

    // Category 0x21, items 3 and 10: one block of two entries.
    p = payload_of(m.ask(0x3318, {1, 0, 8, 0, 0x21, 0, 0, 0, 2, 0, 3, 10}));
    // An extended request starts with 1 and names a category and a count of items. The answer has
    // 1 at offset 2, one block at 4, the category at 6 and the block length at 9. Entries are 7
    // bytes apart, so items 3 and 10 sit at 11 and 18 and the length is 2 * 7 = 14.
    ASSERT_EQ(u16_at(p, 2), 1); // extended
    EXPECT_EQ(u16_at(p, 4), 1);
    EXPECT_EQ(p[6], 0x21);
    ASSERT_EQ(u16_at(p, 9), 2 * (3 + 4));
    EXPECT_EQ(p[11], 3);
    EXPECT_EQ(p[18], 10);
    // Category 0x11 with item 0 answers {2, 0}, a different result from the {1, 0} of an unknown
    // identifier.
    EXPECT_EQ(payload_of(m.ask(0x3318, {1, 0, 7, 0, 0x11, 0, 0, 0, 1, 0, 0})), (Bytes{2, 0}));
}

} // namespace
