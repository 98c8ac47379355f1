// The callback list, the device list and the device index table.
#include "context.h"
#include "log_capture.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using mk::test::isolated_env;
using mk::test::log_capture;

std::vector<int> g_called; // user values of the callbacks that ran

// Ignores the result and record arguments and recovers the small integer packed into the user
// pointer, so g_called shows which registration ran and in what order.
int record_cb(int, void *, void *user) {
    g_called.push_back(static_cast<int>(reinterpret_cast<intptr_t>(user)));
    return 0;
}

// Packs a small integer into a pointer through intptr_t so record_cb can unpack it unchanged, e.g.
// user(2) comes back as 2.
void *user(int v) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(v));
}

// Delivers one message the way every decoder does.
void deliver(LAPI_HANDLE h, int id) {
    // Finding no callback, or one whose function is null, makes the lookup return false and log
    // with the given format. Only a usable callback is called, with device index 1 and a null
    // record.
    mk::cb_found cb;
    if (mk::cb_lookup_for_delivery(h, id, "test_decoder", "%s[%-25s] There is no test callback\n",
                                   &cb))
        mk::cb_call_record(cb, 1, nullptr);
}

// Each test gets its own isolated environment and a freshly opened handle, which TearDown closes.
// g_called is emptied first so recordings never carry over between tests.
struct Registry : ::testing::Test {
    isolated_env env;
    LAPI_HANDLE h = nullptr;
    void SetUp() override {
        g_called.clear();
        ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
    }
    void TearDown() override { LAPI_LTEAPIClose(h); }

    // A listed device without threads or I/O.
    void add_bare_device(int idx, const char *description, uint8_t mac_last) {
        // The record is handed to device_add and the test keeps no pointer to it. Descriptors of
        // -1 mark a device with no I/O and no detach channel.
        auto *d = new mk::dev_record();
        d->api = h;
        d->dev_idx = idx;
        d->io_fd = -1;
        d->detach_fd = -1;
        // At most size minus one bytes are copied, so the last byte of description is left as it
        // was.
        std::strncpy(d->description, description, sizeof d->description - 1);
        // Only the last MAC byte is set, which is enough to tell the listed devices apart.
        d->mac[5] = mac_last;
        mk::device_add(h, d);
    }
};

// Two registrations for id 10: the first delivery calls only user 1, the older one. Each
// unregister removes the oldest remaining entry, so the next delivery calls user 2 and the last
// calls nothing, giving {1, 2}.
TEST_F(Registry, OlderRegistrationWinsUntilRemoved) {
    ASSERT_EQ(LAPI_OK, LAPI_RegisterCallbackResponse(h, 10, (void *)record_cb, user(1)));
    ASSERT_EQ(LAPI_OK, LAPI_RegisterCallbackResponse(h, 10, (void *)record_cb, user(2)));
    deliver(h, 10);
    ASSERT_EQ(LAPI_OK, LAPI_UnRegisterCallbackResponse(h, 10));
    deliver(h, 10);
    ASSERT_EQ(LAPI_OK, LAPI_UnRegisterCallbackResponse(h, 10));
    deliver(h, 10);
    EXPECT_EQ((std::vector<int>{1, 2}), g_called);
}

// The name is padded to 25 columns by %-25s. Registering a null function still succeeds, but
// delivery only logs and calls nothing.
TEST_F(Registry, MissingAndNullCallbacksAreLoggedAndDropped) {
    log_capture log;
    deliver(h, 11);
    EXPECT_TRUE(log.contains("MODEMKIT [test_decoder             ] There is no test callback\n"));
    ASSERT_EQ(LAPI_OK, LAPI_RegisterCallbackResponse(h, 11, nullptr, user(3)));
    deliver(h, 11);
    EXPECT_TRUE(log.contains("MODEMKIT [test_decoder             ] callback Func NULL\n"));
    EXPECT_TRUE(g_called.empty());
}

