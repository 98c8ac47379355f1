// A device record of our own, outside the device list, with its PDN slots and a recorder of
// every callback it delivers: enough to drive the decoders and the PDN manager directly.
#pragma once

#include "context.h"
#include "hci.h"
#include "log_capture.h"
#include "modemkit.h"
#include "pdn_manager.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace mk::test {

// One delivered callback: the identifier it was registered for, the device index the SDK passed,
// and a copy of the record bytes.
struct cb_call {
    int id;
    int dev_idx;
    std::vector<uint8_t> record; // empty for callbacks without a record
};

// Records every callback of the identifiers it listens to, with a copy of the record.
class cb_recorder {
  public:
    // Registers on_record with a pointer to the new target as the user value. targets_ is a deque,
    // so later push_back calls leave earlier targets where they are and those pointers stay valid.
    // Each call copies exactly record_size bytes from the record, so record_size must not exceed
    // what the SDK delivers for this identifier. A failed registration ends only this function,
    // through ASSERT_EQ.
    void listen(LAPI_HANDLE api, int id, size_t record_size) {
        targets_.push_back({this, id, record_size, nullptr});
        ASSERT_EQ(LAPI_RegisterCallbackResponse(api, id, reinterpret_cast<void *>(&on_record),
                                                &targets_.back()),
                  LAPI_OK);
    }
    // A callback without a record: (device index, user value); its calls hold no bytes.
    void listen_plain(LAPI_HANDLE api, int id) {
        // Size 0 is never used, because on_plain copies no bytes.
        targets_.push_back({this, id, 0, nullptr});
        ASSERT_EQ(LAPI_RegisterCallbackResponse(api, id, reinterpret_cast<void *>(&on_plain),
                                                &targets_.back()),
                  LAPI_OK);
    }
    // Runs `hook` inside the callback, before the record is copied.
    void on(int id, void (*hook)(void *record)) {
        // Sets the hook on every target with this identifier. Only on_record calls hooks, so a
        // hook on a plain callback never runs.
        for (target &t : targets_)
            if (t.id == id)
                t.hook = hook;
    }
    // Every reader takes m_ because the callbacks append from whichever thread the SDK calls them
    // on. n += bool adds 1 for each match.
    int count(int id) const {
        std::lock_guard<std::mutex> g(m_);
        int n = 0;
        for (const cb_call &c : calls_)
            n += c.id == id;
        return n;
    }
    int total() const {
        std::lock_guard<std::mutex> g(m_);
        return static_cast<int>(calls_.size());
    }
    // The bytes of the last call of `id` (empty when none or without a record).
    std::vector<uint8_t> last_bytes(int id) const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<uint8_t> out;
        for (const cb_call &c : calls_)
            if (c.id == id)
                out = c.record;
        return out;
    }
    // The bytes of every call of `id`, oldest first.
    std::vector<std::vector<uint8_t>> calls_of(int id) const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<std::vector<uint8_t>> out;
        for (const cb_call &c : calls_)
            if (c.id == id)
                out.push_back(c.record);
        return out;
    }
    // Starts from an all-zero T and copies at most sizeof T bytes from the first matching call.
    // For example, a 4-byte record read into an 8-byte T fills the first 4 bytes and leaves the
    // rest 0. With no matching call, the result is all zero.
    template <typename T> T first(int id) const {
        std::lock_guard<std::mutex> g(m_);
        T out;
        std::memset(&out, 0, sizeof out);
        for (const cb_call &c : calls_)
            if (c.id == id) {
                std::memcpy(&out, c.record.data(), std::min(sizeof out, c.record.size()));
                break;
            }
        return out;
    }
    // Same as first, but the copy is made for every match, so the last matching call wins.
    template <typename T> T last(int id) const {
        std::lock_guard<std::mutex> g(m_);
        T out;
        std::memset(&out, 0, sizeof out);
        for (const cb_call &c : calls_)
            if (c.id == id)
                std::memcpy(&out, c.record.data(), std::min(sizeof out, c.record.size()));
        return out;
    }
    // Identifiers in arrival order, for tests that check the sequence of callbacks.
    std::vector<int> order() const {
        std::lock_guard<std::mutex> g(m_);
        std::vector<int> ids;
        for (const cb_call &c : calls_)
            ids.push_back(c.id);
        return ids;
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        calls_.clear();
    }

  private:
    // One registration. Its address is the user value handed to the SDK, so it must stay in place
    // for as long as the callback is registered.
    struct target {
        cb_recorder *owner;
        int id;
        size_t size;
        void (*hook)(void *record);
    };
    // The hook runs before the lock and before the copy, so it may change the record, and the
    // stored bytes then show that change.
    static int on_record(int dev_idx, void *record, void *user) {
        auto *t = static_cast<target *>(user);
        if (t->hook)
            t->hook(record);
        const auto *bytes = static_cast<const uint8_t *>(record);
        std::lock_guard<std::mutex> g(t->owner->m_);
        t->owner->calls_.push_back({t->id, dev_idx, std::vector<uint8_t>(bytes, bytes + t->size)});
        return 0;
    }
    // The shape for callbacks that take no record: (device index, user value). It stores an empty
    // record.
    static int on_plain(int dev_idx, void *user) {
        auto *t = static_cast<target *>(user);
        std::lock_guard<std::mutex> g(t->owner->m_);
        t->owner->calls_.push_back({t->id, dev_idx, {}});
        return 0;
    }
    // mutable so that the const readers can lock it.
    mutable std::mutex m_;
    std::deque<target> targets_;
    std::vector<cb_call> calls_;
};

