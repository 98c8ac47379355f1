// The PDN manager: collects what the network assigned to each PDN of a device into its
// four NicInfo slots, decides when a PDN's addressing is complete and tells the
// application (interface ready / interface release). It never configures the adapter.
#pragma once

#include "context.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace mk {

// Event codes are bits so that a slot's event_mask records what kinds of information the
// slot has received since it was last cleared.
enum pdn_event : int {
    PDN_EVT_IPV6_PREFIX = 1,
    PDN_EVT_ICMPV6_FORMATION = 2,
    PDN_EVT_PDN_TABLE = 4,
    PDN_EVT_ATTACH = 8,
    PDN_EVT_ATTACH_EXT = 16,
    PDN_EVT_ALL_DOWN = 32,
    PDN_EVT_PDN_CONN = 64,
    PDN_EVT_PDN_CONN_EXT = 128,
    PDN_EVT_PDN_DISCONN = 256,
};

// Sizes of the raw records built from indication payloads.
constexpr size_t kPdnTableRecordSize = 22;
constexpr size_t kIpv6PrefixRecordSize = 16;
constexpr size_t kIcmpv6FormationRecordSize = 199;

// Called on the device's receive thread. `record` is the decoder's record (attach and PDN
// responses), the raw payload record (PDN table, IPv6 prefix, ICMPv6 formation) or null
// (all down). A record shorter than its layout reads as zero-filled.
void pdn_manager_event_notify(dev_record *dev, int event, const void *record, size_t length);

// Slot storage of one device record: four zero-filled NicInfo records. Returns false when
// memory is short. Destroy is safe on a record whose slots were never created.
bool pdn_slots_create(dev_record *dev);
void pdn_slots_destroy(dev_record *dev);

// Guards the contents of every device's slots. The receive thread writes them, the
// application's threads read them (connection info, clear of all PDNs). Never held while
// an application callback runs.
std::unique_lock<std::mutex> pdn_slots_lock();

// The slot name for a PDN table indication: "lte<N>pdn<nic_type & 0xF>" when the device's
// connection name has the form "lte<N>pdn<M>", else the connection name itself.
void pdn_connection_name(const char *device_name, uint32_t nic_type, char *out, size_t size);

// Whether a slot's collected information makes its PDN ready.
bool pdn_slot_ready(const NicInfo &slot);

} // namespace mk
