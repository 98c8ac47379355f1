// What the network and the modem report on their own: the status-information indication and
// the events that send it, the IPv6 address formation, and the DM log records. Pure logic over
// the modem's configuration and firmware state, like firmware.h; the simulator decides when.
#pragma once

#include "firmware.h"
#include "modemsim.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modemsim::detail {

using Ipv6 = std::array<std::uint8_t, 16>;

inline constexpr std::uint16_t kStatusInfoInd = 0xB149;
inline constexpr std::uint16_t kDmLogRequest = 0x3318;
inline constexpr std::uint16_t kDmLogAnswer = 0xB319;

// Status-information item types the network sends.
enum : std::uint16_t {
    kItemEmmStatus = 0,
    kItemServiceLoss = 1,
    kItemRrcRelease = 4,
    kItemRrcConnect = 5,
    kItemCellChange = 6,
    kItemAttachFail = 7,
    kItemTau = 8,
    kItemUsimActive = 10,
    kItemUsimInactive = 11,
    kItemRrcReject = 17,
    kItemIcmpv6Formation = 20,
};

// One 0xB149 packet: each item as type (u16), length (u16), value.
Bytes status_indication(const std::vector<StatusItem> &items);

// The events of the network (modemsim.h, "network events"). Each changes the firmware state
// and returns the packets the modem sends for it, in order.
std::vector<Bytes> service_loss_event(const ModemConfig &c, FirmwareState &s);
std::vector<Bytes> service_return_event(FirmwareState &s);
std::vector<Bytes> emm_status_event(const ModemConfig &c, FirmwareState &s, std::uint8_t status);
std::vector<Bytes> tau_event(const ModemConfig &c, FirmwareState &s, std::uint8_t result,
                             std::uint16_t reason, std::uint8_t attempts);
// The network drops every PDN: an inactive PDN table entry for each.
std::vector<Bytes> drop_all_pdns(const ModemConfig &c, FirmwareState &s);

StatusItem attach_fail_item(std::uint16_t cause, std::uint8_t attempts);
StatusItem cell_change_item(std::uint32_t cell_id, std::uint16_t tac, std::uint16_t earfcn);

// The PDN (attach or PDN-connect configuration) that holds this bearer.
const PdnConfig &pdn_of(const ModemConfig &c, std::uint16_t bearer);
bool has_ipv6(std::uint8_t pdn_type);
// The PDN type granted to an active bearer (what was asked in strict mode), if it is active.
std::optional<std::uint8_t> granted_type(const FirmwareState &s, std::uint16_t bearer);
// The address of an IPv6 PDN: the one the host formed on the link, else prefix + ipv6_iid.
Ipv6 pdn_ipv6_address(const ModemConfig &c, const FirmwareState &s, std::uint16_t bearer);
// The 199-byte ICMPv6 formation value: bearer (u16), state (u16), kind (u8), two 65-byte
// fields, the address at 135, the gateway (fe80::1) at 151.
Bytes icmpv6_formation_value(std::uint16_t bearer, std::uint16_t state, const Ipv6 &address);
// The formation indication of an active IPv6 bearer; nullopt when it is not one.
std::optional<Bytes> icmpv6_formation_packet(const ModemConfig &c, const FirmwareState &s,
                                             std::uint16_t bearer, std::uint16_t state);
inline constexpr Ipv6 kRouterLinkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// ---- DM log --------------------------------------------------------------------------------

// Plain DM log identifiers and their record index (the table the host uses too).
inline constexpr std::uint16_t kDmSignalId = 0x0300;  // record 8
inline constexpr std::uint16_t kDmPdnInfoId = 0x0500; // record 17
std::optional<int> dm_index_of(std::uint16_t identifier);
// Extended categories: index of item 0 and item count.
struct DmCategory {
    std::uint8_t category;
    int first_index;
    int items;
};
std::optional<DmCategory> dm_category(std::uint8_t category);

// What a DM log read request does.
struct DmAnswer {
    std::optional<Bytes> payload;       // of the 0xB319 answer, if one is sent at once
    std::optional<bool> signal_reports; // start (true) or stop (false) the record-8 reports
    std::string note;
};
DmAnswer dm_log_answer(const ModemConfig &c, const FirmwareState &s, const Bytes &request);
// The payload of one record-8 report with the configured signal values. Its data: 0 (u16),
// RSSI, RSRP, RSRQ, RS-SNR (signed u16 each), 0 (u16); so the host's record holds RSSI at 6,
// RSRP at 8 and RS-SNR at 12.
Bytes signal_report_payload(const SignalConfig &signal);

} // namespace modemsim::detail
