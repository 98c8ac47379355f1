// TLV encoding (add_tlv, make_b_tlv), the four table decoders and the byte-order helpers.
#include "hci.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using mk::test::log_capture;
using bytes = std::vector<uint8_t>;

// Copies a field of a packed record: gtest binds its arguments to references, which must
// not point at an unaligned field.
template <typename T> T val(T v) {
    // The copy returned here is what gtest binds to, never the packed field itself.
    return v;
}

// Copies the first n bytes of buf for comparison.
bytes written(const uint8_t *buf, int n) {
    return bytes(buf, buf + n);
}

const std::string kTag = "MODEMKIT ";
// For example, line("add_tlv", " Unknown convert Type\n") gives "MODEMKIT [" + "add_tlv" padded
// with spaces to 25 columns + "] Unknown convert Type\n".
std::string line(const char *name, const std::string &text) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s[%-25s]", kTag.c_str(), name);
    return prefix + text;
}

// ---- add_tlv ----------------------------------------------------------------------------

TEST(AddTlv, WritesHeaderAndValueByConversion) {
    // The expected bytes show the kTlvU16 and kTlvU32 conversions writing the low byte first, for
    // example 0x1234 as 34 12, while kTlvRaw copies bytes in order.
    const uint8_t text[] = {'a', 'b', 'c'};
    const uint16_t port = 0x1234;
    const uint32_t rate = 0x11223344;
    struct tlv_case {
        const void *src;
        int length;
        uint8_t type;
        int conversion;
        bytes expected;
    } cases[] = {
        {text, 3, 0x04, mk::kTlvRaw, {0x04, 3, 'a', 'b', 'c'}},
        {&port, 2, 0x4B, mk::kTlvU16, {0x4B, 2, 0x34, 0x12}},
        {&rate, 4, 0x41, mk::kTlvU32, {0x41, 4, 0x44, 0x33, 0x22, 0x11}},
        {text, 0, 0x05, mk::kTlvRaw, {0x05, 0}},
    };
    for (const auto &c : cases) {
        uint8_t buf[16];
        // Filling with 0xEE lets the check below catch any write past the returned length.
        std::memset(buf, 0xEE, sizeof buf);
        const int n = mk::add_tlv(buf, c.src, c.length, c.type, c.conversion);
        // The return is the value length plus the two header bytes (type and length).
        EXPECT_EQ(c.length + 2, n) << "type " << int(c.type);
        EXPECT_EQ(c.expected, written(buf, n)) << "type " << int(c.type);
        EXPECT_EQ(0xEE, buf[n]) << "nothing written behind the TLV";
    }
}

TEST(AddTlv, NullSourceWritesOnlyTheContainerHeader) {
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    // A null source writes only type and length but returns 32, as if the 30 value bytes were
    // there, leaving room for contents written afterwards. make_b_tlv's 0xF0 and 0xF1 containers
    // below have this shape.
    EXPECT_EQ(32, mk::add_tlv(buf, nullptr, 30, 0xF0, mk::kTlvRaw));
    EXPECT_EQ((bytes{0xF0, 30, 0xEE}), written(buf, 3));
}

TEST(AddTlv, UnknownConversionWritesHeaderLogsAndCountsTheValue) {
    log_capture log;
    const uint32_t v = 7;
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    // Conversion 3 matches no known kind, so the header is written and the value bytes are skipped
    // but still counted in the returned 6.
    EXPECT_EQ(6, mk::add_tlv(buf, &v, 4, 0x40, 3));
    EXPECT_EQ((bytes{0x40, 4, 0xEE, 0xEE, 0xEE, 0xEE}), written(buf, 6));
    EXPECT_TRUE(log.contains(line("add_tlv", " Unknown convert Type\n")));
}

TEST(AddTlv, LengthBeyondALengthByteWritesNothing) {
    log_capture log;
    uint8_t src[300] = {};
    uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // A length of 256 cannot be held in the one-byte length field, so nothing is written and 0 is
    // returned.
    EXPECT_EQ(0, mk::add_tlv(buf, src, 256, 0x22, mk::kTlvRaw));
    EXPECT_EQ(0xEE, buf[0]);
}

// ---- make_b_tlv -------------------------------------------------------------------------

