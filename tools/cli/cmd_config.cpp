// The modem's protocol configuration: its APN table, read whole or one entry written.
#include "cli_config.h"

#include <cctype>
#include <cstring>

namespace cli {
namespace {

// The APN field of an entry holds at most this many characters.
constexpr size_t kApnMax = LAPI_APN_NI_MAX;

// The length byte is capped at the field's size. Example: length 70 in a 64-byte field gives 64
// characters, and length 8 gives 8.
std::string apn_text(const uint8_t *text, uint8_t length, size_t room) {
    return std::string(reinterpret_cast<const char *>(text), std::min<size_t>(length, room));
}

// The same fields make one output line per entry, both for a read and after a write.
fields entry_fields(size_t index, const APN_ENTRY &e) {
    return fields()
        .add("entry", index)
        .add("enabled", e.enabled != 0)
        .add("apn", apn_text(e.ni, e.ni_len, sizeof e.ni))
        .add("pdn_type", e.pdnType)
        .add("name", apn_text(e.text1, e.text1_len, sizeof e.text1));
}

// An APN is labels of letters, digits and '-' between dots; empty clears the entry.
std::string apn_problem(const std::string &apn) {
    // The length is checked first, so an APN that is too long gets the length message even if its
    // characters are also wrong.
    if (apn.size() > kApnMax)
        return "an APN has at most " + std::to_string(kApnMax) + " characters (this one has " +
               std::to_string(apn.size()) + ")";
    if (apn.empty())
        return {};
    // label_empty is true at the start and after each dot. A dot with no label before it, or any
    // character not allowed, stops the scan with label_empty still true. Example:
    // "internet.example" ends false and passes, while "a..b", ".a", "a." and "a_b" all end true
    // and are refused.
    bool label_empty = true;
    for (char ch : apn) {
        if (ch == '.') {
            if (label_empty)
                break;
            label_empty = true;
        } else if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-') {
            label_empty = false;
        } else {
            label_empty = true;
            break;
        }
    }
    if (label_empty)
        return "an APN is labels of letters, digits and '-' between dots, e.g. internet.example";
    return {};
}

std::string check_apn_table(options &o) {
    if (o.args.empty())
        return {};
    // Any arguments must be exactly "set", an index and an APN. cmd_apn_table relies on this when
    // it reads args[1] and args[2] without checking them.
    if (o.args[0] != "set" || o.args.size() != 3)
        return "apn-table takes nothing, or: set N APN";
    long index = 0;
    if (!parse_number(o.args[1], LAPI_APN_ENTRIES - 1, &index))
        return "an APN table entry is 0 to " + std::to_string(LAPI_APN_ENTRIES - 1) + ", not '" +
               printable(o.args[1]) + "'";
    return apn_problem(o.args[2]);
}

// Reads the whole table (LAPI_APN_INDEX_ALL) or one entry; the answer's data, or nullopt
// (reported).
std::optional<APN_TABLE_INFO> read_apn_table(context &c, uint8_t index) {
    // index is either one entry or LAPI_APN_INDEX_ALL for the whole table.
    const PROTOCOL_INFO_GET_REQ req{LAPI_PS_INFO_APN_TABLE, index};
    if (LAPI_GetProtocolInfoRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK) {
        request_failed(c, "the APN table read could not be sent");
        return std::nullopt;
    }
    for (;;) {
        const auto e = await_answer(c, LAPI_CB_GET_PROTOCOL_INFO);
        if (!e)
            return std::nullopt;
        const auto r = e->as<PROTOCOL_INFO_GET_RSP>();
        // Answers of other protocol-info types are skipped and the wait goes on; a nullopt from
        // await_answer ends the read.
        if (r.type != LAPI_PS_INFO_APN_TABLE)
            continue;
        if (r.result != 0) {
            fail("the modem did not give its APN table (result " + std::to_string(r.result) + ")");
            return std::nullopt;
        }
        APN_TABLE_INFO t;
        std::memcpy(&t, r.data, sizeof t);
        return t;
    }
}

int write_entry(context &c, uint8_t index, const std::string &apn) {
    // The entry is read first so that every field except the APN, its length and the enabled flag
    // is written back as the modem holds it. A read of one index puts that entry in apn[0].
    auto current = read_apn_table(c, index);
    if (!current)
        return kExitFailed;
    APN_ENTRY entry = current->apn[0]; // the other fields stay as the modem keeps them
    // The APN field is zeroed before the copy so no bytes of a longer old APN remain.
    // check_apn_table has already held the APN to kApnMax characters.
    std::memset(entry.ni, 0, sizeof entry.ni);
    std::memcpy(entry.ni, apn.data(), apn.size());
    entry.ni_len = static_cast<uint8_t>(apn.size());
    // An empty APN writes a disabled entry with length 0.
    entry.enabled = apn.empty() ? 0 : 1;

    PROTOCOL_INFO_SET_REQ req;
    std::memset(&req, 0, sizeof req);
    req.type = LAPI_PS_INFO_APN_TABLE;
    // The set request's data is the entry index in the first byte, followed by the entry itself.
    req.data[0] = index;
    std::memcpy(req.data + 1, &entry, sizeof entry);
    if (LAPI_SetProtocolInfoRequest(c.s.api(), c.dev_idx, &req) != LAPI_OK)
        return request_failed(c, "the APN table entry could not be sent");
    for (;;) {
        const auto e = await_answer(c, LAPI_CB_SET_PROTOCOL_INFO);
        if (!e)
            return kExitFailed;
        const auto r = e->as<PROTOCOL_INFO_SET_RSP>();
        if (r.type != LAPI_PS_INFO_APN_TABLE)
            continue;
        if (r.result != 0)
            return fail("the modem refused the APN table entry (result " +
                        std::to_string(r.result) + ")");
        // The printed line is the entry as it was sent, not a fresh read from the modem.
        print_line(entry_fields(index, entry));
        return kExitOk;
    }
}

int cmd_apn_table(context &c) {
    if (!c.o.args.empty()) {
        long index = 0;
        // The result is not checked because check_apn_table has already accepted this index.
        parse_number(c.o.args[1], LAPI_APN_ENTRIES - 1, &index);
        return write_entry(c, static_cast<uint8_t>(index), c.o.args[2]);
    }
    const auto t = read_apn_table(c, LAPI_APN_INDEX_ALL);
    if (!t)
        return kExitFailed;
    for (size_t i = 0; i < LAPI_APN_ENTRIES; ++i)
        print_line(entry_fields(i, t->apn[i]));
    return kExitOk;
}

// Both protocol-info answers are listened for, because a write first reads the entry and then sets
// it.
const command_registration kCommands({
    {.name = "apn-table",
     .args = "[set N APN]",
     .summary = "the modem's APN table, one line per entry; set N APN writes entry N",
     .run = cmd_apn_table,
     .section = "Network",
     .max_args = 3,
     .check = check_apn_table,
     .callbacks = {LAPI_CB_GET_PROTOCOL_INFO, LAPI_CB_SET_PROTOCOL_INFO},
     .json = true,
     .details = "The modem keeps eight entries (0 to 7) in its non-volatile memory. `set N APN` "
                "writes the APN of entry N (at most 64 characters: labels of letters, digits "
                "and '-' between dots) and enables it, keeping the entry's other fields; an "
                "empty APN (\"\") disables the entry. It prints the entry as written."},
});

} // namespace
} // namespace cli