// The dev_record is built here and is not in the device list. Callbacks from it carry device index
// 7.
class network_device_test : public ::testing::Test {
  protected:
    // The record is filled (api, index, descriptor, description) before pdn_slots_create receives
    // it.
    void SetUp() override {
        ASSERT_EQ(LAPI_LTEAPIOpen(&api), LAPI_OK);
        dev.api = api;
        dev.dev_idx = 7;
        dev.io_fd = -1;
        std::snprintf(dev.description, sizeof dev.description, "lte0pdn0");
        ASSERT_TRUE(pdn_slots_create(&dev));
    }
    // Undoes SetUp in reverse: the slots go before the API handle is closed.
    void TearDown() override {
        pdn_slots_destroy(&dev);
        LAPI_LTEAPIClose(api);
    }

    // No bounds or null check. This is valid only for slots that pdn_slots_create made.
    NicInfo &slot(int i) { return *dev.pdn_slots[i]; }

    // One packet {code, length, payload} through the receive dispatch.
    void receive(uint16_t code, const std::vector<uint8_t> &payload) {
        // The 16-bit code and 16-bit length are written low byte first. For example, code 0xB13D
        // with a 12-byte payload gives 3D B1 0C 00. A payload over 65535 bytes would wrap the
        // length.
        std::vector<uint8_t> packet = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                                       static_cast<uint8_t>(payload.size()),
                                       static_cast<uint8_t>(payload.size() >> 8)};
        packet.insert(packet.end(), payload.begin(), payload.end());
        decode_hci_packet(&dev, packet.data(), packet.size());
    }

    isolated_env env;
    // Error, info and debug messages are captured, so tests can check the decoder's log lines.
    log_capture log{LAPI_LOG_ERROR | LAPI_LOG_INFO | LAPI_LOG_DEBUG};
    LAPI_HANDLE api = nullptr;
    dev_record dev{};
    cb_recorder cb;
};

// ---- Payload and record builders ----

