/*
 * modemkit: the modem SDK's public C interface.
 *
 * Every export has C linkage and returns an int result code (LAPI_OK, LAPI_FAIL, and
 * LAPI_EXCHANGE_FAIL for LAPI_GetDeviceInformationExtension) unless said otherwise.
 * Records are byte-packed with little-endian numbers. Records that hold no pointer have
 * the same size on every platform and are checked below. Records that hold a pointer or a
 * handle (the log configuration's callback, the API handle, a callback's user value) carry
 * a pointer-sized field: on x86-64 such a record is 4 bytes larger per pointer than on a
 * 32-bit build.
 *
 * This header compiles as C11 and as C++.
 */
#ifndef MODEMKIT_H
#define MODEMKIT_H

#include <stdint.h>

#if defined(__GNUC__)
#define LAPI_EXPORT __attribute__((visibility("default")))
#else
#define LAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------- */
#define LAPI_OK 0
#define LAPI_FAIL 1
#define LAPI_EXCHANGE_FAIL 2

#define LAPI_MAX_DEVICES 128

/* ---- API handle and callbacks ------------------------------------------------------- */
typedef struct lapi_context *LAPI_HANDLE;

/* Callbacks that carry a record: (device index, record, user value). The record belongs to
 * the SDK and is valid only during the call. The return value is ignored. */
typedef int (*LAPI_RECORD_CALLBACK)(int dev_idx, void *record, void *user);
/* Callbacks without a record (identifiers 1, 38, 49, 63, 64, 82, 83, 85, 86). */
typedef int (*LAPI_PLAIN_CALLBACK)(int dev_idx, void *user);

/* Callback identifiers used by the SDK (0..98). */
enum {
    LAPI_CB_POWER_OFF = 0,
    LAPI_CB_RESET = 1,
    LAPI_CB_ATTACH = 2,
    LAPI_CB_ATTACH_EXT = 3,
    LAPI_CB_DETACH = 4,
    LAPI_CB_DETACH_REQUIRED = 5,
    LAPI_CB_PDN_CONN = 6,
    LAPI_CB_PDN_CONN_EXT = 7,
    LAPI_CB_PDN_DISCONN = 8,
    LAPI_CB_PLMN_SEARCH = 9,
    LAPI_CB_PLMN_LIST = 10,
    LAPI_CB_PLMN_LIST_IND = 11,
    LAPI_CB_PLMN_LIST_ABORT = 12,
    LAPI_CB_QUERY_SELECTED_PLMN = 13,
    LAPI_CB_SUSPEND = 14,
    LAPI_CB_ONLINE = 15,
    LAPI_CB_OFFLINE = 16,
    LAPI_CB_PLMN_SEARCH_BAND = 17,
    LAPI_CB_PLMN_SEARCH_STOP = 18,
    LAPI_CB_PS_INIT = 19,
    LAPI_CB_DEVICE_INSERTED = 63,
    LAPI_CB_DEVICE_REMOVED = 64,
    LAPI_CB_INTERFACE_READY = 65,
    LAPI_CB_INTERFACE_RELEASE = 66,
    LAPI_CB_RESUME = 67,
    LAPI_CB_SERVICE = 68,
    LAPI_CB_MAX_ID = 98
};

/* ---- Lifecycle ---------------------------------------------------------------------- */
LAPI_EXPORT int LAPI_LTEAPIOpen(LAPI_HANDLE *handle);
LAPI_EXPORT int LAPI_Initialize(LAPI_HANDLE handle);
LAPI_EXPORT int LAPI_DeInitialize(LAPI_HANDLE handle);
LAPI_EXPORT int LAPI_LTEAPIClose(LAPI_HANDLE handle);

/* ---- Registries --------------------------------------------------------------------- */
#pragma pack(push, 1)
typedef struct LAPI_DEVICE_ENTRY {
    char description[256]; /* adapter friendly name, NUL-terminated */
    int32_t dev_idx;
    uint8_t mac[6];
} LAPI_DEVICE_ENTRY;

typedef struct LAPI_DEVICE_LIST {
    uint32_t count;
    LAPI_DEVICE_ENTRY entries[LAPI_MAX_DEVICES];
} LAPI_DEVICE_LIST;
#pragma pack(pop)

/* func is a LAPI_RECORD_CALLBACK or, for the identifiers without a record, a
 * LAPI_PLAIN_CALLBACK. */
