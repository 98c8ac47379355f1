// The simulated firmware and network, through the modem's I/O connection.
#include "sim_modem_io.h"

#include <gtest/gtest.h>

#include <map>

using namespace simtest;
using modemsim::Bytes;

namespace {

// What the SDK's decoder fills from the containers of an attach or PDN-connect answer.
struct PdnInfo {
    // Filled from inner TLV type 0x04; stays empty when no container carries that type.
    std::string apn;
    // Stays -1 unless a 0x05 TLV is seen, so an answer missing that TLV fails the comparison with
    // 0 instead of passing by default.
    int pdn_type = -1;
    Bytes ipv4, dns1, dns2, iid;
    // Set only by a 0x40 TLV; -1 marks "not seen", like pdn_type.
    int qci = -1;
};

// Decodes the single-value TLVs and both containers the way the host does; returns the
// single values in order.
std::vector<Bytes> decode_tail(const Bytes &p, std::size_t off, int singles, PdnInfo &info) {
    // Holds the values of the single TLVs in payload order; their type bytes are skipped, not
    // checked.
    std::vector<Bytes> values;
    for (int i = 0; i < singles; ++i) {
        // Each single is {type, length, value} with a one-byte length, e.g. 0x04, 3, 'w', 'e', 'b'
        // at off 15 yields "web" and moves off to 20.
        const std::size_t n = p.at(off + 1);
        values.emplace_back(p.begin() + static_cast<long>(off + 2),
                            p.begin() + static_cast<long>(off + 2 + n));
        off += 2 + n;
    }
    // Exactly two containers follow the singles; a third, or a missing one, shows up as the size
    // check at the end failing.
    for (int container = 0; container < 2; ++container) {
        EXPECT_TRUE(p.at(off) == 0xF2 || p.at(off) == 0xF0);
        // The container's length byte counts only its inner TLVs, so with a length of 30 at off 20
        // the inner TLVs span 22 to 52.
        const std::size_t end = off + 2 + p.at(off + 1);
        std::size_t in = off + 2;
        while (in < end) {
            const std::uint8_t type = p.at(in);
            const std::size_t n = p.at(in + 1);
            const Bytes v(p.begin() + static_cast<long>(in + 2),
                          p.begin() + static_cast<long>(in + 2 + n));
            switch (type) {
            case 0x04:
                info.apn.assign(v.begin(), v.end());
                break;
            case 0x05:
                info.pdn_type = v.at(0);
                break;
            case 0x07:
                info.ipv4 = v;
                break;
            case 0x08:
                info.dns1 = v;
                break;
            case 0x09:
                info.dns2 = v;
                break;
            case 0x0C:
                info.iid = v;
                break;
            case 0x40:
                // QCI is read as a 32-bit value from the start of the TLV's value, so that value
                // must hold at least four bytes.
                info.qci = static_cast<int>(u32_at(v, 0));
                break;
            // These inner types are accepted but their values are not checked by any test here.
            case 0x41:
            case 0x42:
            case 0x43:
            case 0x44:
                break;
            default:
                // Stops at the first unknown type and hands back only the singles read so far, so
                // later position checks add no follow-on failures.
                ADD_FAILURE() << "unexpected TLV type " << int(type);
                return values;
            }
            in += 2 + n;
        }
        // Inner TLVs must end exactly at the container's declared end; an inner length that
        // overruns it lands `in` past `end`.
        EXPECT_EQ(in, end);
        off = end;
    }
    // The two containers must be the last bytes of the payload, with nothing trailing.
    EXPECT_EQ(off, p.size());
    return values;
}

// The address and DNS servers every successful attach in these tests is expected to report for
// bearer 5.
const Bytes kHostIp{192, 168, 7, 9};
const Bytes kDns1{192, 168, 7, 1};
const Bytes kDns2{192, 168, 7, 2};

// Checks a PDN table indication (code 0xB143, 22-byte payload): status at byte 0 (1 when a PDN
// comes up, 0 when it goes down, as callers use it), bearer key in bytes 1–2, address type at 9
// and the IPv4 address at 10–13.
void expect_pdn_table(const Bytes &packet, std::uint8_t status, std::uint16_t key,
                      const Bytes &ipv4) {
    ASSERT_EQ(u16_at(packet, 0), 0xB143);
    const Bytes p = payload_of(packet);
    ASSERT_EQ(p.size(), 22u);
    EXPECT_EQ(p[0], status);
    EXPECT_EQ(u16_at(p, 1), key);
    EXPECT_EQ(p[9], 0); // IPv4
    EXPECT_EQ(Bytes(p.begin() + 10, p.begin() + 14), ipv4);
}

} // namespace

