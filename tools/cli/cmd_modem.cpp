// Commands about the modem itself: list, info, stats, reset, power off, online, offline.
#include "cli.h"
#include "cli_usim.h"

#include <cstring>
#include <memory>
#include <thread>

namespace cli {
namespace {

// Waits for any modem (wanted 0). The listing is printed even when none came, and the exit status
// is then a failure.
int cmd_list(context &c) {
    const bool found = wait_for_modem(c.o, c.s, 0).has_value();
    if (found) // others found in the same detection pass are announced right after the first
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto list = c.s.devices();
    std::vector<fields> modems;
    // The loop is bounded by both list->count and LAPI_MAX_DEVICES.
    for (uint32_t i = 0; i < list->count && i < LAPI_MAX_DEVICES; ++i) {
        const LAPI_DEVICE_ENTRY &d = list->entries[i];
        const std::string link = text_field(d.description, sizeof d.description);
        modems.push_back(
            fields().add("index", d.dev_idx).add("mac", mac_text(d.mac)).add("link", link));
        // A text line is written for each modem inside the loop, and the JSON line with the whole
        // array is written once after it.
        print_text(std::to_string(d.dev_idx) + "  " + mac_text(d.mac) + "  " + printable(link));
    }
    if (mode().json)
        print_line(fields().add("modems", modems));
    return found ? kExitOk : kExitFailed;
}

int cmd_info(context &c) {
    LAPI_DEVICE_INFO info{};
    // Each of the three reads ends the command on failure, before anything is printed.
    if (LAPI_GetDeviceInformation(c.s.api(), c.dev_idx, &info) != LAPI_OK)
        return request_failed(c, "device information could not be read");
    auto ext = std::make_unique<LAPI_DEVICE_INFO_EXT>();
    // The extended information is allocated on the heap and zeroed before the call fills it.
    std::memset(ext.get(), 0, sizeof *ext);
    if (LAPI_GetDeviceInformationExtension(c.s.api(), c.dev_idx, ext.get()) != LAPI_OK)
        return request_failed(c, "extended device information could not be read");
    uint8_t boot = 0;
    if (LAPI_GetBootImageType(c.s.api(), c.dev_idx, &boot) != LAPI_OK)
        return request_failed(c, "boot image type could not be read");

    char driver[48];
    std::snprintf(driver, sizeof driver, "%u.%u.%u.%u", info.driver_version[0],
                  info.driver_version[1], info.driver_version[2], info.driver_version[3]);
    fields f;
    f.add("device", c.dev_idx)
        .add("link", c.link)
        .add("firmware_revision", dotted_bytes(info.fw_revision, 4))
        .add("chip_revision", dotted_bytes(info.chip_revision, 6))
        .add("sdk_version", dotted_bytes(info.sdk_version, 4))
        .add("driver_version", driver)
        .add("protocol_revision", dotted_bytes(ext->protocol_revision, 4))
        .add("interface_name", text_field(ext->interface_name, sizeof ext->interface_name))
        .add("device_name", text_field(ext->device_name, sizeof ext->device_name))
        .add("rf_information", hex_text(ext->rf_information, sizeof ext->rf_information))
        .add("boot_image_type", boot)
        .append(identity_fields(c));
    print_report("modem " + std::to_string(c.dev_idx) + " (" + c.link + ")", f);
    return kExitOk;
}

int cmd_stats(context &c) {
    LAPI_NETWORK_STATS st{};
    if (LAPI_GetNetworkInformation(c.s.api(), c.dev_idx, &st) != LAPI_OK)
        return request_failed(c, "statistics could not be read");
    fields f;
    f.add("device", c.dev_idx)
        .add("tx_packets", st.tx_packets)
        .add("tx_bytes", st.tx_bytes)
        .add("tx_drops", st.tx_drops)
        .add("rx_packets", st.rx_packets)
        .add("rx_bytes", st.rx_bytes)
        .add("rx_drops", st.rx_drops)
        .add("other", st.other);
    print_line(f);
    return kExitOk;
}

// A request whose only output is the modem's answer.
template <int (*Request)(LAPI_HANDLE, int), int Answer> int request_and_answer(context &c) {
    // Request and Answer are fixed per registration, so reset, poweroff, online and offline each
    // get their own instance: send the request, then print that answer.
    if (Request(c.s.api(), c.dev_idx) != LAPI_OK)
        return request_failed(c, std::string("the request for the ") + kind_of(Answer).name +
                                     " could not be sent");
    // print_answer's result becomes the command's exit status.
    return print_answer(c, Answer);
}

// `info IDX` is `info -d IDX`.
std::string check_info_index(options &o) {
    long n = 0;
    if (o.args.empty())
        return {};
    // The upper bound is LAPI_MAX_DEVICES and index 0 is refused. Example: "0" and "x" both fail.
    if (!parse_number(o.args[0], LAPI_MAX_DEVICES, &n) || n < 1)
        return "info takes a device index from 1 to 128";
    o.dev_idx = static_cast<int>(n);
    return {};
}

// list marks needs_device false because it looks for modems itself, through wait_for_modem.
const command_registration kCommands({
    {.name = "list",
     .summary = "the modems present: index, MAC, host link",
     .run = cmd_list,
     .needs_device = false,
     .json = true},
    {.name = "info",
     .args = "[IDX]",
     .summary = "device information, versions, extended information, boot image type, the "
                "identities",
     .run = cmd_info,
     .max_args = 1,
     .check = check_info_index,
     .callbacks = kIdentityCallbacks,
     .json = true},
    {.name = "stats", .summary = "the driver's packet counters", .run = cmd_stats, .json = true},
    {.name = "reset",
     .summary = "reset the modem and wait for its answer",
     .run = request_and_answer<LAPI_DeviceReset, LAPI_CB_RESET>,
     .callbacks = {LAPI_CB_RESET},
     .json = true},
    {.name = "poweroff",
     .summary = "power the modem off and wait for its answer",
     .run = request_and_answer<LAPI_DevicePowerOff, LAPI_CB_POWER_OFF>,
     .callbacks = {LAPI_CB_POWER_OFF},
     .json = true},
    {.name = "online",
     .summary = "switch the radio on",
     .run = request_and_answer<LAPI_OnlineRequest, LAPI_CB_ONLINE>,
     .callbacks = {LAPI_CB_ONLINE},
     .json = true},
    {.name = "offline",
     .summary = "switch the radio off",
     .run = request_and_answer<LAPI_OfflineRequest, LAPI_CB_OFFLINE>,
     .callbacks = {LAPI_CB_OFFLINE},
     .json = true},
});

} // namespace
} // namespace cli