struct BearerEncode : ::testing::Test {
    BEARER_QOS_INFO qos{};
    BEARER_PKT_FILTER filters[2]{};
    void SetUp() override {
        // The five QoS values go out in the order 0x40..0x44.
        qos = {9, 0x100, 0x200, 0x10, 0x20};
        filters[0].present[0] = 1; // direction
        filters[0].direction = 2;
        filters[0].present[1] = 1; // remote IPv4
        const uint8_t addr[4] = {10, 0, 0, 1};
        std::memcpy(filters[0].remote_ipv4, addr, 4);
        filters[0].present[7] = 1; // single remote port
        filters[0].single_remote_port = 5060;
        // The flow label is set but its present flag is not, so it must not appear in filter 1's
        // container.
        filters[0].flow_label = 0x777; // not present: not sent
        filters[1].present[15] = 1;    // flow label
        filters[1].flow_label = 0xABCDE;
        filters[1].present[17] = 1; // precedence, the last component
        filters[1].precedence = 3;
    }
};

TEST_F(BearerEncode, QosContainerThenOneContainerPerFilter) {
    uint8_t buf[256];
    // The QoS container is 30 = five 6-byte TLVs. Filter 1 is 16 = 6 + 6 + 4 and filter 2 is 12 =
    // 6 + 6, for 64 bytes in all. Component i is sent as type 0x45 + i: direction 0x45, IPv4 0x46,
    // port 0x4C, flow label 0x54, precedence 0x56. 5060 is 0x13C4, sent as C4 13, and 0xABCDE is
    // sent as DE BC 0A 00.
    const int n = mk::make_b_tlv(&qos, buf, filters, 2, sizeof buf);
    // clang-format off
    const bytes expected = {
        0xF0, 30,                                                    // QoS container
        0x40, 4,    9,    0, 0, 0, 0x41, 4, 0x00, 0x01, 0, 0,        //
        0x42, 4,    0x00, 2, 0, 0, 0x43, 4, 0x10, 0,    0, 0,        //
        0x44, 4,    0x20, 0, 0, 0,                                   //
        0xF1, 16,                                                    // filter 1
        0x45, 4,    2,    0, 0, 0, 0x46, 4, 10,   0,    0, 1,        //
        0x4C, 2,    0xC4, 0x13,                                      // 5060
        0xF1, 12,                                                    // filter 2
        0x54, 4,    0xDE, 0xBC, 0x0A, 0,                             //
        0x56, 4,    3,    0,    0,    0,                             //
    };
    // clang-format on
    ASSERT_EQ(static_cast<int>(expected.size()), n);
    EXPECT_EQ(expected, written(buf, n));
}

TEST_F(BearerEncode, RefusesWhatWouldNotFit) {
    uint8_t buf[64];
    // The whole encoding needs 64 bytes: one byte less is refused with -1, and exactly 64
    // succeeds.
    EXPECT_EQ(-1, mk::make_b_tlv(&qos, buf, filters, 2, 63));
    EXPECT_EQ(64, mk::make_b_tlv(&qos, buf, filters, 2, 64));
}

// ---- Table decoders ---------------------------------------------------------------------