// Each asked type comes back as {type, length, value} in request order; 0x55 is absent from the
// answer, so an unknown type is dropped rather than answered empty.
TEST(SimFirmware, GetInformationAnswersTheAskedTypesInTheAskedOrder) {
    Modem m;
    m.f->configure(kModem, [](modemsim::ModemConfig &c) {
        // These show up as the 0xA0 value {9, 8, 7, 6} and the 0xA3 value 2 in the answer below.
        c.fw_revision = {9, 8, 7, 6};
        c.boot_image_type = 2;
    });
    const Bytes request{0xA4, 0xA0, 0x55, 0xA2, 0xA3};
    const Bytes answer = m.ask(0x3002, request);
    EXPECT_EQ(answer, hci(0xB003, {0xA4, 4, 3,    0,    1,    0,    0xA0, 4,    9,    8, 7, 6,
                                   0xA2, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0xA3, 1, 2}));
    // The exact request bytes are kept for the test to check.
    EXPECT_EQ(m.f->wait_for_request(kModem, 0x3002, 1s), hci(0x3002, request));
    EXPECT_FALSE(m.f->wait_for_request(kModem, 0x3002, 50ms)); // each is returned once
    ASSERT_EQ(m.f->requests(kModem).size(), 1u);

    // 0xA5's value is a NUL-terminated string: names[1] counts the NUL, so a name of n characters
    // has length n + 1.
    const Bytes names = payload_of(m.ask(0x3002, {0xA5, 0xA6}));
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], 0xA5);
    // Builds the string up to the first NUL inside the 0xA5 value, which the length check below
    // then ties to that value's length.
    const std::string ifname(reinterpret_cast<const char *>(&names[2]));
    EXPECT_EQ(ifname, modemsim::ModemConfig{}.interface_name);
    EXPECT_EQ(names[1], ifname.size() + 1);
}

// Each set_behaviour on 0x3002 takes the place of the one before; for example, the appended answer
// comes out well-formed even though malformed was set just before it.
TEST(SimFirmware, ScriptedAnswerBehaviours) {
    Modem m;
    // The unscripted answer to asking 0xA3: with the default configuration the boot image type is
    // 1.
    const Bytes boot = hci(0xB003, {0xA3, 1, 1});
    modemsim::Behaviour extra;
    extra.extra_tlvs = true;
    m.f->set_behaviour(kModem, 0x3002, extra);
    const Bytes with_extra = payload_of(m.ask(0x3002, {0xA3}));
    ASSERT_GT(with_extra.size(), 3u);
    EXPECT_EQ(Bytes(with_extra.begin(), with_extra.begin() + 3), (Bytes{0xA3, 1, 1}));
    EXPECT_EQ(with_extra[3], 0xA0); // the first type nobody asked for

    modemsim::Behaviour malformed;
    malformed.malformed = true;
    m.f->set_behaviour(kModem, 0x3002, malformed);
    const Bytes broken = m.ask(0x3002, {0xA3});
    // Four header bytes plus the three payload bytes, while the length field claims 11.
    EXPECT_EQ(broken.size(), 7u);
    EXPECT_EQ(u16_at(broken, 2), 3 + 8); // length runs past the end

    modemsim::Behaviour appended;
    appended.append = {0xEE, 0};
    m.f->set_behaviour(kModem, 0x3002, appended);
    EXPECT_EQ(m.ask(0x3002, {0xA3}), hci(0xB003, {0xA3, 1, 1, 0xEE, 0}));

    modemsim::Behaviour replaced;
    replaced.replace = Bytes{0x01, 0xB7, 0, 0, 0x03, 0xB0, 0, 0};
    m.f->set_behaviour(kModem, 0x3002, replaced);
    // The replacement is sent byte for byte in place of the answer, headers included, so it need
    // not be a single packet.
    EXPECT_EQ(m.ask(0x3002, {0xA3}), *replaced.replace);

    modemsim::Behaviour silent;
    silent.silent = true;
    m.f->set_behaviour(kModem, 0x3002, silent);
    ASSERT_TRUE(m.io.send_hci(0x3002, {0xA3}));
    // next() returns an empty record on timeout, so empty here means no answer arrived within 300
    // ms.
    EXPECT_EQ(m.next(300ms), Bytes{});

    modemsim::Behaviour late;
    late.delay = 300ms;
    m.f->set_behaviour(kModem, 0x3002, late);
    ASSERT_TRUE(m.io.send_hci(0x3002, {0xA3}));
    // The 300 ms delay is not over yet at 150 ms; the default 2 s wait of the next call then
    // receives the answer.
    EXPECT_EQ(m.next(150ms), Bytes{});
    EXPECT_EQ(m.next(), boot);

    modemsim::Behaviour together;
    together.together = true;
    m.f->set_behaviour(kModem, 0x3101, together);
    // With together set, the attach answer and its PDN table indication arrive as one record; the
    // second packet starts after the first one's 4-byte header and payload.
    const Bytes both = m.ask(0x3101, {0});
    ASSERT_EQ(u16_at(both, 0), 0xB102);
    const std::size_t second = 4u + u16_at(both, 2);
    ASSERT_EQ(both.size(), second + 4 + 22);
    EXPECT_EQ(u16_at(both, second), 0xB143);

    m.f->clear_behaviours(kModem);
    // Clearing drops every scripted behaviour for the modem, and the plain boot-type answer
    // returns.
    EXPECT_EQ(m.ask(0x3002, {0xA3}), boot);
}

