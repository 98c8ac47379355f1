// Receive dispatch: splits one read from the driver into packets and hands each to the
// decoder of its code.
#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "sdk_log.h"

namespace mk {

// Searched from the top; every code appears once. A null decoder marks a code whose family
// is not built in yet: it is logged like an unknown code.
const hci_dispatch_row g_hci_dispatch[] = {
    {0xB003, hci_get_info_result, "hci_get_info_result"},
    {0xB005, hci_reset_response, "hci_reset_response"},
    {0xB007, hci_power_off_result, "hci_power_off_result"},
    {0xB30B, hci_get_memory_result, "hci_get_memory_result"},
    {0xB102, hci_rsp_attach, "hci_rsp_attach"},
    {0xB166, hci_rsp_attach_ext, "hci_rsp_attach_ext"},
    {0xB104, hci_rsp_detach, "hci_rsp_detach"},
    {0xB16A, hci_ind_detach_required, "hci_ind_detach_required"},
    {0xB106, hci_rsp_pdn_conn, "hci_rsp_pdn_conn"},
    {0xB168, hci_rsp_pdn_conn_ext, "hci_rsp_pdn_conn_ext"},
    {0xB108, hci_rsp_pdn_disconn, "hci_rsp_pdn_disconn"},
    {0xB10A, hci_rsp_plmn_search, "hci_rsp_plmn_search"},
    {0xB10C, hci_rsp_plmn_list, "hci_rsp_plmn_list"},
    {0xB10D, hci_ind_plmn_list, "hci_ind_plmn_list"},
    {0xB111, hci_rsp_plmn_list_abort, "hci_rsp_plmn_list_abort"},
    {0xB110, hci_rsp_query_selected_plmn, "hci_rsp_query_selected_plmn"},
    {0xB114, hci_rsp_suspend, "hci_rsp_suspend"},
    {0xB122, hci_rsp_online, "hci_rsp_online"},
    {0xB124, hci_rsp_offline, "hci_rsp_offline"},
    {0xB126, hci_rsp_plmn_search_band, "hci_rsp_plmn_search_band"},
    {0xB128, hci_rsp_plmn_search_stop, "hci_rsp_plmn_search_stop"},
    {0xB12F, hci_rsp_ps_init, "hci_rsp_ps_init"},
    {0xB13D, hci_rsp_bearer_resource, "hci_rsp_bearer_resource"},
    {0xB142, hci_ipv6_prefix_ind, "hci_ipv6_prefix_ind"},
    {0xB146, hci_rsp_device_information, "hci_rsp_device_information"},
    {0xB148, hci_rsp_protocol_information, "hci_rsp_protocol_information"},
    {0xB149, hci_ind_status_information, "hci_ind_status_information"},
    {0xB143, hci_ind_pdn_table, "hci_ind_pdn_table"},
    {0xB308, hci_at_command_from_device, "hci_at_command_from_device"},
    {0xB324, hci_at_command_from_device_ext, "hci_at_command_from_device_ext"},
    {0xB30E, hci_req_nv_save, "hci_req_nv_save"},
    {0xB311, hci_get_crash_log_result, "hci_get_crash_log_result"},
    {0xB326, hci_rsp_erase_crash_log, "hci_rsp_erase_crash_log"},
    {0xB304, hci_loopback_rx, "hci_loopback_rx"},
    {0xB315, hci_binary_download_result, "hci_binary_download_result"},
    {0xB317, hci_binary_upload_result, "hci_binary_upload_result"},
    {0xB501, hci_ims_control_from_device, "hci_ims_control_from_device"},
    {0xB503, hci_sms_from_device, "hci_sms_from_device"},
    {0xB505, hci_uicc_from_device, "hci_uicc_from_device"},
    {0xB506, hci_uicc_inidcation, "hci_uicc_inidcation"},
    {0xB508, hci_rsp_sim_lock, "hci_rsp_sim_lock"},
    {0xB14B, hci_rsp_resume, "hci_rsp_resume"},
    {0xB14D, hci_rsp_service, "hci_rsp_service"},
    {0xB319, hci_dm_log_read_response_indication, "hci_dm_log_read_response_indication"},
    {0xB150, hci_rsp_get_protocol_info, "hci_rsp_get_protocol_info"},
    {0xB152, hci_rsp_set_protocol_info, "hci_rsp_set_protocol_info"},
    {0xB154, hci_rsp_plmn_search_index_info, "hci_rsp_plmn_search_index_info"},
    {0xB163, hci_rsp_automatic_cell_search, "hci_rsp_automatic_cell_search"},
    {0xB156, hci_rsp_ps_control, "hci_rsp_ps_control"},
    {0xB164, hci_rsp_ps_control_ind, "hci_rsp_ps_control_ind"},
    {0xB327, hci_debug_print_to_host, "hci_debug_print_to_host"},
    {0xB901, hci_vendor_specific_info, "hci_vendor_specific_info"},
    {0xB902, hci_vendor_specific_indication, "hci_vendor_specific_indication"},
    {0xB16B, hci_ind_cbs_etws, "hci_ind_cbs_etws"},
    {0xB511, hci_sms_submit_from_ue, "hci_sms_submit_from_ue"},
    {0xB512, hci_sms_deliver_ind, "hci_sms_deliver_ind"},
    {0xB701, hci_ascii_msg_from_device, "hci_ascii_msg_from_device"},
    {0, nullptr, nullptr},
};

// Rows minus the {0, nullptr, nullptr} terminator: 58 entries give 57.
constexpr size_t kDispatchRows = sizeof g_hci_dispatch / sizeof g_hci_dispatch[0] - 1;
// Adding or removing a row without updating this count stops the build.
static_assert(kDispatchRows == 57, "one row per response and indication code");

// Number of real rows, the terminator not counted.
size_t hci_dispatch_rows() {
    return kDispatchRows;
}

namespace {

// Linear scan from the top that stops at the terminator's hci_cmd 0, so a table must end with such
// a row and code 0 is never found; the first matching row wins.
const hci_dispatch_row *find_row(const hci_dispatch_row *table, uint16_t code) {
    for (const hci_dispatch_row *row = table; row->hci_cmd != 0; ++row)
        if (row->hci_cmd == code)
            return row;
    return nullptr;
}

// Takes the next whole packet off the read. Logs and returns false when the rest of the
// read cannot be a whole packet, which also ends the walk.
bool next_packet(hci_reader &rd, uint16_t &code, const uint8_t *&payload, uint16_t &length) {
    // Offset and bytes left are taken before the header is read so the log lines can report where
    // the bad packet began and how much is lost.
    const size_t at = rd.offset();
    const size_t left = rd.remaining();
    // A tail shorter than a header cannot be decoded and is dropped with the rest of the read.
    if (left < kHciHeaderSize) {
        SDK_LOGN("decode_hci_packet", LAPI_LOG_ERROR,
                 " Short read: %zu byte(s) at offset %zu cannot hold a header, %zu dropped\n", left,
                 at, left);
        return false;
    }
    // The header is the 16-bit code, then the 16-bit payload length, read in that order.
    rd.u16(code);
    rd.u16(length);
    // When length exceeds what is left after the header, this packet and all later bytes are
    // dropped; the log shows the declared length against the payload bytes present.
    if (!rd.view(payload, length)) {
        SDK_LOGN("decode_hci_packet", LAPI_LOG_ERROR,
                 " Truncated packet hci_cmd %04x at offset %zu: length %u but %zu payload "
                 "byte(s) left, %zu dropped\n",
                 code, at, length, left - kHciHeaderSize, left);
        return false;
    }
    return true;
}

} // namespace

// Walks one read packet by packet in order, handing each payload and its length to the decoder of
// its code in table; the table parameter lets another table stand in for g_hci_dispatch. Packets
// before a short or truncated one are still decoded.
void decode_hci_packet_with(const hci_dispatch_row *table, dev_record *dev, const uint8_t *buffer,
                            size_t count) {
    SDK_LOGN("decode_hci_packet", LAPI_LOG_TRACE, "+\n");
    hci_reader rd(buffer, count);
    // The loop ends when the read is used up exactly or next_packet refuses the rest.
    while (rd.remaining() > 0) {
        uint16_t code = 0;
        uint16_t length = 0;
        const uint8_t *payload = nullptr;
        if (!next_packet(rd, code, payload, length))
            break;
        const hci_dispatch_row *row = find_row(table, code);
        // An unknown code or a row with a null decoder is logged and skipped; the walk goes on
        // with the next packet, since the declared length already moved the reader past this one.
        if (row && row->decoder)
            row->decoder(dev, payload, length);
        else
            SDK_LOGN("decode_hci_packet", LAPI_LOG_ERROR, " There is no rsp hci_cmd %04x\n", code);
    }
    SDK_LOGN("decode_hci_packet", LAPI_LOG_TRACE, "-\n");
}

void decode_hci_packet(dev_record *dev, const uint8_t *buffer, size_t count) {
    // Decodes with the built-in table.
    decode_hci_packet_with(g_hci_dispatch, dev, buffer, count);
}

} // namespace mk