inline void put16(std::vector<uint8_t> &v, uint16_t x) {
    // Little-endian: 0x1234 is pushed as 34 12.
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void put32(std::vector<uint8_t> &v, uint32_t x) {
    // Low half first: 0x11223344 becomes 44 33 22 11.
    put16(v, static_cast<uint16_t>(x));
    put16(v, static_cast<uint16_t>(x >> 16));
}
// The length is one byte, so a value longer than 255 bytes would wrap it.
inline void put_tlv(std::vector<uint8_t> &v, uint8_t type, std::vector<uint8_t> value) {
    v.push_back(type);
    v.push_back(static_cast<uint8_t>(value.size()));
    v.insert(v.end(), value.begin(), value.end());
}
// No terminating NUL is included.
inline std::vector<uint8_t> bytes_of(const char *text) {
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

// PDN table indication record (22 bytes).
inline std::vector<uint8_t> pdn_table_record(uint16_t key, uint8_t status, uint8_t pdn_type,
                                             std::vector<uint8_t> v4 = {10, 1, 2, 3},
                                             uint32_t nic_type = 1) {
    // Layout: status (1), key (2), zero (2), nic_type (4), pdn_type (1), the v4 bytes, then A0..A7
    // (8). With the default 4-byte v4 this is 1+2+2+4+1+4+8 = 22.
    std::vector<uint8_t> r;
    r.push_back(status);
    put16(r, key);
    put16(r, 0);
    put32(r, nic_type);
    r.push_back(pdn_type);
    r.insert(r.end(), v4.begin(), v4.end());
    for (int i = 0; i < 8; ++i)
        r.push_back(static_cast<uint8_t>(0xA0 + i));
    return r;
}

// IPv6 prefix indication record (16 bytes).
inline std::vector<uint8_t> ipv6_prefix_record(uint16_t key, uint32_t nic_type = 1) {
    // nic_type (4), the key widened to 32 bits (4), then 8 fixed prefix bytes: 16 in all.
    std::vector<uint8_t> r;
    put32(r, nic_type);
    put32(r, key);
    for (uint8_t b : {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x01, 0x00, 0x02})
        r.push_back(b);
    return r;
}

// ICMPv6 formation record (199 bytes): address at 135, gateway at 151.
inline std::vector<uint8_t> icmpv6_record(uint16_t key, uint16_t state, uint8_t kind = 5) {
    // The key is at bytes 0-1 and the state at bytes 2-3, both low byte first, with the kind at
    // byte 4. The address spans 135..150 and the gateway spans 151..166. Bytes 150 and 166 set the
    // last byte of each.
    std::vector<uint8_t> r(kIcmpv6FormationRecordSize, 0);
    r[0] = static_cast<uint8_t>(key);
    r[1] = static_cast<uint8_t>(key >> 8);
    r[2] = static_cast<uint8_t>(state);
    r[3] = static_cast<uint8_t>(state >> 8);
    r[4] = kind;
    r[135] = 0x20;
    r[136] = 0x01;
    r[150] = 0x09;
    r[151] = 0xfe;
    r[152] = 0x80;
    r[166] = 0x01;
    return r;
}

inline ATTACH_RSP_INFO attach_record(uint16_t key, uint8_t pdn_type,
                                     std::vector<uint8_t> v4 = {10, 20, 30, 40},
                                     uint8_t ready_on_response = 0) {
    // The memset zeroes padding and every field not set here. v4 must hold at least 4 bytes
    // because memcpy reads 4. apn_len 8 is the length of "internet" without its NUL, and
    // ipv6_int_id becomes 10..17.
    ATTACH_RSP_INFO r;
    std::memset(&r, 0, sizeof r);
    r.bearer_id = key;
    r.ready_on_response = ready_on_response;
    r.rsp_flag = 0x33;
    r.apn_len = 8;
    std::memcpy(r.apn, "internet", 8);
    r.pdn_info.pdn_type = pdn_type;
    std::memcpy(r.pdn_info.ipv4_addr, v4.data(), 4);
    const uint8_t dns1[4] = {8, 8, 8, 8};
    const uint8_t dns2[4] = {8, 8, 4, 4};
    std::memcpy(r.pdn_info.ipv4_pri_dns_addr, dns1, 4);
    std::memcpy(r.pdn_info.ipv4_sec_dns_addr, dns2, 4);
    for (int i = 0; i < 8; ++i)
        r.pdn_info.ipv6_int_id[i] = static_cast<uint8_t>(0x10 + i);
    return r;
}

} // namespace mk::test