TEST(SimFirmware, AttachAnswerDecodesToTheAssignedAddressAndActivatesThePdn) {
    Modem m;
    // with_pdn 1 and the TLVs the host sends: 0x02, 0x03, 0x04 APN, 0x1E, 0x05, 0x01.
    const Bytes request{1,    0x02, 0, 0x03, 0, 0x04, 3,    'w', 'e', 'b',
                        0x1E, 1,    0, 0x05, 1, 0,    0x01, 1,   0};
    const Bytes rsp = m.ask(0x3101, request);
    ASSERT_EQ(u16_at(rsp, 0), 0xB102);
    const Bytes p = payload_of(rsp);
    ASSERT_EQ(u16_at(rsp, 2), p.size());
    EXPECT_EQ(u16_at(p, 0), 0); // register_result1
    EXPECT_EQ(u16_at(p, 2), 0); // register_result2
    EXPECT_EQ(u16_at(p, 4), 5); // bearer key
    EXPECT_EQ(p.at(8), 0);      // ready on response
    PdnInfo info;
    // In the attach answer the singles start at payload offset 15, and there is one (the APN).
    const auto singles = decode_tail(p, 15, 1, info);
    EXPECT_EQ(singles.at(0), (Bytes{'w', 'e', 'b'})); // APN at +15: the one asked for
    EXPECT_EQ(info.apn, "web");
    EXPECT_EQ(info.pdn_type, 0);
    EXPECT_EQ(info.ipv4, kHostIp);
    EXPECT_EQ(info.dns1, kDns1);
    EXPECT_EQ(info.dns2, kDns2);
    EXPECT_EQ(info.qci, 9);
    // The successful attach is followed by a separate PDN table indication bringing bearer 5 up
    // with the assigned address.
    expect_pdn_table(m.next(), 1, 5, kHostIp);

    // The extended form: PDN kind, APN and a third value before the containers.
    const Bytes ext = m.ask(0x3165, {0});
    ASSERT_EQ(u16_at(ext, 0), 0xB166);
    PdnInfo ext_info;
    const auto ext_singles = decode_tail(payload_of(ext), 15, 3, ext_info);
    EXPECT_EQ(ext_singles.at(0), Bytes{5});
    EXPECT_EQ(std::string(ext_singles.at(1).begin(), ext_singles.at(1).end()), "internet");
    EXPECT_EQ(ext_info.ipv4, kHostIp);
    expect_pdn_table(m.next(), 1, 5, kHostIp);
}

