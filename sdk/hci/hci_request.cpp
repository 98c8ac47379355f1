// Sending requests: framing, the packet dump with secrets masked, and the asynchronous write.
#include "hci.h"
#include "hci_reader.h"
#include "io.h"
#include "sdk_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace mk {

namespace {

// ---- Secret bytes of requests -----------------------------------------------------------
// What counts as secret is decided here, from the packet itself, so that every builder of
// these requests gets its dump masked without doing anything.

struct byte_range {
    uint16_t offset; // into the payload
    uint16_t length;
};

void mark(uint8_t *mask, size_t payload_length, byte_range r) {
    if (r.offset >= payload_length)
        return;
    const size_t end = std::min<size_t>(payload_length, size_t{r.offset} + r.length);
    std::memset(mask + r.offset, 1, end - r.offset);
}

// UICC request 0x3504: {type u16, length u16, data}. Type 6 carries the PIN operation
// record: pin type, command, first code length, first code (8), second code length,
// second code (8). The code digits are secret; their lengths are not.
constexpr uint16_t kUiccData = 4;
struct uicc_secret_row {
    uint16_t uicc_type;
    byte_range ranges[2];
};
constexpr uicc_secret_row kUiccSecrets[] = {
    {6, {{kUiccData + 3, 8}, {kUiccData + 12, 8}}},
};

void mark_uicc(const uint8_t *payload, size_t length, uint8_t *mask) {
    hci_reader rd(payload, length);
    uint16_t type = 0;
    if (!rd.u16(type))
        return;
    for (const uicc_secret_row &row : kUiccSecrets)
        if (row.uicc_type == type)
            for (const byte_range &r : row.ranges)
                mark(mask, length, r);
}

// SIM lock request 0x3507: {type u16, length u16, data}; the data holds the control keys.
void mark_sim_lock(const uint8_t *, size_t length, uint8_t *mask) {
    mark(mask, length, {4, 0xFFFF});
}

// AT commands that carry a PIN, PUK or facility password: everything after the '='.
bool at_command_has_secret(const uint8_t *text, size_t length, size_t *args_at) {
    static const char *const kSecretCommands[] = {"+CPIN=", "+CLCK=", "+CPWD="};
    std::string upper(reinterpret_cast<const char *>(text), length);
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char *command : kSecretCommands) {
        const size_t at = upper.find(command);
        if (at != std::string::npos) {
            *args_at = at + std::strlen(command);
            return true;
        }
    }
    return false;
}

void mark_at_text(const uint8_t *text, size_t length, size_t base, uint8_t *mask) {
    size_t args = 0;
    if (!at_command_has_secret(text, length, &args))
        return;
    for (size_t i = args; i < length && text[i] != '\n' && text[i] != '\r'; ++i)
        mask[base + i] = 1;
}

// 0x3307: the text, then a line feed.
void mark_at_command(const uint8_t *payload, size_t length, uint8_t *mask) {
    mark_at_text(payload, length, 0, mask);
}

// 0x3323: the channel byte, the text, then a line feed.
void mark_at_command_ext(const uint8_t *payload, size_t length, uint8_t *mask) {
    if (length > 1)
        mark_at_text(payload + 1, length - 1, 1, mask);
}

// Attach and PDN connect requests: the values of the credential TLVs 0x02 and 0x03 that
// follow the request's fixed leading bytes.
void mark_credential_tlvs(const uint8_t *payload, size_t length, size_t fixed, uint8_t *mask) {
    hci_reader rd(payload, length);
    uint8_t type = 0;
    uint8_t value_length = 0;
    if (!rd.skip(fixed))
        return;
    while (rd.u8(type) && rd.u8(value_length)) {
        if (type == 0x02 || type == 0x03)
            mark(mask, length, {static_cast<uint16_t>(rd.offset()), value_length});
        if (!rd.skip(value_length))
            return;
    }
}

// 0x3101 and 0x3165: the with_pdn byte, then TLVs.
void mark_attach(const uint8_t *payload, size_t length, uint8_t *mask) {
    mark_credential_tlvs(payload, length, 1, mask);
}

// 0x3105 and 0x3167: the first byte and the with_settings byte, then TLVs.
void mark_pdn_conn(const uint8_t *payload, size_t length, uint8_t *mask) {
    mark_credential_tlvs(payload, length, 2, mask);
}

struct secret_rule {
    uint16_t cmd;
    void (*mark_payload)(const uint8_t *payload, size_t length, uint8_t *mask);
};

constexpr secret_rule kSecretRules[] = {
    {0x3504, mark_uicc},           {0x3507, mark_sim_lock}, {0x3307, mark_at_command},
    {0x3323, mark_at_command_ext}, {0x3101, mark_attach},   {0x3165, mark_attach},
    {0x3105, mark_pdn_conn},       {0x3167, mark_pdn_conn},
};

} // namespace

size_t hci_secret_mask(const uint8_t *packet, size_t size, uint8_t *mask) {
    std::memset(mask, 0, size);
    hci_reader rd(packet, size);
    uint16_t cmd = 0;
    uint16_t declared = 0;
    if (!rd.u16(cmd) || !rd.u16(declared))
        return 0;
    const size_t length = std::min<size_t>(declared, rd.remaining());
    for (const secret_rule &rule : kSecretRules)
        if (rule.cmd == cmd)
            rule.mark_payload(packet + kHciHeaderSize, length, mask + kHciHeaderSize);
    return static_cast<size_t>(std::count(mask, mask + size, 1));
}

void hci_dump_request(const char *name, const uint8_t *packet, size_t size) {
    if (!log_enabled(kChannelSdk, LAPI_LOG_DEBUG))
        return;
    std::vector<uint8_t> mask(size);
    const size_t secret = hci_secret_mask(packet, size, mask.data());
    sdk_log_dump_masked(name, packet, size, secret ? mask.data() : nullptr);
}

int hci_send_request(lapi_context *api, int dev_idx, const char *name, uint16_t cmd,
                     const uint8_t *payload, size_t length) {
    if (!api) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " There is No Device dev idx : %d\n", dev_idx);
        return LAPI_FAIL;
    }
    auto dev = device_find(api, dev_idx);
    if (!dev) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " There is No Device dev idx : %d\n", dev_idx);
        return LAPI_FAIL;
    }
    if (length > 0xFFFF || (length > 0 && !payload)) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " payload of %zu bytes cannot be sent\n", length);
        return LAPI_FAIL;
    }
    const size_t size = kHciHeaderSize + length;
    std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[size]);
    if (!packet) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " Memory allocation failed\n");
        return LAPI_FAIL;
    }
    packet[0] = static_cast<uint8_t>(cmd);
    packet[1] = static_cast<uint8_t>(cmd >> 8);
    packet[2] = static_cast<uint8_t>(length);
    packet[3] = static_cast<uint8_t>(length >> 8);
    if (length)
        std::memcpy(packet.get() + kHciHeaderSize, payload, length);
    hci_dump_request(name, packet.get(), size);
    if (io_send_data(packet.get(), dev, kIoAsync, size) == 0) {
        SDK_LOGN(name, LAPI_LOG_ERROR, " io_send_data failed\n");
        return LAPI_FAIL;
    }
    return LAPI_OK;
}

} // namespace mk
