// Message decoders of the receive dispatch table, one per response or indication code.
// Each family defines its decoders in its own unit and sets its rows in hci_dispatch.cpp;
// a row whose decoder is still null is logged as an unknown code.
#pragma once

#include "hci.h"

namespace mk {

#define MK_HCI_DECODER(name) void name(dev_record *dev, const uint8_t *payload, uint16_t length)

// Device control (0xB0xx) and synchronous results.
MK_HCI_DECODER(hci_get_info_result);   // 0xB003
MK_HCI_DECODER(hci_reset_response);    // 0xB005
MK_HCI_DECODER(hci_power_off_result);  // 0xB007
MK_HCI_DECODER(hci_get_memory_result); // 0xB30B

// Network attach, PDN and power mode.
MK_HCI_DECODER(hci_rsp_attach);              // 0xB102
MK_HCI_DECODER(hci_rsp_attach_ext);          // 0xB166
MK_HCI_DECODER(hci_rsp_detach);              // 0xB104
MK_HCI_DECODER(hci_ind_detach_required);     // 0xB16A
MK_HCI_DECODER(hci_rsp_pdn_conn);            // 0xB106
MK_HCI_DECODER(hci_rsp_pdn_conn_ext);        // 0xB168
MK_HCI_DECODER(hci_rsp_pdn_disconn);         // 0xB108
MK_HCI_DECODER(hci_rsp_plmn_search);         // 0xB10A
MK_HCI_DECODER(hci_rsp_plmn_list);           // 0xB10C
MK_HCI_DECODER(hci_ind_plmn_list);           // 0xB10D
MK_HCI_DECODER(hci_rsp_plmn_list_abort);     // 0xB111
MK_HCI_DECODER(hci_rsp_query_selected_plmn); // 0xB110
MK_HCI_DECODER(hci_rsp_suspend);             // 0xB114
MK_HCI_DECODER(hci_rsp_online);              // 0xB122
MK_HCI_DECODER(hci_rsp_offline);             // 0xB124
MK_HCI_DECODER(hci_rsp_plmn_search_band);    // 0xB126
MK_HCI_DECODER(hci_rsp_plmn_search_stop);    // 0xB128
MK_HCI_DECODER(hci_rsp_ps_init);             // 0xB12F
MK_HCI_DECODER(hci_rsp_resume);              // 0xB14B
MK_HCI_DECODER(hci_rsp_service);             // 0xB14D

// Bearer resources.
MK_HCI_DECODER(hci_rsp_bearer_resource); // 0xB13D

// Identity and status reads, network indications.
MK_HCI_DECODER(hci_ipv6_prefix_ind);          // 0xB142
MK_HCI_DECODER(hci_ind_pdn_table);            // 0xB143
MK_HCI_DECODER(hci_rsp_device_information);   // 0xB146
MK_HCI_DECODER(hci_rsp_protocol_information); // 0xB148
MK_HCI_DECODER(hci_ind_status_information);   // 0xB149

// Protocol configuration, control and reporting.
MK_HCI_DECODER(hci_rsp_get_protocol_info);      // 0xB150
MK_HCI_DECODER(hci_rsp_set_protocol_info);      // 0xB152
MK_HCI_DECODER(hci_rsp_plmn_search_index_info); // 0xB154
MK_HCI_DECODER(hci_rsp_ps_control);             // 0xB156
MK_HCI_DECODER(hci_rsp_automatic_cell_search);  // 0xB163
MK_HCI_DECODER(hci_rsp_ps_control_ind);         // 0xB164
MK_HCI_DECODER(hci_ind_cbs_etws);               // 0xB16B
MK_HCI_DECODER(hci_debug_print_to_host);        // 0xB327
MK_HCI_DECODER(hci_vendor_specific_info);       // 0xB901
MK_HCI_DECODER(hci_vendor_specific_indication); // 0xB902

// Maintenance and diagnostics.
MK_HCI_DECODER(hci_loopback_rx);                     // 0xB304
MK_HCI_DECODER(hci_req_nv_save);                     // 0xB30E
MK_HCI_DECODER(hci_get_crash_log_result);            // 0xB311
MK_HCI_DECODER(hci_binary_download_result);          // 0xB315
MK_HCI_DECODER(hci_binary_upload_result);            // 0xB317
MK_HCI_DECODER(hci_dm_log_read_response_indication); // 0xB319
MK_HCI_DECODER(hci_rsp_erase_crash_log);             // 0xB326

// UICC, SIM lock, SMS, IMS and AT commands.
MK_HCI_DECODER(hci_at_command_from_device);     // 0xB308
MK_HCI_DECODER(hci_at_command_from_device_ext); // 0xB324
MK_HCI_DECODER(hci_ims_control_from_device);    // 0xB501
MK_HCI_DECODER(hci_sms_from_device);            // 0xB503
MK_HCI_DECODER(hci_uicc_from_device);           // 0xB505
MK_HCI_DECODER(hci_uicc_inidcation);            // 0xB506
MK_HCI_DECODER(hci_rsp_sim_lock);               // 0xB508
MK_HCI_DECODER(hci_sms_submit_from_ue);         // 0xB511
MK_HCI_DECODER(hci_sms_deliver_ind);            // 0xB512

// Text from the modem.
MK_HCI_DECODER(hci_ascii_msg_from_device); // 0xB701

#undef MK_HCI_DECODER

// The network answers without a record of their own. Each reaches its callback as a copy of
// the payload; some then tell the PDN manager that every PDN is down, because the modem drops
// its bearers on them without indicating each one.
enum class raw_follow_up : uint8_t {
    never,
    all_down,          // always, once the callback has been called
    all_down_on_cause, // only when the 16-bit cause at +2 is the all-down value (10)
};

struct raw_answer_row {
    uint16_t hci_cmd;
    int callback_id;
    const char *missing_line; // logged when no callback is registered for callback_id
    raw_follow_up follow_up;
};

// One row per such answer; every code and every callback identifier appears once.
extern const raw_answer_row g_raw_answers[];
size_t raw_answer_rows();

} // namespace mk