TEST(SimFirmware, PdnConnectAndDisconnect) {
    Modem m;
    const Bytes request{0, 1, 0x04, 3, 'i', 'm', 's'};
    // Both PDN-connect codes are answered the same way apart from the answer code and the tail
    // layout: 0x3105 has one single at offset 10, 0x3167 has three at offset 12.
    for (std::uint16_t code : {0x3105, 0x3167}) {
        const Bytes rsp = m.ask(code, request);
        ASSERT_EQ(u16_at(rsp, 0), code == 0x3105 ? 0xB106 : 0xB168);
        const Bytes p = payload_of(rsp);
        EXPECT_EQ(u16_at(p, 0), 1); // connected
        EXPECT_EQ(u16_at(p, 6), 6); // bearer key
        PdnInfo info;
        const auto singles =
            code == 0x3105 ? decode_tail(p, 10, 1, info) : decode_tail(p, 12, 3, info);
        EXPECT_EQ(info.apn, "ims");
        EXPECT_EQ(info.ipv4, (Bytes{192, 168, 7, 10}));
        expect_pdn_table(m.next(), 1, 6, {192, 168, 7, 10});
    }
    // The direct answer to the disconnect is the PDN table indication going down; the 0xB108
    // answer follows and ends with the request's six bytes echoed.
    const Bytes disc = m.ask(0x3107, {6, 0, 0x57, 2, 0xAB, 0xCD});
    expect_pdn_table(disc, 0, 6, {192, 168, 7, 10}); // the PDN goes down first
    EXPECT_EQ(m.next(), hci(0xB108, {101, 0, 0, 0, 0, 0, 6, 0, 0x57, 2, 0xAB, 0xCD}));
}

TEST(SimFirmware, AttachRejectAndDetach) {
    Modem m;
    m.f->configure(kModem, [](modemsim::ModemConfig &c) {
        c.attach.result1 = 1;
        c.attach.result2 = 7;
    });
    const Bytes rejected = payload_of(m.ask(0x3101, {0}));
    EXPECT_EQ(u16_at(rejected, 0), 1);
    EXPECT_EQ(u16_at(rejected, 2), 7);
    // The modem reports the failed attempt (cause 7, first attempt); no PDN comes up.
    EXPECT_EQ(m.next(), hci(0xB149, {7, 0, 3, 0, 7, 0, 1}));
    // A rejected attach brings no PDN table indication within 200 ms.
    EXPECT_EQ(m.next(200ms), Bytes{});

    // With both results back at 0 the same modem attaches, showing the reject left no state that
    // blocks a retry.
    m.f->configure(kModem,
                   [](modemsim::ModemConfig &c) { c.attach.result1 = c.attach.result2 = 0; });
    ASSERT_EQ(u16_at(m.ask(0x3101, {0}), 0), 0xB102);
    expect_pdn_table(m.next(), 1, 5, kHostIp);
    // Detach: the PDN goes down, then the detach answer with result 0.
    expect_pdn_table(m.ask(0x3103, le32(0)), 0, 5, kHostIp);
    // The detach answer is eight zero bytes.
    EXPECT_EQ(m.next(), hci(0xB104, Bytes(8, 0)));
}

TEST(SimFirmware, NetworkFamilyAnswers) {
    Modem m;
    // Enables the extra 0xB10D indication that follows the 0x310B answer below.
    m.f->configure(kModem, [](modemsim::ModemConfig &c) { c.plmn_list_indication = true; });
    const Bytes zero32 = le32(0);
    // Three TLVs (types 0x12, 0x13, 0x14) shared by the search answer, the list answer and the
    // list indication.
    const Bytes triple{0x12, 3, 0x00, 0xF1, 0x10, 0x13, 4, 0, 0, 0, 0, 0x14, 4, 2, 0, 0, 0};
    Bytes search(27, 0);
    search[4] = 1; // selection mode as asked
    search.insert(search.end(), triple.begin(), triple.end());
    Bytes list{0};
    list.insert(list.end(), triple.begin(), triple.end());

    // std::map iterates by ascending code, so the asks go out in that order; note that 0x3123 and
    // 0x3169 share the answer code 0xB124, and 0x310E is answered with 0xB111.
    const std::map<std::uint16_t, Bytes> answers = {
        {0x3121, hci(0xB122, zero32)},
        {0x312E, hci(0xB12F, zero32)},
        {0x3109, hci(0xB10A, search)},
        {0x3125, hci(0xB126, {0, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0x07, 0, 0})},
        {0x3127, hci(0xB128, zero32)},
        {0x310B, hci(0xB10C, list)},
        {0x310E, hci(0xB111, zero32)},
        {0x310F, hci(0xB110, {0, 0, 0, 0, 0, 0x00, 0xF1, 0x10})},
        {0x3113, hci(0xB114, zero32)},
        {0x314A, hci(0xB14B, zero32)},
        {0x314C, hci(0xB14D, zero32)},
        {0x3123, hci(0xB124, zero32)},
        {0x3169, hci(0xB124, zero32)},
        {0x3004, hci(0xB005, {})},
        {0x3006, hci(0xB007, zero32)},
    };
    // Codes missing from this map are asked with an empty payload.
    const std::map<std::uint16_t, Bytes> requests = {
        {0x3109, {1, 0x00, 0xF1, 0x10}},
        {0x3113, zero32},
        {0x3169, {0, 0}},
        {0x3127, {0}},
        {0x314A, {0}},
    };
    for (const auto &[code, expected] : answers) {
        SCOPED_TRACE(code);
        const auto req = requests.find(code);
        EXPECT_EQ(m.ask(code, req == requests.end() ? Bytes{} : req->second), expected);
        if (code == 0x310B) { // the list also comes as an indication
            EXPECT_EQ(m.next(), hci(0xB10D, triple));
        }
    }
    // Codes the firmware does not know get no answer; the connection stays up.
    ASSERT_TRUE(m.io.send_hci(0x3999, {1, 2}));
    EXPECT_EQ(m.next(300ms), Bytes{});
    EXPECT_EQ(m.ask(0x3121), hci(0xB122, zero32));
}

