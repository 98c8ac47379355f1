// The IPv6 prefix and PDN table indications. Neither has an application callback: both go
// straight to the PDN manager as records copied from the payload (zero-filled when short).
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "pdn_manager.h"
#include "sdk_log.h"

#include <algorithm>

namespace mk {

void hci_ipv6_prefix_ind(dev_record *dev, const uint8_t *payload, uint16_t length) {
    uint8_t record[kIpv6PrefixRecordSize] = {};
    hci_reader(payload, length).bytes(record, std::min<size_t>(length, sizeof record));

    hci_reader r(record, sizeof record);
    uint32_t nic_type = 0;
    uint32_t default_eps_id = 0;
    const uint8_t *p = nullptr;
    r.u32(nic_type);
    r.u32(default_eps_id);
    r.view(p, 8);
    SDK_LOG(LAPI_LOG_DEBUG, " nic_type : %08X\n", nic_type);
    SDK_LOG(LAPI_LOG_DEBUG, " default_eps_id : %08X\n", default_eps_id);
    SDK_LOG(LAPI_LOG_DEBUG, " prefix : %02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X\n", p[0], p[1], p[2],
            p[3], p[4], p[5], p[6], p[7]);
    pdn_manager_event_notify(dev, PDN_EVT_IPV6_PREFIX, record, sizeof record);
}

void hci_ind_pdn_table(dev_record *dev, const uint8_t *payload, uint16_t length) {
    uint8_t record[kPdnTableRecordSize] = {};
    hci_reader(payload, length).bytes(record, std::min<size_t>(length, sizeof record));
    pdn_manager_event_notify(dev, PDN_EVT_PDN_TABLE, record, sizeof record);
}

} // namespace mk