bytes tlv(uint8_t type, const bytes &value) {
    // Type and length are one byte each; every value built here is at most 255 bytes, so the cast
    // keeps the true length.
    bytes b{type, static_cast<uint8_t>(value.size())};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

template <typename Out> std::vector<uint8_t> table_types(const mk::tlv_row<Out> *table) {
    std::vector<uint8_t> types;
    // Rows run up to a sentinel row of type 0, and every row before it must have a decoder.
    for (; table->type != 0; ++table) {
        EXPECT_NE(nullptr, table->decode) << "type " << int(table->type);
        types.push_back(table->type);
    }
    return types;
}

TEST(TlvTables, EachTableListsEveryTypeOnce) {
    const std::vector<std::vector<uint8_t>> tables = {
        table_types(mk::g_pdn_info_tlv_table), table_types(mk::g_plmn_entry_tlv_table),
        table_types(mk::g_bearer_tlv_table), table_types(mk::g_get_info_tlv_table)};
    const size_t expected_rows[] = {21, 3, 23, 8};
    for (size_t i = 0; i < tables.size(); ++i) {
        EXPECT_EQ(expected_rows[i], tables[i].size()) << "table " << i;
        // A set the same size as the list means no type appears twice.
        EXPECT_EQ(tables[i].size(), std::set<uint8_t>(tables[i].begin(), tables[i].end()).size())
            << "table " << i;
    }
}

TEST(PdnInfoTlv, ValuesLongerThanTheirFieldAreCut) {
    PDN_INFO info{};
    const bytes apn = tlv(0x04, bytes(200, 'a'));
    // All 202 bytes of the TLV are consumed, but only the first 128 reach ap_name.
    EXPECT_EQ(202, mk::attach_or_pdn_conn_tlv_decode(apn.data(), apn.size(), &info));
    EXPECT_EQ(bytes(128, 'a'), bytes(info.ap_name, info.ap_name + 128));
    EXPECT_EQ(0, info.pdn_type) << "the cut value must not spill into the next field";

    const bytes type = tlv(0x05, {2, 0x55, 0x66});
    // Only the first value byte reaches pdn_type; the extra bytes are consumed without reaching
    // pdn_type_cause.
    EXPECT_EQ(5, mk::attach_or_pdn_conn_tlv_decode(type.data(), type.size(), &info));
    EXPECT_EQ(2, info.pdn_type);
    EXPECT_EQ(0u, val(info.pdn_type_cause));

    const bytes rate = tlv(0x41, {0x10, 0x27, 0, 0});
    EXPECT_EQ(6, mk::attach_or_pdn_conn_tlv_decode(rate.data(), rate.size(), &info));
    // 10 27 00 00 read low byte first is 0x2710 = 10000.
    EXPECT_EQ(10000u, val(info.max_bit_rate_ul));

    const bytes op = tlv(0x22, bytes(255, 0x5A));
    EXPECT_EQ(257, mk::attach_or_pdn_conn_tlv_decode(op.data(), op.size(), &info));
    // A 255-byte value, the largest one length byte allows, is kept whole, and the byte after it
    // stays 0.
    EXPECT_EQ(255, info.op_spec_len);
    EXPECT_EQ(0x5A, info.op_spec[254]);
    EXPECT_EQ(0, info.op_spec[255]);
}

TEST(PdnInfoTlv, WalkStopsAtAnUnknownTypeKeepingWhatWasDecoded) {
    log_capture log;
    bytes run = tlv(0x07, {10, 1, 2, 3});
    const bytes unknown = tlv(0x7E, {1, 2});
    const bytes dns = tlv(0x08, {8, 8, 8, 8});
    run.insert(run.end(), unknown.begin(), unknown.end());
    run.insert(run.end(), dns.begin(), dns.end());

    PDN_INFO info{};
    size_t at = 0;
    int used = 0;
    // Each step advances by the bytes consumed and stops on a non-positive return. The IPv4 TLV
    // takes 6, the unknown type 0x7E stops the walk, and the DNS TLV after it is never decoded.
    while (at < run.size() &&
           (used = mk::attach_or_pdn_conn_tlv_decode(run.data() + at, run.size() - at, &info)) > 0)
        at += static_cast<size_t>(used);
    EXPECT_EQ(mk::kTlvUnknownType, used);
    EXPECT_EQ(6u, at);
    EXPECT_EQ((bytes{10, 1, 2, 3}), bytes(info.ipv4_addr, info.ipv4_addr + 4));
    EXPECT_EQ((bytes{0, 0, 0, 0}), bytes(info.ipv4_pri_dns_addr, info.ipv4_pri_dns_addr + 4));
    EXPECT_TRUE(log.contains(line("attach_or_pdn_conn_tlv_decode", " There is no tlv type 7e\n")));
}

TEST(PdnInfoTlv, ValueRunningPastTheBytesAvailableIsRejected) {
    log_capture log;
    PDN_INFO info{};
    const bytes full = tlv(0x07, {10, 1, 2, 3});
    // Five bytes leave 3 after the header, short of the 4 announced, so the TLV is rejected before
    // anything is written.
    EXPECT_EQ(mk::kTlvTruncated, mk::attach_or_pdn_conn_tlv_decode(full.data(), 5, &info));
    EXPECT_EQ(0, info.ipv4_addr[0]);
    // With 1 byte there is not even a full header, and with 0 there is nothing at all; both count
    // as truncated.
    EXPECT_EQ(mk::kTlvTruncated, mk::attach_or_pdn_conn_tlv_decode(full.data(), 1, &info));
    EXPECT_EQ(mk::kTlvTruncated, mk::attach_or_pdn_conn_tlv_decode(full.data(), 0, &info));
    EXPECT_TRUE(log.contains(line("attach_or_pdn_conn_tlv_decode",
                                  " tlv type 07 length 4 runs past the 3 byte(s) left\n")));
}

TEST(PlmnEntryTlv, FillsTheEntryCutToWidthAndRejectsUnknownTypes) {
    log_capture log;
    PLMN_ENTRY e{};
    const bytes id = tlv(0x12, {0x54, 0xF0, 0x80, 0x99, 0x99});
    const bytes status = tlv(0x14, {1, 0, 0, 0});
    const bytes other = tlv(0x04, {1});
    // The PLMN id keeps its first 3 of 5 bytes, and the status 01 00 00 00 reads as 1. An unknown
    // type returns 0 here and leaves plmn_priority untouched.
    EXPECT_EQ(7, mk::plmn_serch_list_ind_tlv_decode(id.data(), id.size(), &e));
    EXPECT_EQ(6, mk::plmn_serch_list_ind_tlv_decode(status.data(), status.size(), &e));
    EXPECT_EQ(0, mk::plmn_serch_list_ind_tlv_decode(other.data(), other.size(), &e));
    EXPECT_EQ((bytes{0x54, 0xF0, 0x80}), bytes(e.plmn_identity, e.plmn_identity + 3));
    EXPECT_EQ(0u, val(e.plmn_priority));
    EXPECT_EQ(1u, val(e.plmn_status));
    EXPECT_TRUE(log.contains(line("plmn_serch_list_ind_tlv_decode", " There is no tlv type 04\n")));
}

TEST(BearerTlv, QosAndFilterTypesLandInTheirRecords) {
    log_capture log;
    BEARER_QOS_INFO qos{};
    BEARER_PKT_FILTER filter{};
    const mk::bearer_tlv_out both{&qos, &filter};
    // With the QoS pointer null, QoS types can still be consumed without being stored.
    const mk::bearer_tlv_out filter_only{nullptr, &filter};

    const bytes qci = tlv(0x40, {7, 0, 0, 0});
    const bytes v6 = tlv(0x48, bytes(20, 0xFE)); // 16-byte field
    const bytes port = tlv(0x4C, {0xC4, 0x13});
    const bytes unknown = tlv(0x57, {0});
    EXPECT_EQ(6, mk::bearer_resource_ind_tlv_decode(qci.data(), qci.size(), &both));
    // 20 bytes are consumed but only 16 are stored, so the following ipv6_subnet_mask stays 0.
    EXPECT_EQ(22, mk::bearer_resource_ind_tlv_decode(v6.data(), v6.size(), &both));
    EXPECT_EQ(4, mk::bearer_resource_ind_tlv_decode(port.data(), port.size(), &both));
    EXPECT_EQ(0, mk::bearer_resource_ind_tlv_decode(unknown.data(), unknown.size(), &both));
    EXPECT_EQ(7u, val(qos.qci));
    EXPECT_EQ(bytes(16, 0xFE), bytes(filter.remote_ipv6, filter.remote_ipv6 + 16));
    EXPECT_EQ(0, filter.ipv6_subnet_mask[0]);
    EXPECT_EQ(5060, val(filter.single_remote_port));
    EXPECT_TRUE(log.contains(line("bearer_resource_ind_tlv_decode", " There is no tlv type 57\n")));

    const bytes qci2 = tlv(0x40, {8, 0, 0, 0});
    // The QCI TLV is consumed (6 bytes) but not stored, so qos.qci keeps 7.
    EXPECT_EQ(6, mk::bearer_resource_ind_tlv_decode(qci2.data(), qci2.size(), &filter_only));
    EXPECT_EQ(7u, val(qos.qci)) << "no QoS target: consumed, not stored";
}

// ---- get_info_tlv_decode ----------------------------------------------------------------

struct GetInfoTlv : ::testing::Test {
    mk::dev_record dev{};
    // The device's pending output and the list of types it asked for decide what
    // get_info_tlv_decode stores.
    void pend(void *output, std::initializer_list<uint8_t> types) {
        dev.pending_output = output;
        dev.pending_type_count = 0;
        for (uint8_t t : types)
            dev.pending_types[dev.pending_type_count++] = t;
    }
    int decode(const bytes &b) { return mk::get_info_tlv_decode(&dev, b.data(), b.size()); }
};

TEST_F(GetInfoTlv, StoresRequestedTypesCutToTheirField) {
    LAPI_DEVICE_INFO info{};
    pend(&info, {0xA0, 0xA1});
    EXPECT_EQ(6, decode(tlv(0xA0, {1, 2, 3, 4})));
    // Ten bytes are consumed (12 with the header), and chip_revision keeps the first 6.
    EXPECT_EQ(12, decode(tlv(0xA1, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14})));
    EXPECT_EQ((bytes{1, 2, 3, 4}), bytes(info.fw_revision, info.fw_revision + 4));
    EXPECT_EQ((bytes{5, 6, 7, 8, 9, 10}), bytes(info.chip_revision, info.chip_revision + 6));
    EXPECT_EQ(0, info.sdk_version[0]);
}