TEST_F(Registry, UnregisterAndRemoveAll) {
    log_capture log;
    EXPECT_EQ(LAPI_FAIL, LAPI_UnRegisterCallbackResponse(h, 5));
    EXPECT_TRUE(log.contains("] there is no id callback\n"));
    EXPECT_EQ(LAPI_OK, LAPI_AllCallbackUnRegister(h)); // empty list
    // Return values go unchecked here; the "free" log line for each id shows that all three were
    // listed.
    for (int id : {63, 64, 2})
        LAPI_RegisterCallbackResponse(h, id, (void *)record_cb, user(id));
    EXPECT_EQ(LAPI_OK, LAPI_AllCallbackUnRegister(h));
    for (int id : {63, 64, 2})
        EXPECT_TRUE(log.contains("] callback id " + std::to_string(id) + " free\n"));
    deliver(h, 63);
    EXPECT_TRUE(g_called.empty());
}

TEST_F(Registry, DeviceListIsInIndexOrder) {
    LAPI_DEVICE_LIST list;
    // Filling with 0xAB makes any byte the call writes visible; with no devices only count
    // changes.
    std::memset(&list, 0xAB, sizeof list);
    ASSERT_EQ(LAPI_OK, LAPI_GetDeviceList(h, &list));
    EXPECT_EQ(0u, list.count);
    EXPECT_EQ(0xABu, static_cast<uint8_t>(list.entries[0].description[0])); // nothing written

    // Added in the order 3 then 1, yet the list must come back sorted by ascending index.
    add_bare_device(3, "lte3", 0x33);
    add_bare_device(1, "lte1", 0x11);
    ASSERT_EQ(LAPI_OK, LAPI_GetDeviceList(h, &list));
    ASSERT_EQ(2u, list.count);
    // EXPECT_EQ takes its arguments by const reference, which cannot bind to a field of a packed
    // struct, so the field is copied into a local first.
    const int first_idx = list.entries[0].dev_idx; // packed: read by value
    EXPECT_EQ(1, first_idx);
    EXPECT_STREQ("lte1", list.entries[0].description);
    EXPECT_EQ(0x11, list.entries[0].mac[5]);
    const int second_idx = list.entries[1].dev_idx;
    EXPECT_EQ(3, second_idx);
    EXPECT_STREQ("lte3", list.entries[1].description);
    EXPECT_EQ(LAPI_FAIL, LAPI_GetDeviceList(h, nullptr));
}

TEST_F(Registry, FindAndRemoveDevices) {
    log_capture log;
    EXPECT_FALSE(static_cast<bool>(mk::device_find(h, 1)));
    EXPECT_TRUE(log.contains("] device list empty\n"));
    add_bare_device(1, "a", 1);
    add_bare_device(2, "b", 2);
    EXPECT_EQ(2, mk::device_count(h));
    {
        auto d = mk::device_find(h, 2);
        ASSERT_TRUE(d);
        EXPECT_STREQ("b", d->description);
    }
    EXPECT_FALSE(static_cast<bool>(mk::device_find(h, 9)));
    EXPECT_TRUE(log.contains("] Device 9 not found\n"));
    // Removal returns 0 when the index was listed and -1 when it was not, so removing twice shows
    // both results.
    EXPECT_EQ(0, mk::device_remove(h, 1));
    EXPECT_EQ(-1, mk::device_remove(h, 1));
    EXPECT_EQ(1, mk::device_count(h));
    mk::device_remove_all(h);
    EXPECT_EQ(0, mk::device_count(h));
}

// Indices start at 1 and each call takes the lowest free slot, so after 2 is freed it is handed
// out again. Once all LAPI_MAX_DEVICES slots are taken, 0 means failure, and index 0 itself cannot
// be removed.
TEST_F(Registry, IndicesComeFromTheLowestFreeSlot) {
    log_capture log;
    EXPECT_EQ(1, mk::dev_create_index(h));
    EXPECT_EQ(2, mk::dev_create_index(h));
    EXPECT_EQ(3, mk::dev_create_index(h));
    mk::dev_remove_index(h, 2);
    EXPECT_EQ(2, mk::dev_create_index(h));
    for (int i = 4; i <= LAPI_MAX_DEVICES; ++i)
        EXPECT_EQ(i, mk::dev_create_index(h));
    EXPECT_EQ(0, mk::dev_create_index(h));
    EXPECT_TRUE(log.contains("] get_dev_index is failed.\n"));
    mk::dev_remove_index(h, 0);
    EXPECT_TRUE(log.contains("] Cannot remove dev_idx = 0\n"));
}

} // namespace
