// The modem's general-purpose pins, read and driven through synchronous memory reads and the
// memory write.
#include "hci.h"
#include "io.h"
#include "sdk_log.h"

#include <cstring>
#include <mutex>

namespace mk {
namespace {

constexpr uint16_t kCmdMemoryWrite = 0x3309;
constexpr uint16_t kCmdMemoryRead = 0x330A;

struct gpio_bank {
    uint32_t direction; // a set bit makes the pin an input
    uint32_t data;
};
constexpr gpio_bank kBanks[2] = {{0xD1060008, 0xD1060000}, {0xD1060018, 0xD1060010}};
constexpr unsigned kPinsPerBank = 32;

void store_le32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t load_le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One memory read; the answer's second word is the register. The caller holds
// sync_api_mutex.
bool read_register(lapi_context *api, dev_record *dev, uint32_t address, uint32_t *value) {
    uint8_t request[4];
    store_le32(request, address);
    uint8_t answer[8] = {};
    pending_begin(dev, answer, sizeof answer, nullptr, 0);
    const sync_descriptor desc{1, kCmdMemoryRead, sizeof request, request};
    const long count = wait_hci(api, dev->dev_idx, &desc);
    pending_end(dev);
    if (count <= 0)
        return false;
    *value = load_le32(answer + 4);
    return true;
}

// The pin's bank and bit. Pins from 32 on are in the second bank, and the caller's pin byte
// is rewritten to the pin's number there. False for a pin above 63.
bool locate_pin(const char *name, uint8_t *pin_byte, const gpio_bank **bank, uint32_t *bit) {
    const uint8_t pin = *pin_byte;
    if (pin > LAPI_GPIO_PIN_MAX) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " GPIO pin %u out of range (0 to %d)\n", pin,
                 LAPI_GPIO_PIN_MAX);
        return false;
    }
    *bank = &kBanks[pin / kPinsPerBank];
    if (pin >= kPinsPerBank)
        *pin_byte = static_cast<uint8_t>(pin - kPinsPerBank);
    *bit = 1u << (pin % kPinsPerBank);
    return true;
}

} // namespace
} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_GetGPIO(LAPI_HANDLE handle, int dev_idx, GPIO_PIN_INFO *pin,
                             GPIO_STATE_INFO *out) {
    if (!handle || !pin || !out)
        return LAPI_FAIL;
    dev_ref dev = device_find(handle, dev_idx);
    if (!dev) {
        SDK_LOG(LAPI_LOG_ERROR, " There is No Device dev idx : %d\n", dev_idx);
        return LAPI_FAIL;
    }
    const gpio_bank *bank = nullptr;
    uint32_t bit = 0;
    if (!locate_pin(__func__, &pin->pin, &bank, &bit))
        return LAPI_FAIL;
    std::lock_guard<sdk_mutex> g(handle->sync_api_mutex);
    uint32_t direction = 0;
    if (!read_register(handle, dev, bank->direction, &direction))
        return LAPI_FAIL;
    SDK_LOG(LAPI_LOG_DEBUG, " direction %08x\n", direction);
    uint32_t data = 0;
    if (!read_register(handle, dev, bank->data, &data))
        return LAPI_FAIL;
    SDK_LOG(LAPI_LOG_DEBUG, " get data %08x\n", data);
    out->is_input = (direction & bit) ? 1 : 0;
    out->level = (data & bit) ? 1 : 0;
    return LAPI_OK;
}

LAPI_EXPORT int LAPI_SetGPIO(LAPI_HANDLE handle, int dev_idx, GPIO_SET_INFO *set) {
    if (!handle || !set)
        return LAPI_FAIL;
    dev_ref dev = device_find(handle, dev_idx);
    if (!dev) {
        SDK_LOG(LAPI_LOG_ERROR, " There is No Device dev idx : %d\n", dev_idx);
        return LAPI_FAIL;
    }
    const gpio_bank *bank = nullptr;
    uint32_t bit = 0;
    if (!locate_pin(__func__, &set->pin, &bank, &bit))
        return LAPI_FAIL;
    std::lock_guard<sdk_mutex> g(handle->sync_api_mutex);
    uint32_t direction = 0;
    if (!read_register(handle, dev, bank->direction, &direction))
        return LAPI_FAIL;
    if (direction & bit) {
        SDK_LOG(LAPI_LOG_ERROR, " Request PIN direction is IN Mode\n");
        return LAPI_FAIL;
    }
    // A value read in vain would overwrite the other pins of the bank: nothing is written.
    uint32_t data = 0;
    if (!read_register(handle, dev, bank->data, &data))
        return LAPI_FAIL;
    SDK_LOG(LAPI_LOG_DEBUG, " set_data %08x\n", data);
    data = set->level == 1 ? data | bit : data & ~bit;
    SDK_LOG(LAPI_LOG_DEBUG, " set_data %08x\n", data);
    uint8_t write[8];
    store_le32(write, bank->data);
    store_le32(write + 4, data);
    return hci_send_request(handle, dev_idx, __func__, kCmdMemoryWrite, write, sizeof write);
}

} // extern "C"
