// Dedicated bearer resources: each request's bytes and the simulated network's grants and
// refusals through the real transport, then the answer decoder's records and its limits on
// a device record of our own.
#include "sim_request_fixture.h"

using namespace mk;
using namespace mk::test;
using modemsim::Bytes;

namespace {

// The argument order (qci, max up, max down, guaranteed up, guaranteed down) matches the TLV types
// 0x40..0x44 that qos_group writes.
BEARER_QOS_INFO qos(uint32_t qci, uint32_t mbr_ul, uint32_t mbr_dl, uint32_t gbr_ul,
                    uint32_t gbr_dl) {
    BEARER_QOS_INFO q;
    q.qci = qci;
    q.max_bit_rate_ul = mbr_ul;
    q.max_bit_rate_dl = mbr_dl;
    q.guaranteed_bit_rate_ul = gbr_ul;
    q.guaranteed_bit_rate_dl = gbr_dl;
    return q;
}

// Type, length 4, then the value low byte first. For example, type 0x40 with value 1 gives 40 04
// 01 00 00 00.
void add_u32_tlv(Bytes &b, uint8_t type, uint32_t v) {
    b.insert(b.end(), {type, 4, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
}

// The group header is the type and a one-byte inner length, so an inner part over 255 bytes would
// wrap it.
Bytes group(uint8_t type, const Bytes &inner) {
    Bytes g;
    g.reserve(2 + inner.size());
    g.push_back(type);
    g.push_back(static_cast<uint8_t>(inner.size()));
    for (uint8_t b : inner)
        g.push_back(b);
    return g;
}

// Five 6-byte TLVs make a 30-byte inner part, or 32 bytes with the group header.
Bytes qos_group(const BEARER_QOS_INFO &q) {
    Bytes inner;
    add_u32_tlv(inner, 0x40, q.qci);
    add_u32_tlv(inner, 0x41, q.max_bit_rate_ul);
    add_u32_tlv(inner, 0x42, q.max_bit_rate_dl);
    add_u32_tlv(inner, 0x43, q.guaranteed_bit_rate_ul);
    add_u32_tlv(inner, 0x44, q.guaranteed_bit_rate_dl);
    return group(0xF0, inner);
}

// The parts are joined in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A voice filter: direction, remote address, remote port and precedence.
BEARER_PKT_FILTER voice_filter() {
    // Only the fields whose presence flags are set (0, 1, 7, 17) are encoded, which is why
    // kVoiceGroup has four TLVs and no flow label.
    BEARER_PKT_FILTER f;
    std::memset(&f, 0, sizeof f);
    f.present[0] = f.present[1] = f.present[7] = f.present[17] = 1;
    f.direction = 2;
    const uint8_t remote[4] = {10, 0, 0, 1};
    std::memcpy(f.remote_ipv4, remote, 4);
    f.single_remote_port = 5060;
    f.precedence = 3;
    f.flow_label = 77; // not marked present: not sent
    return f;
}
const Bytes kVoiceGroup = group(
    0xF1, {0x45, 4, 2, 0, 0, 0, 0x46, 4, 10, 0, 0, 1, 0x4C, 2, 0xC4, 0x13, 0x56, 4, 3, 0, 0, 0});

class bearer_request_test : public sim_request_test {
  protected:
    // Returns early when the session was skipped or failed, so nothing is registered on an SDK
    // that was never initialised.
    void SetUp() override {
        sim_request_test::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        cb.listen(api(), LAPI_CB_BEARER_RESOURCE, sizeof(BEARER_RSP_INFO));
        ASSERT_EQ(LAPI_RegisterCallbackResponse(api(), LAPI_CB_BEARER_RELEASE,
                                                reinterpret_cast<void *>(on_release), this),
                  LAPI_OK);
    }
    // The release callback passes an entry count as well as the record. m guards the copy because
    // this runs on an SDK thread while the test polls.
    static int on_release(int, void *record, int count, void *user) {
        auto *self = static_cast<bearer_request_test *>(user);
        std::lock_guard<std::mutex> g(self->m);
        std::memcpy(&self->release, record, sizeof self->release);
        self->release_count = count;
        ++self->releases;
        return 0;
    }
    // Waits until nth resource answers have arrived in all, then returns the latest. On a timeout
    // the failure is recorded and the newest record, or a zeroed one, is still returned.
    BEARER_RSP_INFO answer(int nth) {
        EXPECT_TRUE(wait_calls(LAPI_CB_BEARER_RESOURCE, nth));
        return cb.last<BEARER_RSP_INFO>(LAPI_CB_BEARER_RESOURCE);
    }
    // Filters are written only up to BEARER_MAX_FILTERS, so filter_count can claim more than the
    // array holds. value0 0x0102 is sent as 02 01.
    std::unique_ptr<BEARER_ALLOC_REQ_INFO> allocation(const BEARER_QOS_INFO &q, uint32_t filters) {
        auto r = std::make_unique<BEARER_ALLOC_REQ_INFO>();
        std::memset(r.get(), 0, sizeof *r);
        r->value0 = 0x0102;
        r->qos = q;
        r->filter_count = filters;
        for (uint32_t i = 0; i < filters && i < BEARER_MAX_FILTERS; ++i)
            r->filters[i] = voice_filter();
        return r;
    }

    std::mutex m;
    BEARER_RELEASE_RSP_INFO release{};
    // -1 means the callback has not run.
    int release_count = -1;
    int releases = 0;
};

TEST_F(bearer_request_test, allocation_is_granted_with_its_filter) {
    const auto q = qos(1, 64, 64, 32, 32);
    auto req = allocation(q, 1);
    ASSERT_EQ(LAPI_BearerResourceAllocation(api(), kDev, req.get()), LAPI_OK);
    // The payload begins with value0 low byte first and operation 0, followed by the QoS group and
    // the voice filter group.
    EXPECT_EQ(received(0x313C), packet(0x313C, cat({{0x02, 0x01, 0}, qos_group(q), kVoiceGroup})));

    const auto r = answer(1);
    EXPECT_EQ(+r.header.value0, 0x0102);
    EXPECT_EQ(+r.header.value2, 0) << "granted";
    EXPECT_EQ(+r.header.value8, 7) << "the new bearer";
    EXPECT_EQ(+r.header.value10, 5) << "linked to the default bearer";
    EXPECT_EQ(+r.header.operation, 0);
    EXPECT_EQ(+r.filter_count, 1u);
    EXPECT_EQ(+r.qos.qci, 1u);
    EXPECT_EQ(+r.qos.guaranteed_bit_rate_dl, 32u);
    const BEARER_PKT_FILTER &f = r.filters[0];
    EXPECT_EQ(+f.direction, 2u);
    EXPECT_EQ(+f.remote_ipv4[3], 1);
    EXPECT_EQ(+f.single_remote_port, 5060);
    EXPECT_EQ(+f.precedence, 3u);
    // flow_label 77 was never marked present, so it was not sent and the answer carries 0.
    EXPECT_EQ(+f.flow_label, 0u);
    EXPECT_EQ(+f.present[0], 0) << "answers leave the presence flags 0";
}

// The first three answers come from the simulated network. The last three calls are refused by the
// SDK before sending: too many filters, device 3 instead of kDev, and a null release.
// received_count confirms that only three packets went out.
TEST_F(bearer_request_test, refusals_by_the_network_and_by_the_sdk) {
    // QCI 0, a guaranteed rate above what the network grants, and no resources at all.
    auto bad_qci = allocation(qos(0, 64, 64, 0, 0), 0);
    auto too_fast = allocation(qos(1, 64, 64, 20000, 0), 0);
    ASSERT_EQ(LAPI_BearerResourceAllocation(api(), kDev, bad_qci.get()), LAPI_OK);
    EXPECT_EQ(+answer(1).header.value4, 37u);
    ASSERT_EQ(LAPI_BearerResourceAllocation(api(), kDev, too_fast.get()), LAPI_OK);
    EXPECT_EQ(+answer(2).header.value4, 37u);
    // With grants turned off in the simulator, even a valid request is answered as refused, and
    // the answer has no filters.
    s->sim().configure(kModem,
                       [](modemsim::ModemConfig &c) { c.maintenance.bearer_grant = false; });
    auto fine = allocation(qos(5, 64, 64, 0, 0), 1);
    ASSERT_EQ(LAPI_BearerResourceAllocation(api(), kDev, fine.get()), LAPI_OK);
    const auto r = answer(3);
    EXPECT_EQ(+r.header.value2, 1) << "refused";
    EXPECT_EQ(+r.header.value4, 26u);
    EXPECT_EQ(+r.filter_count, 0u);

    // More filters than a record holds: nothing is sent.
    auto many = allocation(qos(5, 64, 64, 0, 0), BEARER_MAX_FILTERS + 1);
    EXPECT_EQ(LAPI_BearerResourceAllocation(api(), kDev, many.get()), LAPI_FAIL);
    EXPECT_EQ(LAPI_BearerResourceAllocation(api(), 3, fine.get()), LAPI_FAIL);
    EXPECT_EQ(LAPI_BearerResourceRelease(api(), kDev, nullptr), LAPI_FAIL);
    EXPECT_EQ(received_count(0x313C), 3u);
}

TEST_F(bearer_request_test, modification_and_release) {
    auto alloc = allocation(qos(2, 64, 64, 0, 0), 0);
    ASSERT_EQ(LAPI_BearerResourceAllocation(api(), kDev, alloc.get()), LAPI_OK);
    ASSERT_EQ(+answer(1).header.value8, 7);
    received(0x313C);

    // One filter carrying only a flow label: 9 bytes, the QoS group of five TLVs and a
    // filter group with one TLV of type 0x54.
    auto mod = std::make_unique<BEARER_MODIFY_REQ_INFO>();
    std::memset(mod.get(), 0, sizeof *mod);
    mod->value0 = 0x0A0B;
    mod->value2 = 0x11223344;
    mod->value6 = 7;
    const auto q = qos(3, 500000, 600000, 0, 0);
    mod->qos = q;
    mod->filter_count = 1;
    mod->filters[0].present[15] = 1;
    mod->filters[0].flow_label = 0xABCDE;
    ASSERT_EQ(LAPI_BearerResourceModification(api(), kDev, mod.get()), LAPI_OK);
    // 0B 0A is value0, 1 is the operation, 44 33 22 11 is value2, and 07 00 is value6, giving 9
    // bytes. The QoS group adds 32 bytes and the filter group adds 2+6, for 49 in all. The flow
    // label 0xABCDE is sent as DE BC 0A 00.
    const Bytes payload = cat({{0x0B, 0x0A, 1, 0x44, 0x33, 0x22, 0x11, 7, 0},
                               qos_group(q),
                               group(0xF1, {0x54, 4, 0xDE, 0xBC, 0x0A, 0})});
    EXPECT_EQ(payload.size(), 9u + 32 + 8);
    EXPECT_EQ(received(0x313C), packet(0x313C, payload));
    const auto r = answer(2);
    EXPECT_EQ(+r.header.operation, 1);
    EXPECT_EQ(+r.header.value2, 0);
    // The simulator grants 150000, below the 600000 requested.
    EXPECT_EQ(+r.qos.max_bit_rate_dl, 150000u) << "granted at the network's maximum";
    EXPECT_EQ(+r.filters[0].flow_label, 0xABCDEu);

    // Each values[i] repeats the byte i+1, so the packet carries 1 1 1 1 through 5 5 5 5 after 0D
    // 0C (value0), operation 2 and 07 00 (value2).
    BEARER_RELEASE_REQ_INFO rel;
    rel.value0 = 0x0C0D;
    rel.value2 = 7;
    for (uint32_t i = 0; i < 5; ++i)
        rel.values[i] = 0x01010101u * (i + 1);
    ASSERT_EQ(LAPI_BearerResourceRelease(api(), kDev, &rel), LAPI_OK);
    const Bytes sent = received(0x313C);
    EXPECT_EQ(sent, packet(0x313C, {0x0D, 0x0C, 2, 7, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                    3,    3,    3, 3, 4, 4, 4, 4, 5, 5, 5, 5}));
    // Takes m on each pass so that on_release's writes are seen. The loop ends on the first
    // release or after 3 s.
    const auto until = steady::now() + milliseconds(3000);
    while (steady::now() < until) {
        std::lock_guard<std::mutex> g(m);
        if (releases)
            break;
    }
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(releases, 1);
    EXPECT_EQ(release_count, 1);
    EXPECT_EQ(+release.header.operation, 2);
    EXPECT_EQ(+release.entries[0].value2, 7);
    EXPECT_EQ(+release.entries[0].value4, 0) << "released";
}

// ---- The answer decoder on a device record of our own ----

class bearer_decoder_test : public network_device_test {
  protected:
    void SetUp() override {
        network_device_test::SetUp();
        cb.listen(api, LAPI_CB_BEARER_RESOURCE, sizeof(BEARER_RSP_INFO));
        ASSERT_EQ(LAPI_RegisterCallbackResponse(api, LAPI_CB_BEARER_RELEASE,
                                                reinterpret_cast<void *>(on_release), this),
                  LAPI_OK);
    }
    // No lock here: receive decodes on the test thread, and the tests read release straight after
    // it.
    static int on_release(int, void *record, int count, void *user) {
        auto *self = static_cast<bearer_decoder_test *>(user);
        std::memcpy(&self->release, record, sizeof self->release);
        self->release_count = count;
        return 0;
    }
    // 13 bytes: value0 1, value2 2, value4 3 (32 bits), value8 4, value10 5, then the operation
    // byte. That is 2+2+4+2+2+1.
    static Bytes header(uint8_t op) {
        return {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x05, 0x00, op};
    }
    // value13, then the filter count, each 32 bits low byte first (8 bytes).
    static Bytes counts(uint32_t value13, uint32_t count) {
        Bytes b;
        put32(b, value13);
        put32(b, count);
        return b;
    }
    BEARER_RSP_INFO last() { return cb.last<BEARER_RSP_INFO>(LAPI_CB_BEARER_RESOURCE); }

    BEARER_RELEASE_RSP_INFO release{};
    int release_count = -1;
};

// The filter group holds 0x4B local port 0x0050 and 0x55 id 9. The count says 2, but the second
// group is a QoS group, so decoding stops there. filters[1] stays zero while filter_count still
// reports 2.
TEST_F(bearer_decoder_test, groups_stop_at_the_first_wrong_one) {
    const Bytes filter = group(0xF1, {0x4B, 2, 0x50, 0x00, 0x55, 4, 9, 0, 0, 0});
    // Filter count 2 whose second group is a QoS group: QoS and the first filter arrive.
    receive(0xB13D, cat({header(0), counts(0x99, 2), qos_group(qos(9, 1, 2, 3, 4)), filter,
                         qos_group(qos(1, 1, 1, 1, 1))}));
    ASSERT_EQ(cb.count(LAPI_CB_BEARER_RESOURCE), 1);
    auto r = last();
    EXPECT_EQ(+r.header.value0, 1);
    EXPECT_EQ(+r.header.value10, 5);
    EXPECT_EQ(+r.value13, 0x99u);
    EXPECT_EQ(+r.filter_count, 2u);
    EXPECT_EQ(+r.qos.qci, 9u);
    EXPECT_EQ(+r.qos.guaranteed_bit_rate_dl, 4u);
    EXPECT_EQ(+r.filters[0].single_local_port, 0x50);
    EXPECT_EQ(+r.filters[0].packet_filter_id, 9u);
    EXPECT_EQ(+r.filters[1].single_local_port, 0);
    EXPECT_TRUE(log.contains("wrong TLV 4 f0"));

    // A first group that is not QoS: the header alone.
    receive(0xB13D, cat({header(1), counts(0, 1), filter}));
    r = last();
    EXPECT_EQ(+r.header.operation, 1);
    EXPECT_EQ(+r.qos.qci, 0u);
    EXPECT_EQ(+r.filters[0].packet_filter_id, 0u);
    EXPECT_TRUE(log.contains("wrong TLV  3 f1"));

    // An unknown TLV ends its group; the next group is still read.
    receive(0xB13D,
            cat({header(0), counts(0, 1),
                 group(0xF0, {0x40, 4, 6, 0, 0, 0, 0x77, 1, 0, 0x41, 4, 1, 0, 0, 0}), filter}));
    r = last();
    EXPECT_EQ(+r.qos.qci, 6u);
    EXPECT_EQ(+r.qos.max_bit_rate_ul, 0u);
    EXPECT_EQ(+r.filters[0].packet_filter_id, 9u);
    EXPECT_TRUE(log.contains("There is no tlv type 77"));
}

// There are 20 filter groups with ids 0..19 and a claimed count of 40. The record keeps 16, so
// filters[15] has id 15.
TEST_F(bearer_decoder_test, answers_that_claim_more_than_they_hold) {
    // A count above the record's 16 filters is cut; groups and TLVs longer than the answer
    // are read as far as the answer goes.
    Bytes filters;
    for (int i = 0; i < 20; ++i)
        filters = cat({filters, group(0xF1, {0x55, 4, static_cast<uint8_t>(i), 0, 0, 0})});
    receive(0xB13D, cat({header(0), counts(0, 40), qos_group(qos(1, 0, 0, 0, 0)), filters}));
    auto r = last();
    EXPECT_EQ(+r.filter_count, 16u);
    EXPECT_EQ(+r.filters[15].packet_filter_id, 15u);

    // The group claims 200 bytes, and its qci TLV claims 4 bytes with only 2 left, so qci stays 0.
    receive(0xB13D, cat({header(0), counts(0, 1), Bytes{0xF0, 200, 0x40, 4, 8, 0}}));
    r = last();
    EXPECT_EQ(+r.qos.qci, 0u) << "its TLV runs past the answer";
    // A header followed by two stray bytes is delivered as the third answer. The next packet is 4
    // bytes, shorter than the 13-byte header, so it is dropped.
    receive(0xB13D, cat({header(0), Bytes{1, 0}}));
    EXPECT_EQ(cb.count(LAPI_CB_BEARER_RESOURCE), 3) << "delivered with the header it has";
    receive(0xB13D, Bytes{1, 0, 2, 0});
    EXPECT_EQ(cb.count(LAPI_CB_BEARER_RESOURCE), 3) << "no header: dropped";
}

// The release entries follow the header directly, with no counts. Each entry is 6 bytes, holding
// value2 at offset 2 and value4 at offset 4. In the second case, the 3 trailing bytes count as a
// third entry with value2 9, and the test expects value4 0 for it.
TEST_F(bearer_decoder_test, release_entries) {
    const struct {
        Bytes entries;
        int count;
        uint16_t last_value2;
        uint16_t last_value4;
    } cases[] = {
        {{0, 0, 7, 0, 0, 0, 0, 0, 8, 0, 43, 0}, 2, 8, 43},
        {{0, 0, 7, 0, 0, 0, 0, 0, 8, 0, 43, 0, 0xEE, 0xEE, 0x09}, 3, 9, 0}, // a partial third
        {{}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        release_count = -1;
        receive(0xB13D, cat({header(2), c.entries}));
        EXPECT_EQ(release_count, c.count);
        EXPECT_EQ(+release.header.operation, 2);
        if (c.count > 0) {
            EXPECT_EQ(+release.entries[c.count - 1].value2, c.last_value2);
            EXPECT_EQ(+release.entries[c.count - 1].value4, c.last_value4);
        }
    }
    // 20 entries carrying value2 0..19 are cut to BEARER_MAX_FILTERS, and entry 15 keeps value2
    // 15.
    Bytes many;
    for (int i = 0; i < 20; ++i)
        many = cat({many, Bytes{0, 0, static_cast<uint8_t>(i), 0, 0, 0}});
    receive(0xB13D, cat({header(2), many}));
    EXPECT_EQ(release_count, BEARER_MAX_FILTERS);
    EXPECT_EQ(+release.entries[15].value2, 15);
}

TEST_F(bearer_decoder_test, without_callback) {
    // With the release callback removed, an operation-2 answer is logged once, and on_release
    // never runs, so release_count stays -1.
    LAPI_UnRegisterCallbackResponse(api, LAPI_CB_BEARER_RELEASE);
    receive(0xB13D, header(2));
    EXPECT_EQ(log.count("There is no bearer release callback"), 1);
    EXPECT_EQ(release_count, -1);
}

} // namespace