TEST(SimFirmware, MemoryAndGpioRegisters) {
    Modem m;
    // Presets a 32-bit word of simulated memory through the control command line, which answers
    // "ok" on success.
    EXPECT_EQ(m.f->command(std::string("set ") + kModem + " mem=0xD1060008:0x100"), "ok");
    // A read answers with the 4-byte address and then the 4-byte value, both little-endian, so
    // 0x100 appears as 0x00, 0x01, 0x00, 0x00.
    EXPECT_EQ(m.ask(0x330A, le32(0xD1060008)),
              hci(0xB30B, {0x08, 0x00, 0x06, 0xD1, 0x00, 0x01, 0x00, 0x00}));
    // A write gets no answer on the connection, so the test waits until the firmware has logged
    // the request before reading memory back.
    ASSERT_TRUE(m.io.send_hci(0x3309, {0x10, 0x00, 0x06, 0xD1, 0x05, 0, 0, 0}));
    ASSERT_TRUE(m.f->wait_for_request(kModem, 0x3309, 2s));
    EXPECT_EQ(m.f->memory(kModem, 0xD1060010), 5u);
    EXPECT_EQ(m.ask(0x330A, le32(0xD1060010)),
              hci(0xB30B, {0x10, 0x00, 0x06, 0xD1, 0x05, 0, 0, 0}));
    // An address never written reads as zero.
    EXPECT_EQ(m.ask(0x330A, le32(0xD1060018)), hci(0xB30B, {0x18, 0x00, 0x06, 0xD1, 0, 0, 0, 0}));
}

TEST(SimFirmware, PushedBytesArriveAsOneRecord) {
    Modem m;
    const Bytes two = {0x01, 0xB7, 2, 0, 'h', 'i', 0x49, 0xB1, 1, 0, 7};
    // push sends the bytes as they are in one record, here two packets together, and next()
    // returns them unsplit.
    EXPECT_TRUE(m.f->push(kModem, two));
    EXPECT_EQ(m.next(), two);
    // push_packet adds the 4-byte header around the payload.
    EXPECT_TRUE(m.f->push_packet(kModem, 0xB16A, {3, 0}));
    EXPECT_EQ(m.next(), hci(0xB16A, {3, 0}));
}

TEST(SimUserRegistration, TheStartIsAnsweredWithTheConfiguredResult) {
    struct row {
        const char *keys;
        Bytes answer;
    };
    // The first row keeps the defaults; the second shows reg_result landing in the first byte and
    // reg_status in the last.
    const row rows[] = {
        {"", {0, 0, 0, 0, 3, 0, 2, 1, 0}},
        {"cfg.reg_result=5 cfg.reg_status=1", {5, 0, 0, 0, 3, 0, 2, 1, 1}},
    };
    for (const row &r : rows) {
        simtest::Modem m;
        if (*r.keys) {
            ASSERT_EQ(m.f->command(std::string("set ") + simtest::kModem + " " + r.keys), "ok");
        }
        const Bytes a = m.ask(0x3900, {0, 0, 0, 0});
        EXPECT_EQ(a, simtest::hci(0xB901, r.answer)) << r.keys;
        // Anything else the host sends that way goes unanswered.
        EXPECT_TRUE(m.io.send_hci(0x3900, {1, 2, 3}));
        EXPECT_TRUE(m.next(200ms).empty()) << r.keys;
    }
}