TEST_F(GetInfoTlv, KnownButUnrequestedUnknownAndNoOutput) {
    log_capture log;
    uint8_t boot[2] = {0, 0xEE};
    pend(boot, {0xA3});
    // 0xA0 is a known type but was not requested, which is a different result from the unknown
    // type 0x99.
    EXPECT_EQ(mk::kTlvNotRequested, decode(tlv(0xA0, {1, 2, 3, 4})));
    EXPECT_EQ(mk::kTlvUnknownType, decode(tlv(0x99, {1})));
    EXPECT_TRUE(log.contains(line("get_info_tlv_decode", " There is no tlv type 99\n")));
    // 0xA3 fills a one-byte record, so only boot[0] is written and the 0xEE after it survives.
    EXPECT_EQ(6, decode(tlv(0xA3, {3, 4, 5, 6})));
    EXPECT_EQ((bytes{3, 0xEE}), bytes(boot, boot + 2)) << "a one-byte record takes one byte";

    // With no output record, even a requested type counts as not requested.
    pend(nullptr, {0xA3});
    EXPECT_EQ(mk::kTlvNotRequested, decode(tlv(0xA3, {1})));
}

TEST_F(GetInfoTlv, ExtendedRecordFields) {
    auto ext = std::make_unique<LAPI_DEVICE_INFO_EXT>();
    // Zeroing the whole record lets the checks below tell written fields from untouched ones.
    std::memset(ext.get(), 0, sizeof *ext);
    pend(ext.get(), {0xA4, 0xA5, 0xA6, 0xA7});
    EXPECT_EQ(2 + 5, decode(tlv(0xA5, {'u', 's', 'b', '0', 0})));
    // 255 bytes, the largest one length byte allows, fill rf_information up to index 254.
    EXPECT_EQ(2 + 255, decode(tlv(0xA7, bytes(255, 0x42))));
    EXPECT_STREQ("usb0", ext->interface_name);
    EXPECT_EQ(0x42, ext->rf_information[254]);
    EXPECT_EQ(0, ext->device_name[0]);
}

// ---- Byte order -------------------------------------------------------------------------

TEST(ByteOrder, EachPairIsOneIdentityFunction) {
    // Each conversion returns its argument unchanged.
    EXPECT_EQ(0x1234, H2L(0x1234));
    EXPECT_EQ(0x89ABCDEFu, L4H(0x89ABCDEFu));
    EXPECT_EQ(0x0102030405060708ull, H8L(0x0102030405060708ull));
    // Equal addresses show each H/L pair is one and the same function.
    EXPECT_EQ(reinterpret_cast<void *>(&H2L), reinterpret_cast<void *>(&L2H));
    EXPECT_EQ(reinterpret_cast<void *>(&H4L), reinterpret_cast<void *>(&L4H));
    EXPECT_EQ(reinterpret_cast<void *>(&H8L), reinterpret_cast<void *>(&L8H));
}

} // namespace