LAPI_EXPORT int LAPI_RegisterCallbackResponse(LAPI_HANDLE handle, int id, void *func, void *user);
LAPI_EXPORT int LAPI_UnRegisterCallbackResponse(LAPI_HANDLE handle, int id);
LAPI_EXPORT int LAPI_AllCallbackUnRegister(LAPI_HANDLE handle);
LAPI_EXPORT int LAPI_GetDeviceList(LAPI_HANDLE handle, LAPI_DEVICE_LIST *list);

/* ---- Logging ------------------------------------------------------------------------ */
#define LAPI_LOG_MODE_DEBUGGER 0x01
#define LAPI_LOG_MODE_FILE 0x02
#define LAPI_LOG_MODE_CALLBACK 0x40

#define LAPI_LOG_ERROR 0x02
#define LAPI_LOG_INFO 0x04
#define LAPI_LOG_TRACE 0x10
#define LAPI_LOG_DEBUG 0x40

typedef void (*LAPI_LOG_CALLBACK)(const char *text, int length);

#pragma pack(push, 1)
typedef struct LAPI_LOG_CONFIG {
    uint16_t mode;  /* LAPI_LOG_MODE_* bits */
    uint16_t level; /* LAPI_LOG_* bits */
    uint32_t reserved;
    uint64_t file_size_limit; /* bytes; checked when the file is opened */
    char file_path[256];
    uint8_t time_stamp; /* 1 = prefix every line with the time stamp */
    uint8_t pad[3];
    LAPI_LOG_CALLBACK callback; /* pointer-sized */
} LAPI_LOG_CONFIG;

typedef struct LAPI_LOG_CONFIG_EX {
    uint8_t header[8];   /* the application sets the first two bytes to 1 */
    LAPI_LOG_CONFIG cm;  /* application channel (1) */
    LAPI_LOG_CONFIG sdk; /* SDK channel (0) */
} LAPI_LOG_CONFIG_EX;
#pragma pack(pop)

LAPI_EXPORT int LAPI_SetLogConfig(LAPI_HANDLE handle, LAPI_LOG_CONFIG_EX *config);
LAPI_EXPORT int LAPI_GetLogConfig(LAPI_HANDLE handle, LAPI_LOG_CONFIG_EX *config);
LAPI_EXPORT int LAPI_Printf(LAPI_HANDLE handle, int level, const char *text);

/* ---- Exported helpers --------------------------------------------------------------- */
/* The C library's gettimeofday is used as it is; the SDK does not define another one. */
LAPI_EXPORT uint32_t get_time_sec(void);
LAPI_EXPORT int get_time_string(char *buffer, int size);
LAPI_EXPORT int ipv4_ntoa(char *buffer, const uint8_t *address, int padded);
LAPI_EXPORT int ipv6_ntoa(char *buffer, const uint8_t *address, int byte_count, int compress);
LAPI_EXPORT int ipv4_gateway_and_mask(const uint8_t *address, uint8_t *gateway, uint8_t *mask);
LAPI_EXPORT int ipv4_address_valid(const uint8_t *address);
LAPI_EXPORT int ipv6_address_valid(const uint8_t *address);

/* Byte-order helpers: the wire order is little-endian, like the host's. */
LAPI_EXPORT uint16_t H2L(uint16_t value);
LAPI_EXPORT uint16_t L2H(uint16_t value);
LAPI_EXPORT uint32_t H4L(uint32_t value);
LAPI_EXPORT uint32_t L4H(uint32_t value);
LAPI_EXPORT uint64_t H8L(uint64_t value);
LAPI_EXPORT uint64_t L8H(uint64_t value);

/* ---- Device information, versions and reset ---------------------------------------- */
#pragma pack(push, 1)
typedef struct LAPI_DEVICE_INFO {
    uint8_t fw_revision[4];
    uint8_t chip_revision[6];
    uint8_t sdk_version[4];
    uint32_t driver_version[4];
} LAPI_DEVICE_INFO;

typedef struct LAPI_DEVICE_INFO_EXT {
    uint8_t protocol_revision[4];
    char interface_name[256];
    char device_name[256];
    uint8_t rf_information[256];
} LAPI_DEVICE_INFO_EXT;

typedef struct LAPI_NETWORK_STATS {
    uint32_t reserved; /* left as the caller set it */
    uint32_t tx_packets;
    uint32_t rx_packets;
    uint32_t tx_bytes;
    uint32_t rx_bytes;
    uint32_t tx_drops;
    uint32_t rx_drops;
    uint32_t other;
} LAPI_NETWORK_STATS;
#pragma pack(pop)

LAPI_EXPORT int LAPI_GetDeviceInformation(LAPI_HANDLE handle, int dev_idx, LAPI_DEVICE_INFO *info);
LAPI_EXPORT int LAPI_GetDeviceInformationExtension(LAPI_HANDLE handle, int dev_idx,
                                                   LAPI_DEVICE_INFO_EXT *info);
LAPI_EXPORT int LAPI_GetBootImageType(LAPI_HANDLE handle, int dev_idx, uint8_t *type);
LAPI_EXPORT int LAPI_GetNetworkInformation(LAPI_HANDLE handle, int dev_idx,
                                           LAPI_NETWORK_STATS *stats);
LAPI_EXPORT int LAPI_DeviceReset(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_DevicePowerOff(LAPI_HANDLE handle, int dev_idx);

/* ---- Host adapter record ------------------------------------------------------------ */
#define NIC_KEY_ALL_PDN 0xFFEF
#define NIC_KEY_RESET_ADAPTER 0xFEFF
#define NIC_KEY_FLUSH_DNS 0xFEFE

#pragma pack(push, 1)
typedef struct NicInfo {
    char name[256];
    uint32_t event_mask;
    uint32_t nic_type;
    uint8_t pdn_active;
    uint8_t ready_on_response;
    uint8_t pdn_type; /* 0 IPv4, 1 IPv6, 2 IPv4v6 */
    uint8_t rsp_flag;
    uint8_t nic_kind;
    uint16_t default_eps_id;
    uint8_t apn_len;
    uint8_t apn[64];
    uint8_t v4address[4];
    uint8_t v4netmask[4];
    uint8_t v4gateway[4];
    uint8_t v4dns_pri[4];
    uint8_t v4dns_sec[4];
    uint8_t v6address[16];
    uint8_t v6dns_pri[16];
    uint8_t v6dns_sec[16];
    uint8_t v6gateway[16];
    uint8_t dns_shared[4];
    uint16_t icmpv6_state;
    uint8_t ready;
    uint32_t nte_context;
} NicInfo;
#pragma pack(pop)

/* ---- Network attach, PDN and power-mode records ------------------------------------- */
#pragma pack(push, 1)
/* Addressing and QoS of one PDN connection, filled from the TLVs of an attach or PDN-connect
 * response. Every field starts zeroed; a value longer than its field is cut to the field. */
typedef struct PDN_INFO {
    uint8_t ap_name[128];            /* TLV 0x04 */
    uint8_t pdn_type;                /* TLV 0x05 */
    uint32_t pdn_type_cause;         /* TLV 0x06 */
    uint8_t ipv4_addr[4];            /* TLV 0x07, network byte order as received */
    uint8_t ipv4_pri_dns_addr[4];    /* TLV 0x08 */
    uint8_t ipv4_sec_dns_addr[4];    /* TLV 0x09 */
    uint8_t ipv6_pri_dns_addr[16];   /* TLV 0x0A */
    uint8_t ipv6_sec_dns_addr[16];   /* TLV 0x0B */
    uint8_t ipv6_int_id[8];          /* TLV 0x0C, interface identifier */
    uint8_t pcscf_ipv6_addr1[16];    /* TLV 0x0D */
    uint8_t pcscf_ipv6_addr2[16];    /* TLV 0x0E */
    uint8_t pcscf_ipv6_addr3[16];    /* TLV 0x0F */
    uint8_t pcscf_ipv6_addr4[16];    /* TLV 0x10 */
    uint8_t pcscf_ipv6_addr5[16];    /* TLV 0x11 */
    uint8_t pcscf_ipv4_addr[4];      /* TLV 0x1F */
    uint8_t op_spec_len;             /* TLV 0x22: the TLV's length */
    uint8_t op_spec[256];            /* TLV 0x22: operator-specific data */
    uint32_t qos_class_id;           /* TLV 0x40 */
    uint32_t max_bit_rate_ul;        /* TLV 0x41 */
    uint32_t max_bit_rate_dl;        /* TLV 0x42 */
    uint32_t guaranteed_bit_rate_ul; /* TLV 0x43 */
    uint32_t guaranteed_bit_rate_dl; /* TLV 0x44 */
} PDN_INFO;

/* One network of a PLMN search or list answer. */
typedef struct PLMN_ENTRY {
    uint8_t plmn_identity[3]; /* TLV 0x12 */
    uint32_t plmn_priority;   /* TLV 0x13 */
    uint32_t plmn_status;     /* TLV 0x14 */
} PLMN_ENTRY;
#pragma pack(pop)

/* ---- Network attach, PDN and power-mode messages ------------------------------------ */
#define LAPI_PLMN_MAX_ENTRIES 32
#define LAPI_BAND_MAX_VALUES 200
#define LAPI_BAND_MAX_BANDS 8 /* more never fit one request packet */

#pragma pack(push, 1)
/* Request inputs. Strings are NUL-terminated within their field and sent without the NUL;
 * option bytes, option blocks and credentials go to the modem unchanged. */
typedef struct ATTACH_REQ_INFO {
    uint8_t with_pdn; /* 0 = attach without PDN settings */
    char apn[100];
    uint8_t pdn_type; /* 0 IPv4, 1 IPv6, 2 IPv4v6 */
    uint8_t option_01;
    char credential_02[64];
    char credential_03[64];
    uint8_t option_1e;
} ATTACH_REQ_INFO;

typedef struct ATTACH_PDN_GROUP {
    uint8_t option_01;
    uint8_t option_20;
    char apn[100];
    uint8_t pdn_type;
    char credential_02[64];
    char credential_03[64];
    uint8_t option_1e;
    uint8_t option_block_21[9];
} ATTACH_PDN_GROUP;

typedef struct ATTACH_EXT_REQ_INFO {
    uint8_t with_pdn;
    ATTACH_PDN_GROUP group[2];
} ATTACH_EXT_REQ_INFO;

typedef struct PDN_CONN_REQ_INFO {
    uint8_t first_byte;
    uint8_t with_settings;
    char apn[100];
    uint8_t pdn_type;
    uint8_t option_01;
    char credential_02[100];
    char credential_03[100];
    uint8_t option_1e;
} PDN_CONN_REQ_INFO;

typedef struct PDN_CONN_EXT_REQ_INFO {
    uint8_t first_byte;
    uint8_t with_settings;
    char apn[100];
    uint8_t option_01;
    uint8_t option_20;
    uint8_t pdn_type;
    char credential_02[64];
    char credential_03[64];
    uint8_t option_1e;
    uint8_t option_block_21[9];
} PDN_CONN_EXT_REQ_INFO;

typedef struct PDN_DISCONN_REQ_INFO {
    uint16_t value;
    uint8_t data_len; /* bytes of data sent (TLV 0x57), at most 64 */
    uint8_t data[64];
} PDN_DISCONN_REQ_INFO;

typedef struct PLMN_SEARCH_REQ_INFO {
    uint8_t mode; /* 0 = no PLMN given */
    uint8_t mcc[3];
    uint8_t mnc[3]; /* mnc[2] = 0xF for a two-digit MNC */
} PLMN_SEARCH_REQ_INFO;

typedef struct BAND_INFO {
    uint16_t band;
    uint16_t count; /* values sent, at most LAPI_BAND_MAX_VALUES */
    uint16_t values[LAPI_BAND_MAX_VALUES];
} BAND_INFO;

typedef struct PLMN_SEARCH_WITH_BAND_REQ_INFO {
    uint32_t value;
    uint16_t value2[2];
    uint16_t band_count; /* at most LAPI_BAND_MAX_BANDS */
    BAND_INFO bands[LAPI_BAND_MAX_BANDS];
} PLMN_SEARCH_WITH_BAND_REQ_INFO;

/* Response records (callbacks 2, 3, 6, 7, 8). bearer_id is the EPS bearer identity of the
 * PDN's default bearer, the key under which the PDN manager keeps the connection. */
typedef struct ATTACH_RSP_INFO {
    uint16_t register_result1; /* 0 = success */
    uint16_t register_result2; /* 0 = success, 133 = attach already in progress */
    uint16_t bearer_id;
    uint16_t value6;
    uint8_t ready_on_response;
    uint8_t rsp_flag;
    uint8_t apn_len; /* at most 64 */
    uint8_t apn[64];
    PDN_INFO pdn_info;
    uint8_t value10[5]; /* payload bytes 10..14 */
} ATTACH_RSP_INFO;

typedef struct ATTACH_EXT_RSP_INFO {
    uint16_t value0;
    uint16_t result; /* 0 = success */
    uint8_t apn_len;
    uint8_t apn[64];
    uint8_t item3_len;
    uint8_t item3[64];
    uint16_t bearer_id;
    uint16_t value6;
    uint8_t ready_on_response;
    uint8_t rsp_flag;
    uint8_t nic_kind;
    PDN_INFO pdn_info;
    uint8_t value10[5];
} ATTACH_EXT_RSP_INFO;

typedef struct PDN_CONN_RSP_INFO {
    uint16_t result; /* 1 = connected */
    uint16_t value2;
    uint16_t value4;
    uint16_t bearer_id;
    uint8_t ready_on_response;
    uint8_t rsp_flag;
    uint8_t apn_len;
    uint8_t apn[64];
    PDN_INFO pdn_info;
} PDN_CONN_RSP_INFO;

typedef struct PDN_CONN_EXT_RSP_INFO {
    uint16_t result; /* 1 = connected */
    uint16_t value2;
    uint16_t value4;
    uint16_t bearer_id;
    uint8_t ready_on_response;
    uint8_t rsp_flag;
    uint16_t value10;
    uint8_t nic_kind;
    uint8_t apn_len;
    uint8_t apn[64];
    uint8_t item3_len;
    uint8_t item3[64];
    PDN_INFO pdn_info;
} PDN_CONN_EXT_RSP_INFO;

typedef struct PDN_DISCONN_RSP_INFO {
    uint16_t value0; /* 101 or 108: the PDN is gone */
    uint16_t value2;
    uint16_t value4;
    uint16_t bearer_id;
    uint8_t data_len;
    uint8_t data[64];
} PDN_DISCONN_RSP_INFO;

typedef struct PLMN_SEARCH_RSP_INFO {
    uint32_t result;
    uint8_t selection_mode;
    uint8_t value5[22]; /* payload bytes 5..26 */
    uint32_t plmn_count;
    PLMN_ENTRY plmn[LAPI_PLMN_MAX_ENTRIES];
} PLMN_SEARCH_RSP_INFO;

typedef struct PLMN_LIST_RSP_INFO {
    uint8_t result;
    uint32_t plmn_count;
    PLMN_ENTRY plmn[LAPI_PLMN_MAX_ENTRIES];
} PLMN_LIST_RSP_INFO;

typedef struct PLMN_LIST_IND_INFO {
    uint32_t plmn_count;
    PLMN_ENTRY plmn[LAPI_PLMN_MAX_ENTRIES];
} PLMN_LIST_IND_INFO;

/* The answers below reach their callbacks as a copy of their payload, zero-filled up to at
 * least LAPI_RAW_RESPONSE_MIN bytes; these records name the fields that are known. */
#define LAPI_RAW_RESPONSE_MIN 64
typedef struct DETACH_RSP_INFO {
    uint16_t result;
    uint16_t value2;
    uint16_t deregister_cause1;
    uint16_t deregister_cause2;
} DETACH_RSP_INFO;

typedef struct DETACH_REQUIRED_INFO {
    uint16_t value;
} DETACH_REQUIRED_INFO;

typedef struct PLMN_SEARCH_WITH_BAND_RSP_INFO {
    uint32_t result;
    uint32_t value4;
    uint32_t freq;
} PLMN_SEARCH_WITH_BAND_RSP_INFO;

/* Output of LAPI_GetConnectionInfo: the caller sets count to 0 first. */
typedef struct LAPI_CONNECTION_INFO {
    uint32_t count;
    NicInfo nic[4];
} LAPI_CONNECTION_INFO;
#pragma pack(pop)

LAPI_EXPORT int LAPI_AttachRequest(LAPI_HANDLE handle, int dev_idx, const ATTACH_REQ_INFO *req);
LAPI_EXPORT int LAPI_AttachRequestEXT(LAPI_HANDLE handle, int dev_idx,
                                      const ATTACH_EXT_REQ_INFO *req);
LAPI_EXPORT int LAPI_DetachRequest(LAPI_HANDLE handle, int dev_idx, uint32_t value);
LAPI_EXPORT int LAPI_PDNConnRequest(LAPI_HANDLE handle, int dev_idx, const PDN_CONN_REQ_INFO *req);
LAPI_EXPORT int LAPI_PDNConnRequestEXT(LAPI_HANDLE handle, int dev_idx,
                                       const PDN_CONN_EXT_REQ_INFO *req);
LAPI_EXPORT int LAPI_PDNDisconnRequest(LAPI_HANDLE handle, int dev_idx,
                                       const PDN_DISCONN_REQ_INFO *req);
LAPI_EXPORT int LAPI_PLMNSearchRequest(LAPI_HANDLE handle, int dev_idx,
                                       const PLMN_SEARCH_REQ_INFO *req);
LAPI_EXPORT int LAPI_PLMNListRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_PLMNListAbortRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_QuerySelectedPLMNRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_SuspendRequest(LAPI_HANDLE handle, int dev_idx, uint32_t value);
LAPI_EXPORT int LAPI_OnlineRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_OfflineRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_OfflineRequestExtension(LAPI_HANDLE handle, int dev_idx, uint16_t value);
LAPI_EXPORT int LAPI_PLMNSearchWithBandRequest(LAPI_HANDLE handle, int dev_idx,
                                               const PLMN_SEARCH_WITH_BAND_REQ_INFO *req);
LAPI_EXPORT int LAPI_PLMNSearchStopRequest(LAPI_HANDLE handle, int dev_idx, uint8_t value);
LAPI_EXPORT int LAPI_PSInitRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_ResumeRequest(LAPI_HANDLE handle, int dev_idx, uint8_t value);
LAPI_EXPORT int LAPI_ServiceRequest(LAPI_HANDLE handle, int dev_idx);

/* PDN connections and the host adapter. Operation 1 applies a record to the modem's host
 * adapter, operation 0 clears it (the NIC_KEY_* keys select the special clears). */
LAPI_EXPORT int LAPI_GetConnectionInfo(LAPI_HANDLE handle, int dev_idx, LAPI_CONNECTION_INFO *out);
LAPI_EXPORT int LAPI_ConfigureNetworkInterface(LAPI_HANDLE handle, int dev_idx, NicInfo *nic,
                                               int operation);

/* ---- Bearer resource records -------------------------------------------------------- */
#define BEARER_MAX_FILTERS 16
#define BEARER_FILTER_FIELDS 18

#pragma pack(push, 1)
/* QoS of a dedicated bearer (TLVs 0x40..0x44 inside the 0xF0 group). */
typedef struct BEARER_QOS_INFO {
    uint32_t qci;
    uint32_t max_bit_rate_ul;
    uint32_t max_bit_rate_dl;
    uint32_t guaranteed_bit_rate_ul;
    uint32_t guaranteed_bit_rate_dl;
} BEARER_QOS_INFO;

/* One packet filter (TLVs 0x45..0x56 inside a 0xF1 group). A request sends a component only
 * when its presence flag is set; present[i] belongs to the i-th value field below, in order.
 * There are 18 value fields: the flag of the last one (precedence) is byte 17, the byte
 * before the values. Decoded answers leave the flags 0. */
typedef struct BEARER_PKT_FILTER {
    uint8_t present[BEARER_FILTER_FIELDS];
    uint32_t direction;              /* 0x45 */
    uint8_t remote_ipv4[4];          /* 0x46 */
    uint8_t ipv4_subnet_mask[4];     /* 0x47 */
    uint8_t remote_ipv6[16];         /* 0x48 */
    uint8_t ipv6_subnet_mask[16];    /* 0x49 */
    uint32_t protocol_id_next_hdr;   /* 0x4A */
    uint16_t single_local_port;      /* 0x4B */
    uint16_t single_remote_port;     /* 0x4C */
    uint16_t local_port_range_low;   /* 0x4D */
    uint16_t local_port_range_high;  /* 0x4E */
    uint16_t remote_port_range_low;  /* 0x4F */
    uint16_t remote_port_range_high; /* 0x50 */
    uint32_t security_param_index;   /* 0x51 */
    uint16_t tos_traffic_class;      /* 0x52 */
    uint16_t tos_traffic_class_mask; /* 0x53 */
    uint32_t flow_label;             /* 0x54 */
    uint32_t packet_filter_id;       /* 0x55 */
    uint32_t precedence;             /* 0x56 */
} BEARER_PKT_FILTER;
#pragma pack(pop)

/* ---- Static size checks ------------------------------------------------------------- */
#ifdef __cplusplus
#define LAPI_STATIC_ASSERT static_assert
#else
#define LAPI_STATIC_ASSERT _Static_assert
#endif
LAPI_STATIC_ASSERT(sizeof(LAPI_DEVICE_ENTRY) == 266, "device list entry");
LAPI_STATIC_ASSERT(sizeof(LAPI_LOG_CONFIG) == 276 + sizeof(void *), "log configuration");
LAPI_STATIC_ASSERT(sizeof(LAPI_LOG_CONFIG_EX) == 8 + 2 * sizeof(LAPI_LOG_CONFIG), "log exchange");
LAPI_STATIC_ASSERT(sizeof(LAPI_DEVICE_INFO) == 30, "device information");
LAPI_STATIC_ASSERT(sizeof(LAPI_NETWORK_STATS) == 32, "network statistics");
LAPI_STATIC_ASSERT(sizeof(NicInfo) == 431, "NicInfo");
LAPI_STATIC_ASSERT(sizeof(PDN_INFO) == 546, "PDN_INFO");
LAPI_STATIC_ASSERT(sizeof(PLMN_ENTRY) == 11, "PLMN_ENTRY");
LAPI_STATIC_ASSERT(sizeof(ATTACH_REQ_INFO) == 232, "attach request");
LAPI_STATIC_ASSERT(sizeof(ATTACH_EXT_REQ_INFO) == 483, "attach request, extended form");
LAPI_STATIC_ASSERT(sizeof(PDN_CONN_REQ_INFO) == 305, "PDN connect request");
LAPI_STATIC_ASSERT(sizeof(PDN_CONN_EXT_REQ_INFO) == 243, "PDN connect request, extended form");
LAPI_STATIC_ASSERT(sizeof(PDN_DISCONN_REQ_INFO) == 67, "PDN disconnect request");
LAPI_STATIC_ASSERT(sizeof(PLMN_SEARCH_REQ_INFO) == 7, "PLMN search request");
LAPI_STATIC_ASSERT(sizeof(BAND_INFO) == 404, "band");
LAPI_STATIC_ASSERT(sizeof(PLMN_SEARCH_WITH_BAND_REQ_INFO) == 10 + 404 * LAPI_BAND_MAX_BANDS,
                   "PLMN search with band request");
LAPI_STATIC_ASSERT(sizeof(ATTACH_RSP_INFO) == 10 + 65 + 546 + 5, "attach response");
LAPI_STATIC_ASSERT(sizeof(ATTACH_EXT_RSP_INFO) == 4 + 65 + 65 + 7 + 546 + 5,
                   "attach response, extended form");
LAPI_STATIC_ASSERT(sizeof(PDN_CONN_RSP_INFO) == 10 + 65 + 546, "PDN connect response");
LAPI_STATIC_ASSERT(sizeof(PDN_CONN_EXT_RSP_INFO) == 13 + 65 + 65 + 546,
                   "PDN connect response, extended form");
LAPI_STATIC_ASSERT(sizeof(PDN_DISCONN_RSP_INFO) == 73, "PDN disconnect response");
LAPI_STATIC_ASSERT(sizeof(PLMN_SEARCH_RSP_INFO) == 27 + 4 + 32 * 11, "PLMN search response");
LAPI_STATIC_ASSERT(sizeof(PLMN_LIST_RSP_INFO) == 1 + 4 + 32 * 11, "PLMN list response");
LAPI_STATIC_ASSERT(sizeof(PLMN_LIST_IND_INFO) == 4 + 32 * 11, "PLMN list indication");
LAPI_STATIC_ASSERT(sizeof(LAPI_CONNECTION_INFO) == 4 + 4 * 431, "connection information");
LAPI_STATIC_ASSERT(sizeof(BEARER_QOS_INFO) == 20, "bearer QoS block");
LAPI_STATIC_ASSERT(sizeof(BEARER_PKT_FILTER) == 98, "bearer packet filter");

#ifdef __cplusplus
}
#endif

#endif /* MODEMKIT_H */
