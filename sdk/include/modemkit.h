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
#define LAPI_BAND_MAX_BANDS 8 /* bands the plain record holds; see LAPI_BAND_REQ_SIZE */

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
    uint16_t band_count; /* entries that follow; any number whose packet fits 2048 bytes */
    BAND_INFO bands[LAPI_BAND_MAX_BANDS];
} PLMN_SEARCH_WITH_BAND_REQ_INFO;
/* Bytes of a request record holding n bands: for more than LAPI_BAND_MAX_BANDS, allocate
 * this much and fill band_count entries from bands[0] on. */
#define LAPI_BAND_REQ_SIZE(n) (10u + 404u * (uint32_t)(n))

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

/* ---- Identity and status reads ------------------------------------------------------ */
/* Requests 0x3145 (device item) and 0x3147 (protocol item); every item of an answer reaches
 * its own callback with its own record. Each record starts with the answer's result, which
 * is 0 whenever a record is delivered; fields the item did not carry stay 0. */
enum {
    LAPI_CB_HKADC_READ = 22,
    LAPI_CB_MOBILE_ID_READ = 23,
    LAPI_CB_ICCID_READ = 24,
    LAPI_CB_MSISDN_READ = 25,
    LAPI_CB_TEMPERATURE_READ = 26,
    LAPI_CB_NID_READ = 27,
    LAPI_CB_TZ_READ = 28,
    LAPI_CB_APN_NAME_READ = 29,
    LAPI_CB_PLMN_SEARCH_STATUS_READ = 30,
    LAPI_CB_INDICATION_MASK_READ = 31,
    LAPI_CB_SERVING_CELL_FREQ_READ = 32,
    LAPI_CB_PLMN_SEARCH_INTERVAL_READ = 33,
    LAPI_CB_SIB1_PMAX_READ = 34,
    LAPI_CB_EMM_INFO_READ = 35,
    LAPI_CB_PLMN_SEARCH_MODE_READ = 36
};

#define LAPI_MOBILE_ID_IMSI 0   /* identity type of LAPI_MobileIDReadRequest */
#define LAPI_MOBILE_ID_SECOND 1 /* the equipment's own identity */
#define LAPI_MOBILE_ID_MAX_DIGITS 16
#define LAPI_MSISDN_MAX_ENTRIES 3
#define LAPI_MSISDN_ENTRY_SIZE 256
#define LAPI_NID_MAX_ENTRIES 4
#define LAPI_NID_MAX_TEXT 100
#define LAPI_APN_NAME_MAX 100
#define LAPI_INDICATION_MASK_FLAGS 21
#define LAPI_EMM_NAME_MAX 255

#pragma pack(push, 1)
typedef struct HKADC_READ_INFO {
    uint16_t result;
    uint8_t channel;
    uint16_t value;
} HKADC_READ_INFO;

/* The digits are the values the modem sends (0 to 9 each, not characters). */
typedef struct MOBILE_ID_READ_INFO {
    uint16_t result;
    uint8_t id_type; /* LAPI_MOBILE_ID_IMSI or LAPI_MOBILE_ID_SECOND */
    uint8_t value1;
    uint8_t digit_count; /* at most LAPI_MOBILE_ID_MAX_DIGITS */
    uint8_t digits[LAPI_MOBILE_ID_MAX_DIGITS];
} MOBILE_ID_READ_INFO;

typedef struct ICCID_READ_INFO {
    uint16_t result;
    uint8_t value0;
    uint8_t iccid[10]; /* as stored on the card: two digits per byte, low nibble first */
} ICCID_READ_INFO;

typedef struct MSISDN_READ_INFO {
    uint16_t result;
    uint8_t value0;
    uint8_t count; /* entries filled, at most LAPI_MSISDN_MAX_ENTRIES */
    uint8_t entry[LAPI_MSISDN_MAX_ENTRIES][LAPI_MSISDN_ENTRY_SIZE];
} MSISDN_READ_INFO;

typedef struct TEMPERATURE_READ_INFO {
    uint16_t result;
    uint8_t value0;
    uint8_t value1;
} TEMPERATURE_READ_INFO;

typedef struct NID_ENTRY {
    uint8_t length; /* of text, at most LAPI_NID_MAX_TEXT */
    uint8_t value1;
    char text[LAPI_NID_MAX_TEXT];
} NID_ENTRY;

typedef struct NID_READ_INFO {
    uint16_t result;
    uint16_t value0;
    uint8_t value2;
    uint8_t count; /* entries filled, at most LAPI_NID_MAX_ENTRIES */
    NID_ENTRY entry[LAPI_NID_MAX_ENTRIES];
} NID_READ_INFO;

typedef struct TZ_READ_INFO {
    uint16_t result;
    uint16_t value0;
    uint8_t zero; /* the item's third byte is not carried */
    uint8_t value3;
    uint16_t values[8];
} TZ_READ_INFO;

typedef struct APN_NAME_READ_INFO {
    uint16_t result;
    uint16_t value0;
    char apn[LAPI_APN_NAME_MAX]; /* NUL-padded; not terminated when it fills the field */
} APN_NAME_READ_INFO;

typedef struct PLMN_SEARCH_STATUS_READ_INFO {
    uint16_t result;
    uint16_t status;
} PLMN_SEARCH_STATUS_READ_INFO;

/* flag[i] is bit (i mod 8) of value byte (i div 8), least significant bit first. */
typedef struct INDICATION_MASK_READ_INFO {
    uint16_t result;
    uint8_t flag[LAPI_INDICATION_MASK_FLAGS];
} INDICATION_MASK_READ_INFO;

typedef struct SERVING_CELL_FREQ_READ_INFO {
    uint16_t result;
    uint16_t value0;
    uint16_t value2;
} SERVING_CELL_FREQ_READ_INFO;

typedef struct PLMN_SEARCH_INTERVAL_READ_INFO {
    uint16_t result;
    uint16_t value[3];
    uint8_t value6;
    uint8_t value7;
} PLMN_SEARCH_INTERVAL_READ_INFO;

typedef struct SIB1_PMAX_READ_INFO {
    uint16_t result;
    uint16_t value0;
    uint16_t value2;
} SIB1_PMAX_READ_INFO;

/* Network names: only the first *_len bytes of each name are set, the rest is 0. */
typedef struct EMM_INFO_READ_INFO {
    uint16_t result;
    uint16_t value0;
    uint8_t full_name_len;
    uint8_t full_name[LAPI_EMM_NAME_MAX];
    uint8_t short_name_len;
    uint8_t short_name[LAPI_EMM_NAME_MAX];
    uint8_t tail[12];
} EMM_INFO_READ_INFO;

typedef struct PLMN_SEARCH_MODE_READ_INFO {
    uint16_t result;
    uint8_t value0;
    uint16_t value1;
    uint8_t value3;
} PLMN_SEARCH_MODE_READ_INFO;
#pragma pack(pop)

LAPI_EXPORT int LAPI_HKADCReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *channel);
LAPI_EXPORT int LAPI_MobileIDReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *id_type);
LAPI_EXPORT int LAPI_ICCIDReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_MSISDNReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_TemperatureReadRequest(LAPI_HANDLE handle, int dev_idx);
/* value: 2 bytes, sent as they are. */
LAPI_EXPORT int LAPI_NIDReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value);
LAPI_EXPORT int LAPI_TZReadRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value);
LAPI_EXPORT int LAPI_PLMNSearchStatusReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_IndicationMaskReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_ServinigCellFreqReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_PLMNSearchIntervalIndexReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_SIB1PmaxReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_EMMInformationReadRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_PLMNSearchModeReadRequest(LAPI_HANDLE handle, int dev_idx);

/* ---- Protocol configuration messages ------------------------------------------------ */
/* The modem keeps these records in its non-volatile memory. LAPI_GetProtocolInfoRequest reads
 * one (answer: callback 71), LAPI_SetProtocolInfoRequest writes one (answer: callback 72).
 * The two sides number the operator-specific record and the IMEI differently. */
enum { LAPI_CB_GET_PROTOCOL_INFO = 71, LAPI_CB_SET_PROTOCOL_INFO = 72 };

#define LAPI_PS_INFO_ATTACH 0       /* 4 bytes; byte 1 equal to 1: the modem attaches by itself */
#define LAPI_PS_INFO_TYPE1 1        /* 4 bytes */
#define LAPI_PS_INFO_APN_TABLE 2    /* APN_TABLE_INFO */
#define LAPI_PS_INFO_PSB 3          /* PSB_INFO */
#define LAPI_PS_INFO_SEARCH 4       /* SEARCH_INFO */
#define LAPI_PS_INFO_SET_OPERATOR 5 /* set: OPERATOR_SPECIFIC_INFO */
#define LAPI_PS_INFO_SET_IMEI 6     /* set: IMEI_INFO */
#define LAPI_PS_INFO_GET_TYPE5 5    /* get: the modem's bytes as received */
#define LAPI_PS_INFO_GET_OPERATOR 6 /* get: OPERATOR_SPECIFIC_INFO */
#define LAPI_PS_INFO_GET_IMEI 7     /* get: IMEI_INFO */

#define LAPI_APN_ENTRIES 8
#define LAPI_APN_INDEX_ALL 255 /* the whole table */
#define LAPI_APN_NI_MAX 64
#define LAPI_APN_TEXT1_MAX 10
#define LAPI_APN_TEXT_MAX 64
#define LAPI_PSB_BLOCKS 4
#define LAPI_PSB_VALUES 50
#define LAPI_PS_INFO_DATA_MAX 2044

#pragma pack(push, 1)
/* Get request: the type, then (type 2 only) the entry index 0..7 or LAPI_APN_INDEX_ALL. */
typedef struct PROTOCOL_INFO_GET_REQ {
    uint16_t type;
    uint8_t index;
} PROTOCOL_INFO_GET_REQ;

/* One APN table entry as the modem keeps it. Texts are not NUL-terminated; their length
 * bytes count their characters. */
typedef struct APN_ENTRY {
    uint8_t enabled;
    uint8_t flag1; /* second flag byte, kept with the entry */
    uint8_t text1_len;
    uint8_t text1[LAPI_APN_TEXT1_MAX];
    uint8_t ni_len;
    uint8_t ni[LAPI_APN_NI_MAX]; /* the APN (network identifier) */
    uint8_t pdnType;
    uint8_t flag_a;
    uint8_t flag_b;
    uint8_t flag_c;
    uint16_t value16;
    uint8_t text2_len;
    uint8_t text2[LAPI_APN_TEXT_MAX];
    uint8_t text3_len;
    uint8_t text3[LAPI_APN_TEXT_MAX];
} APN_ENTRY;

/* Index 0..7: only apn[0] is carried, the entry of that index (215 bytes in all). Index
 * LAPI_APN_INDEX_ALL: all eight entries (1713 bytes). Any other index is refused on set. */
typedef struct APN_TABLE_INFO {
    uint8_t index;
    APN_ENTRY apn[LAPI_APN_ENTRIES];
} APN_TABLE_INFO;

/* Only the first `count` values of a block are carried (at most LAPI_PSB_VALUES); the others
 * read 0 after a conversion. */
typedef struct PSB_BLOCK {
    uint8_t value0;
    uint8_t count;
    uint16_t values[LAPI_PSB_VALUES];
} PSB_BLOCK;

typedef struct PSB_INFO {
    uint8_t zero; /* never carried: 0 */
    uint8_t value1;
    uint8_t value2;
    PSB_BLOCK block[LAPI_PSB_BLOCKS];
} PSB_INFO;

typedef struct SEARCH_INFO {
    uint8_t zero; /* never carried: 0 */
    uint16_t values[10];
    uint8_t bytes[10];
} SEARCH_INFO;

/* Kind 1 carries data; kinds 2 and 3 are the kind byte alone (so is any other kind, logged). */
typedef struct OPERATOR_SPECIFIC_INFO {
    uint8_t kind;
    uint8_t data[9];
} OPERATOR_SPECIFIC_INFO;

/* Digits as numbers 0..9, not characters. Set: check_digit is ignored (the SDK computes it)
 * and a digit above 9 is refused. Get: the check digit the modem sent. */
typedef struct IMEI_INFO {
    uint8_t check_digit;
    uint8_t digits[14];
} IMEI_INFO;

/* Set request: the type immediately followed by the type's record (APN_TABLE_INFO, PSB_INFO,
 * ...; 4 bytes for types 0 and 1). Only the record's own bytes are read: a shorter buffer than
 * this structure may be passed (an APN table of one entry needs 2 + 215 bytes). */
typedef struct PROTOCOL_INFO_SET_REQ {
    uint16_t type;
    uint8_t data[sizeof(APN_TABLE_INFO)];
} PROTOCOL_INFO_SET_REQ;

/* Record of callback 71. With result 0, data holds the type's decoded record; otherwise data
 * is all zero. */
typedef struct PROTOCOL_INFO_GET_RSP {
    uint16_t result; /* 0 = success, 1 = failure */
    uint16_t type;
    uint8_t data[LAPI_PS_INFO_DATA_MAX];
} PROTOCOL_INFO_GET_RSP;

/* Record of callback 72. */
typedef struct PROTOCOL_INFO_SET_RSP {
    uint16_t result; /* 0 = written */
    uint16_t type;
    uint8_t value; /* the answer's first data byte, 0 when it carries none */
} PROTOCOL_INFO_SET_RSP;
#pragma pack(pop)

LAPI_EXPORT int LAPI_GetProtocolInfoRequest(LAPI_HANDLE handle, int dev_idx,
                                            const PROTOCOL_INFO_GET_REQ *req);
LAPI_EXPORT int LAPI_SetProtocolInfoRequest(LAPI_HANDLE handle, int dev_idx,
                                            const PROTOCOL_INFO_SET_REQ *req);

/* ---- Vendor-specific messages -------------------------------------------------------- */
/* LAPI_VendorSpecificHCI sends the caller's record {length (uint32), that many bytes} to the
 * modem unchanged (at most 65535 bytes). The modem's information and indications reach
 * callbacks 94 and 95 as the same kind of record: {payload length (uint32), payload},
 * zero-filled to at least LAPI_RAW_RESPONSE_MIN bytes. */
enum { LAPI_CB_VENDOR_SPECIFIC_INFO = 94, LAPI_CB_VENDOR_SPECIFIC_IND = 95 };

LAPI_EXPORT int LAPI_VendorSpecificHCI(LAPI_HANDLE handle, int dev_idx, const void *req);

/* ---- Control and reporting messages ------------------------------------------------- */
enum {
    LAPI_CB_PLMN_SEARCH_INDEX = 73,
    LAPI_CB_AUTOMATIC_CELL_SEARCH = 74,
    LAPI_CB_INDICATION_MASK_CTRL = 75,
    LAPI_CB_RF_STATUS_REPORT = 76,
    LAPI_CB_DEBUG_LOG_CTRL = 77,
    LAPI_CB_SAVE_EPSNSC_NV = 78,
    LAPI_CB_RF_EVENT_CTRL = 79,
    LAPI_CB_DEBUG_PRINT = 80,
    LAPI_CB_RF_MEASURE_REPORT = 87,
    LAPI_CB_RF_MEASURE_REPORT_IND = 88,
    LAPI_CB_HOST_IP_CONNECT = 89,
    LAPI_CB_CBS_ETWS = 96
};

/* PS control types (request 0x3155, answer 0xB156, indication 0xB164). */
#define LAPI_PS_CTRL_INDICATION_MASK 0
#define LAPI_PS_CTRL_RF_STATUS_REPORT 1
#define LAPI_PS_CTRL_DEBUG_LOG 2
#define LAPI_PS_CTRL_SAVE_EPSNSC_NV 3
#define LAPI_PS_CTRL_RF_EVENT 4
#define LAPI_PS_CTRL_RF_MEASURE_REPORT 5
#define LAPI_PS_CTRL_HOST_IP_CONNECT 6

#pragma pack(push, 1)
/* Input of LAPI_IndicationMaskControlRequest: flag[i] non-zero sets bit (i mod 8) of value
 * byte (i div 8), least significant bit first. */
typedef struct INDICATION_MASK_CTRL_INFO {
    uint8_t flag[LAPI_INDICATION_MASK_FLAGS];
} INDICATION_MASK_CTRL_INFO;

typedef struct RF_STATUS_REPORT_CTRL_INFO {
    uint16_t value[5];
} RF_STATUS_REPORT_CTRL_INFO;

typedef struct RF_EVENT_CTRL_INFO {
    uint16_t value[6];
} RF_EVENT_CTRL_INFO;

/* Answers of the PS control request (callbacks 75 to 79, 87, 89). Each starts with the
 * answer's result; ctrl_status is the 16-bit value at payload offset 6. */
typedef struct INDICATION_MASK_CTRL_RSP {
    uint16_t result;
    uint16_t ctrl_status;
    uint8_t flag[LAPI_INDICATION_MASK_FLAGS]; /* 0 or 1, from the value's first three bytes */
} INDICATION_MASK_CTRL_RSP;

typedef struct RF_STATUS_REPORT_RSP {
    uint16_t result; /* non-zero: the report failed */
    uint16_t status; /* ctrl_status */
    uint16_t mode;
    int16_t previous_rsrp;
    int16_t current_rsrp;
    int16_t threshold;
} RF_STATUS_REPORT_RSP;

typedef struct DEBUG_LOG_CTRL_RSP {
    uint16_t result;
    uint16_t ctrl_status;
    uint8_t value;
} DEBUG_LOG_CTRL_RSP;

/* Callbacks 78 (save EPS NSC NV), 87 (RF measure report) and 89 (host IP connect). */
typedef struct PS_CTRL_STATUS_RSP {
    uint16_t result;
    uint16_t ctrl_status;
} PS_CTRL_STATUS_RSP;

typedef struct RF_EVENT_CTRL_RSP {
    uint16_t result;
    uint16_t ctrl_status;
    uint16_t value[7];
} RF_EVENT_CTRL_RSP;

/* Callback 88: payload bytes 6 and 7, then the four 16-bit values from offset 8. */
typedef struct RF_MEASURE_REPORT_IND {
    uint16_t result;
    uint8_t value6;
    uint8_t value7;
    uint16_t value[4];
} RF_MEASURE_REPORT_IND;

/* Callback 80: the modem's text, valid during the call only. */
typedef struct DEBUG_PRINT_INFO {
    const uint8_t *payload; /* pointer-sized */
    uint32_t length;
} DEBUG_PRINT_INFO;
#pragma pack(pop)

/* Callbacks 73 (PLMN search index), 74 (automatic cell search) and 96 (CBS/ETWS) receive the
 * payload as received, in a copy zero-filled to at least LAPI_RAW_RESPONSE_MIN bytes. */
LAPI_EXPORT int LAPI_IndicationMaskControlRequest(LAPI_HANDLE handle, int dev_idx,
                                                  const INDICATION_MASK_CTRL_INFO *flags);
LAPI_EXPORT int LAPI_RFStatusReportControlRequest(LAPI_HANDLE handle, int dev_idx,
                                                  const RF_STATUS_REPORT_CTRL_INFO *values);
LAPI_EXPORT int LAPI_DebugLogControlRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value);
LAPI_EXPORT int LAPI_SaveEPSNSCNV(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_RFEventControlRequest(LAPI_HANDLE handle, int dev_idx,
                                           const RF_EVENT_CTRL_INFO *values);
LAPI_EXPORT int LAPI_RFMeasureReportRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value);
LAPI_EXPORT int LAPI_HostIPConnectRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *value);
LAPI_EXPORT int LAPI_PLMNSearchIndexChangeRequest(LAPI_HANDLE handle, int dev_idx,
                                                  const uint16_t *index);
LAPI_EXPORT int LAPI_AutomaticCellSearchStartRequest(LAPI_HANDLE handle, int dev_idx);

/* ---- UICC, SIM lock, SMS, IMS and AT-command messages ------------------------------- */
enum {
    LAPI_CB_AT_COMMAND = 50,
    LAPI_CB_AT_COMMAND_EXT = 51,
    LAPI_CB_IMS_CONTROL = 58,
    LAPI_CB_SMS = 59,
    LAPI_CB_SIM_LOCK = 60,
    LAPI_CB_UICC = 61,
    LAPI_CB_UICC_IND = 62,
    LAPI_CB_SMS_SUBMIT = 97,
    LAPI_CB_SMS_DELIVER = 98
};

/* Callbacks 58 (IMS control) and 59 (SMS) take the payload and its length. */
typedef int (*LAPI_PAYLOAD_CALLBACK)(int dev_idx, const uint8_t *payload, int length, void *user);

/* UICC request types the application uses; the others are carried for the firmware. */
#define LAPI_UICC_CARD_STATUS 0
#define LAPI_UICC_PIN_OPERATION 6
#define LAPI_UICC_PIN_STATUS 7
#define LAPI_UICC_REQ_DATA_MAX 1020 /* data bytes a request record holds */
#define LAPI_UICC_RSP_DATA_MAX 2042 /* data bytes a response record holds */

/* PIN operation commands (umm_pin_cmd) and PIN states of the PIN status answer. */
#define LAPI_PIN_VERIFY 0
#define LAPI_PIN_CHANGE 1
#define LAPI_PIN_DISABLE 2
#define LAPI_PIN_ENABLE 3
#define LAPI_PIN_UNBLOCK 4
#define LAPI_PIN_CODE_MAX 8

#define LAPI_PIN_STATE_NOT_INITIALIZED 0
#define LAPI_PIN_STATE_ENABLED_NOT_VERIFIED 1
#define LAPI_PIN_STATE_ENABLED_VERIFIED 2
#define LAPI_PIN_STATE_DISABLED 3
#define LAPI_PIN_STATE_BLOCKED 4
#define LAPI_PIN_STATE_PERM_BLOCKED 5

#pragma pack(push, 1)
/* The caller's UICC request: `length` bytes of data are read, at most LAPI_UICC_REQ_DATA_MAX.
 * Shorter records (a card or PIN status request is 5 bytes) may be passed: no byte past the
 * data length is read. */
typedef struct UICC_REQ_INFO {
    uint16_t type;
    uint16_t length;
    uint8_t data[LAPI_UICC_REQ_DATA_MAX];
} UICC_REQ_INFO;

/* Data of a PIN operation (type 6, length 20). Codes are ASCII digits, zero-filled. */
typedef struct UICC_PIN_OP_INFO {
    uint8_t umm_pin_type; /* 0 = PIN1 */
    uint8_t umm_pin_cmd;  /* LAPI_PIN_VERIFY .. LAPI_PIN_UNBLOCK */
    uint8_t code1_len;
    uint8_t code1[LAPI_PIN_CODE_MAX]; /* PIN, old PIN (change) or PUK (unblock) */
    uint8_t code2_len;                /* 0 when there is no second code */
    uint8_t code2[LAPI_PIN_CODE_MAX]; /* new PIN (change, unblock) */
} UICC_PIN_OP_INFO;

/* Record of callback 61. On the wire type comes before length; here length is first. */
typedef struct UICC_RSP_INFO {
    uint16_t result; /* 0 = the data below is the answer */
    uint16_t length; /* data bytes (as received when result is not 0) */
    uint16_t type;
    uint8_t data[LAPI_UICC_RSP_DATA_MAX];
} UICC_RSP_INFO;

/* Answer data of a PIN operation (type 6). */
typedef struct UICC_PIN_OP_RSP {
    uint8_t uicc_ret; /* 0 = done; otherwise the code was wrong or refused */
    uint8_t umm_pin_type;
    uint8_t umm_pin_cmd;
    uint8_t pin_retry_cnt;
    uint8_t puk_retry_cnt;
} UICC_PIN_OP_RSP;

typedef struct UICC_PIN_GROUP {
    uint8_t pin_state; /* LAPI_PIN_STATE_* */
    uint8_t pin_retry_cnt;
    uint8_t puk_retry_cnt;
} UICC_PIN_GROUP;

/* Answer data of a PIN status request (type 7): selector 0 = no PIN, 1 or 3 = group[0],
 * 2 = group[1]. */
typedef struct UICC_PIN_STATUS_RSP {
    uint8_t error; /* 0 = the status below is valid */
    uint8_t selector;
    UICC_PIN_GROUP group[2];
} UICC_PIN_STATUS_RSP;

#define LAPI_SIM_LOCK_DATA_MAX 2044
typedef struct SIM_LOCK_REQ_INFO {
    uint16_t type; /* 0 to 4 */
    uint16_t length;
    uint8_t data[LAPI_SIM_LOCK_DATA_MAX];
} SIM_LOCK_REQ_INFO;

/* Record of callback 60: the answer's payload as received, cut to the record. */
typedef struct SIM_LOCK_RSP_INFO {
    uint16_t value0;
    uint16_t value2;
    uint16_t length;
    uint8_t data[2042];
} SIM_LOCK_RSP_INFO;

#define LAPI_SMS_SUBMIT_DATA_MAX 2044
typedef struct SMS_SUBMIT_REQ_INFO {
    uint16_t value;
    uint16_t length;
    uint8_t data[LAPI_SMS_SUBMIT_DATA_MAX];
} SMS_SUBMIT_REQ_INFO;

/* AT commands: `length` characters of `text`, sent with a line feed added. */
typedef struct AT_CMD_INFO {
    const char *text; /* pointer-sized */
    uint32_t length;
} AT_CMD_INFO;

typedef struct AT_CMD_EXT_INFO {
    uint8_t channel;
    const char *text; /* pointer-sized */
    uint32_t length;
} AT_CMD_EXT_INFO;

/* Records of callbacks 50 and 51: the modem's text, valid during the call only. */
typedef struct AT_CMD_RSP_INFO {
    const uint8_t *payload; /* pointer-sized */
    uint32_t length;
} AT_CMD_RSP_INFO;

typedef struct AT_CMD_EXT_RSP_INFO {
    uint8_t channel;        /* the payload's first byte */
    const uint8_t *payload; /* the rest, pointer-sized */
    uint32_t length;        /* of the rest */
} AT_CMD_EXT_RSP_INFO;
#pragma pack(pop)

LAPI_EXPORT int LAPI_UICCRequest(LAPI_HANDLE handle, int dev_idx, const UICC_REQ_INFO *req);
LAPI_EXPORT int LAPI_SIMLockRequest(LAPI_HANDLE handle, int dev_idx, const SIM_LOCK_REQ_INFO *req);
LAPI_EXPORT int LAPI_SMSRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *data, int length);
LAPI_EXPORT int LAPI_SMSSubmitRequest(LAPI_HANDLE handle, int dev_idx,
                                      const SMS_SUBMIT_REQ_INFO *req);
LAPI_EXPORT int LAPI_IMSControlRequest(LAPI_HANDLE handle, int dev_idx, const uint8_t *data,
                                       int length);
LAPI_EXPORT int LAPI_ATCommandToDevice(LAPI_HANDLE handle, int dev_idx, const AT_CMD_INFO *cmd);
LAPI_EXPORT int LAPI_ATCommandToDeviceEXT(LAPI_HANDLE handle, int dev_idx,
                                          const AT_CMD_EXT_INFO *cmd);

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

/* ---- Bearer resource requests and answers (0x313C, 0xB13D) -------------------------- */
enum { LAPI_CB_BEARER_RESOURCE = 20, LAPI_CB_BEARER_RELEASE = 21 };

/* Callback 21 also gets the number of release entries the record holds (at most 16). */
typedef int (*LAPI_BEARER_RELEASE_CALLBACK)(int dev_idx, void *record, int count, void *user);

#pragma pack(push, 1)
/* Allocation: value0 is sent first, then the operation byte 0 and the TLV groups of the QoS
 * and of the first filter_count filters (at most BEARER_MAX_FILTERS). */
typedef struct BEARER_ALLOC_REQ_INFO {
    uint16_t value0;
    BEARER_QOS_INFO qos;
    uint32_t filter_count;
    BEARER_PKT_FILTER filters[BEARER_MAX_FILTERS];
} BEARER_ALLOC_REQ_INFO;

/* Modification: value0, the operation byte 1, value2, value6, then the TLV groups. */
typedef struct BEARER_MODIFY_REQ_INFO {
    uint16_t value0;
    uint32_t value2;
    uint16_t value6;
    BEARER_QOS_INFO qos;
    uint32_t filter_count;
    BEARER_PKT_FILTER filters[BEARER_MAX_FILTERS];
} BEARER_MODIFY_REQ_INFO;

/* Release: value0, the operation byte 2, value2, the five values (25 payload bytes). */
typedef struct BEARER_RELEASE_REQ_INFO {
    uint16_t value0;
    uint16_t value2;
    uint32_t values[5];
} BEARER_RELEASE_REQ_INFO;

/* The 13 leading bytes of every answer, as received. */
typedef struct BEARER_RSP_HEADER {
    uint16_t value0;
    uint16_t value2;
    uint32_t value4;
    uint16_t value8;
    uint16_t value10;
    uint8_t operation; /* 0 allocation, 1 modification, 2 release */
} BEARER_RSP_HEADER;

/* Record of callback 20 (allocation and modification answers), zero-filled: the filters the
 * answer's groups carried, up to BEARER_MAX_FILTERS; filter_count is as received, cut to
 * BEARER_MAX_FILTERS. */
typedef struct BEARER_RSP_INFO {
    BEARER_RSP_HEADER header;
    uint32_t value13;
    uint32_t filter_count;
    BEARER_QOS_INFO qos;
    BEARER_PKT_FILTER filters[BEARER_MAX_FILTERS];
} BEARER_RSP_INFO;

typedef struct BEARER_RELEASE_ENTRY {
    uint16_t value2; /* bytes 2-3 of the 6-byte entry */
    uint16_t value4; /* bytes 4-5 */
} BEARER_RELEASE_ENTRY;

/* Record of callback 21, zero-filled; an entry the answer holds only in part keeps the bytes
 * it holds. */
typedef struct BEARER_RELEASE_RSP_INFO {
    BEARER_RSP_HEADER header;
    BEARER_RELEASE_ENTRY entries[BEARER_MAX_FILTERS];
} BEARER_RELEASE_RSP_INFO;
#pragma pack(pop)

LAPI_EXPORT int LAPI_BearerResourceAllocation(LAPI_HANDLE handle, int dev_idx,
                                              const BEARER_ALLOC_REQ_INFO *req);
LAPI_EXPORT int LAPI_BearerResourceModification(LAPI_HANDLE handle, int dev_idx,
                                                const BEARER_MODIFY_REQ_INFO *req);
LAPI_EXPORT int LAPI_BearerResourceRelease(LAPI_HANDLE handle, int dev_idx,
                                           const BEARER_RELEASE_REQ_INFO *req);

/* ---- Maintenance: GPIO, crash log, firmware download and upload, loopback ----------- */
enum {
    LAPI_CB_CRASH_LOG = 52,
    LAPI_CB_ERASE_CRASH_LOG = 53,
    LAPI_CB_DOWNLOAD = 54,
    LAPI_CB_UPLOAD = 55
};

#define LAPI_GPIO_PIN_MAX 63
#define LAPI_DOWNLOAD_HEAD 10 /* image type, offset and checksum, counted in the length */
#define LAPI_DOWNLOAD_DATA_MAX 16384
#define LAPI_DOWNLOAD_OFFSET_END (-2)   /* the closing chunk of an image */
#define LAPI_DOWNLOAD_OFFSET_ABORT (-3) /* the image is given up */
#define LAPI_UPLOAD_DATA_MAX 8182
#define LAPI_LOOPBACK_BOTH 3
#define LAPI_LOOPBACK_HOST_TO_MODEM 4 /* any other direction: modem to host */
#define LAPI_LOOPBACK_SIZE_MAX 32760  /* data bytes of one loopback packet */

#pragma pack(push, 1)
typedef struct GPIO_PIN_INFO {
    uint8_t pin; /* 0 to 63; pins from 32 on are rewritten to pin - 32 */
} GPIO_PIN_INFO;

typedef struct GPIO_STATE_INFO {
    uint8_t is_input; /* the pin's direction bit: 1 = input */
    uint8_t level;
} GPIO_STATE_INFO;

typedef struct GPIO_SET_INFO {
    uint8_t pin;   /* 0 to 63; pins from 32 on are rewritten to pin - 32 */
    uint8_t level; /* 1 = high, anything else = low */
} GPIO_SET_INFO;

/* Record of callback 52: the answer's first byte and the rest, valid during the call only. */
typedef struct CRASH_LOG_INFO {
    uint8_t first;
    const uint8_t *rest; /* pointer-sized */
    uint32_t length;     /* of the rest */
} CRASH_LOG_INFO;

/* One chunk of LAPI_DownloadBinary. length = LAPI_DOWNLOAD_HEAD + data bytes. The SDK fills
 * the checksum; for offset LAPI_DOWNLOAD_OFFSET_END it reads the file named in file_name and
 * sends its CRC-32 (0 when the file cannot be read). */
typedef struct DOWNLOAD_REQ_INFO {
    char file_name[256];
    uint32_t length;
    uint16_t image_type;
    int32_t offset;
    uint32_t checksum;
    uint8_t data[LAPI_DOWNLOAD_DATA_MAX];
} DOWNLOAD_REQ_INFO;

/* The leading fields of callback 54's record (the answer's payload, zero-filled to at least
 * LAPI_RAW_RESPONSE_MIN bytes). result 0 = the modem took the chunk. */
typedef struct DOWNLOAD_RSP_INFO {
    uint16_t image_type;
    int32_t offset;
    uint32_t result;
} DOWNLOAD_RSP_INFO;

typedef struct UPLOAD_REQ_INFO {
    uint16_t image_type;
    uint32_t offset;
} UPLOAD_REQ_INFO;

/* Record of callback 55: length data bytes, at most LAPI_UPLOAD_DATA_MAX (longer answers are
 * cut). */
typedef struct UPLOAD_RSP_INFO {
    uint16_t image_type;
    uint32_t offset;
    uint32_t length;
    uint8_t data[LAPI_UPLOAD_DATA_MAX];
} UPLOAD_RSP_INFO;

typedef struct LOOPBACK_INFO {
    uint8_t enable;    /* 1 = start a run, 0 = stop */
    uint8_t direction; /* LAPI_LOOPBACK_BOTH, LAPI_LOOPBACK_HOST_TO_MODEM, other: to host */
    uint32_t count;    /* packets */
    uint32_t size;     /* data bytes per packet, at most LAPI_LOOPBACK_SIZE_MAX */
    uint8_t unused[2];
} LOOPBACK_INFO;

/* The running loopback test, for callers that wait for its end. */
typedef struct LAPI_LOOPBACK_STATUS {
    uint8_t active; /* 1 while a run waits for packets */
    uint8_t direction;
    uint32_t sent;        /* data packets sent this run */
    uint32_t received;    /* data packets received this run */
    uint32_t seq_errors;  /* received with another sequence number than expected */
    uint32_t data_errors; /* data bytes that differed from what was sent */
} LAPI_LOOPBACK_STATUS;
#pragma pack(pop)

/* GPIO: synchronous memory reads (and for LAPI_SetGPIO a memory write); never from inside a
 * callback. LAPI_SetGPIO refuses (1) a pin whose direction is input. */
LAPI_EXPORT int LAPI_GetGPIO(LAPI_HANDLE handle, int dev_idx, GPIO_PIN_INFO *pin,
                             GPIO_STATE_INFO *out);
LAPI_EXPORT int LAPI_SetGPIO(LAPI_HANDLE handle, int dev_idx, GPIO_SET_INFO *set);
LAPI_EXPORT int LAPI_GetCrashLogRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_EraseCrashLogRequest(LAPI_HANDLE handle, int dev_idx);
LAPI_EXPORT int LAPI_DownloadBinary(LAPI_HANDLE handle, int dev_idx, DOWNLOAD_REQ_INFO *record);
LAPI_EXPORT int LAPI_UploadBinary(LAPI_HANDLE handle, int dev_idx, const UPLOAD_REQ_INFO *req);
/* Starts (or with enable 0 stops) the loopback test. Its lines go to standard output. With
 * LAPI_LOOPBACK_HOST_TO_MODEM the whole burst is sent before the call returns. */
LAPI_EXPORT int LAPI_LOOPBACK(LAPI_HANDLE handle, int dev_idx, const LOOPBACK_INFO *params);
LAPI_EXPORT int LAPI_GetLoopbackStatus(LAPI_HANDLE handle, LAPI_LOOPBACK_STATUS *status);

/* ---- Network indications ------------------------------------------------------------ */
/* Items of the status-information indication, each delivered to its own callback. Callbacks
 * 38, 49, 82, 83, 85 and 86 carry no record; 47 and 48 get a one-byte record (1 activated,
 * 0 deactivated); 92 gets the ICMPv6 formation record; every other one a copy of the item's
 * value, zero-filled up to at least LAPI_STATUS_ITEM_MIN bytes (the records below name the
 * fields that are known). */
enum {
    LAPI_CB_NAS_EMM_STATUS = 37,
    LAPI_CB_SERVICE_LOSS = 38,
    LAPI_CB_EMM_ERROR_STATUS = 39,
    LAPI_CB_ESM_ERROR_STATUS = 40,
    LAPI_CB_RRC_DISCONNECTED = 41,
    LAPI_CB_RRC_CONNECT = 42,
    LAPI_CB_CELL_CHANGE = 43,
    LAPI_CB_ATTACH_FAIL_STATUS = 44,
    LAPI_CB_TAU_STATUS = 45,
    LAPI_CB_REFRESH = 46,
    LAPI_CB_UICC_ACTIVATE = 47,
    LAPI_CB_UICC_DEACTIVATE = 48,
    LAPI_CB_UICC_NO_AID_DEACTIVATED = 49,
    LAPI_CB_ROHC_STATUS = 81,
    LAPI_CB_PS_DEACTIVATE = 82,
    LAPI_CB_SERVICE_REQ_START = 83,
    LAPI_CB_USIM_AUTH_RSP_ERROR = 84,
    LAPI_CB_RRC_SETUP = 85,
    LAPI_CB_RRC_REJECT = 86,
    LAPI_CB_TC_LOOPBACK_MODE = 90,
    LAPI_CB_EMM_INFORMATION = 91,
    LAPI_CB_ICMPV6_FORMATION = 92
};

#define LAPI_STATUS_ITEM_MIN 64
#define LAPI_EMM_STATUS_DEREGISTERED 0 /* callback 37: every PDN is gone */
#define LAPI_TAU_REASON_ALL_DOWN 10    /* callback 45: every PDN is gone */

#pragma pack(push, 1)
typedef struct EMM_STATUS_INFO {
    uint8_t status; /* LAPI_EMM_STATUS_DEREGISTERED or a registered state */
} EMM_STATUS_INFO;

typedef struct ATTACH_FAIL_STATUS_INFO {
    uint16_t reason; /* EMM cause */
    uint8_t attempt_count;
} ATTACH_FAIL_STATUS_INFO;

typedef struct TAU_STATUS_INFO {
    uint8_t result;
    uint16_t reason;
    uint8_t attempt_count;
} TAU_STATUS_INFO;

typedef struct UICC_ACTIVATE_INFO {
    uint8_t status; /* 1 activated (callback 47), 0 deactivated (callback 48) */
} UICC_ACTIVATE_INFO;

/* ICMPv6 formation (callback 92): the first 199 bytes of the item, zero-filled. */
#define LAPI_ICMPV6_FORMED 0
#define LAPI_ICMPV6_RECORDED 1
#define LAPI_ICMPV6_FORMED_AGAIN 2
#define LAPI_ICMPV6_WITHDRAWN 3
typedef struct ICMPV6_FORMATION_INFO {
    uint16_t default_eps_id;
    uint16_t state; /* LAPI_ICMPV6_* */
    uint8_t kind;   /* becomes the PDN's nic_kind */
    uint8_t field5[65];
    uint8_t field70[65];
    uint8_t v6address[16];
    uint8_t v6gateway[16];
    uint8_t value167;
    uint16_t value168;
    uint8_t value170[12];
    uint8_t value182;
    uint8_t value183[16];
} ICMPV6_FORMATION_INFO;
#pragma pack(pop)

/* ---- DM log ------------------------------------------------------------------------- */
enum { LAPI_CB_DM_LOG = 69, LAPI_CB_DM_LOG_EXT = 70 };

#define LAPI_DM_LOG_PLAIN_INDEXES 22 /* record indexes 0..21: plain DM log identifiers */
#define LAPI_DM_LOG_INDEXES 89       /* 22..88: extended category and item pairs */
#define LAPI_DM_LOG_SIGNAL 8         /* the signal report */
#define LAPI_DM_LOG_PDN_INFO 17      /* the PDN information record */
#define LAPI_DM_LOG_RECORD_MIN 64    /* plain records are zero-filled up to this size */
#define LAPI_DM_LOG_PDN_ENTRIES 4

#pragma pack(push, 1)
/* LAPI_DMLogReadRequest: the record index (0..21) and three bytes for the modem; index 8 with
 * {0, 2, 255} starts the signal reports, with {1, 0, 0} ends them. */
typedef struct DM_LOG_REQ_INFO {
    uint16_t index;
    uint8_t value[3];
} DM_LOG_REQ_INFO;

/* LAPI_DMLogExtReadRequest: four bytes for the modem (the first names the category), then
 * data_len bytes of data (the items asked for). Shorter records may be passed: no byte past
 * the data length is read. */
#define LAPI_DM_LOG_EXT_DATA_MAX 2034
typedef struct DM_LOG_EXT_REQ_INFO {
    uint8_t value[4];
    uint16_t data_len;
    uint8_t data[LAPI_DM_LOG_EXT_DATA_MAX];
} DM_LOG_EXT_REQ_INFO;

/* Callback 69: result 0 and the record index, then the item's data; a record whose result is
 * not 0 holds the result alone. Plain records are at least LAPI_DM_LOG_RECORD_MIN bytes. */
typedef struct DM_LOG_RECORD {
    uint16_t result;
    uint16_t index;
    uint8_t data[LAPI_DM_LOG_RECORD_MIN - 4];
} DM_LOG_RECORD;

/* The signal report (index 8): RS-SNR at offset 12, RSRP at 8, the first value at 6. */
typedef struct DM_LOG_SIGNAL_RECORD {
    uint16_t result;
    uint16_t index;
    uint16_t value4;
    int16_t signal_a;
    int16_t rsrp;
    int16_t value10;
    int16_t rssnr;
} DM_LOG_SIGNAL_RECORD;

/* One PDN of the PDN information record: the modem's 247-byte entry with the netmask and
 * gateway of the PDN manager's slot of the same bearer inserted at 119. */
typedef struct DM_LOG_PDN_ENTRY {
    uint8_t head[101];
    uint16_t eps_bearer_id;
    uint8_t value103[16];
    uint8_t v4netmask[4];
    uint8_t v4gateway[4];
    uint8_t tail[128];
} DM_LOG_PDN_ENTRY;

typedef struct DM_LOG_PDN_INFO_RECORD {
    uint16_t result;
    uint16_t index; /* LAPI_DM_LOG_PDN_INFO */
    uint32_t value4;
    uint8_t count; /* entries filled, at most LAPI_DM_LOG_PDN_ENTRIES */
    DM_LOG_PDN_ENTRY entry[LAPI_DM_LOG_PDN_ENTRIES];
} DM_LOG_PDN_INFO_RECORD;

/* Callback 70, one per entry of an extended block. */
typedef struct DM_LOG_EXT_RECORD {
    uint16_t result;
    uint16_t index; /* 22..88 */
    uint16_t data_len;
    uint8_t data[1]; /* data_len bytes */
} DM_LOG_EXT_RECORD;
#pragma pack(pop)

LAPI_EXPORT int LAPI_DMLogReadRequest(LAPI_HANDLE handle, int dev_idx, const DM_LOG_REQ_INFO *req);
LAPI_EXPORT int LAPI_DMLogExtReadRequest(LAPI_HANDLE handle, int dev_idx,
                                         const DM_LOG_EXT_REQ_INFO *req);
/* The record index of a plain DM log identifier, or -1; and the identifier of a plain index
 * (0..21), or 0. */
LAPI_EXPORT int LAPI_DMLogIndexOfId(uint16_t identifier);
LAPI_EXPORT int LAPI_DMLogIdOfIndex(int index);
/* The record index of an extended category and item, or -1; and the category and item of an
 * extended index (22..88): 0, or 1 outside that range. */
LAPI_EXPORT int LAPI_DMLogExtIndex(uint8_t category, uint8_t item);
LAPI_EXPORT int LAPI_DMLogExtOfIndex(int index, uint8_t *category, uint8_t *item);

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
LAPI_STATIC_ASSERT(sizeof(HKADC_READ_INFO) == 5, "HKADC read");
LAPI_STATIC_ASSERT(sizeof(MOBILE_ID_READ_INFO) == 21, "mobile identity read");
LAPI_STATIC_ASSERT(sizeof(ICCID_READ_INFO) == 13, "ICCID read");
LAPI_STATIC_ASSERT(sizeof(MSISDN_READ_INFO) == 772, "MSISDN read");
LAPI_STATIC_ASSERT(sizeof(TEMPERATURE_READ_INFO) == 4, "temperature read");
LAPI_STATIC_ASSERT(sizeof(NID_ENTRY) == 102, "NID entry");
LAPI_STATIC_ASSERT(sizeof(NID_READ_INFO) == 414, "NID read");
LAPI_STATIC_ASSERT(sizeof(TZ_READ_INFO) == 22, "TZ read");
LAPI_STATIC_ASSERT(sizeof(APN_NAME_READ_INFO) == 104, "APN name read");
LAPI_STATIC_ASSERT(sizeof(PLMN_SEARCH_STATUS_READ_INFO) == 4, "PLMN search status read");
LAPI_STATIC_ASSERT(sizeof(INDICATION_MASK_READ_INFO) == 23, "indication mask read");
LAPI_STATIC_ASSERT(sizeof(SERVING_CELL_FREQ_READ_INFO) == 6, "serving cell frequency read");
LAPI_STATIC_ASSERT(sizeof(PLMN_SEARCH_INTERVAL_READ_INFO) == 10, "PLMN search interval read");
LAPI_STATIC_ASSERT(sizeof(SIB1_PMAX_READ_INFO) == 6, "SIB1 Pmax read");
LAPI_STATIC_ASSERT(sizeof(EMM_INFO_READ_INFO) == 528, "EMM information read");
LAPI_STATIC_ASSERT(sizeof(PLMN_SEARCH_MODE_READ_INFO) == 6, "PLMN search mode read");
LAPI_STATIC_ASSERT(sizeof(PROTOCOL_INFO_GET_REQ) == 3, "protocol info get request");
LAPI_STATIC_ASSERT(sizeof(APN_ENTRY) == 214, "APN table entry");
LAPI_STATIC_ASSERT(sizeof(APN_TABLE_INFO) == 1713, "APN table");
LAPI_STATIC_ASSERT(sizeof(PSB_BLOCK) == 102, "PSB block");
LAPI_STATIC_ASSERT(sizeof(PSB_INFO) == 411, "PSB information");
LAPI_STATIC_ASSERT(sizeof(SEARCH_INFO) == 31, "search information");
LAPI_STATIC_ASSERT(sizeof(OPERATOR_SPECIFIC_INFO) == 10, "operator-specific record");
LAPI_STATIC_ASSERT(sizeof(IMEI_INFO) == 15, "IMEI");
LAPI_STATIC_ASSERT(sizeof(PROTOCOL_INFO_SET_REQ) == 1715, "protocol info set request");
LAPI_STATIC_ASSERT(sizeof(PROTOCOL_INFO_GET_RSP) == 2048, "protocol info get answer");
LAPI_STATIC_ASSERT(sizeof(PROTOCOL_INFO_SET_RSP) == 5, "protocol info set answer");
LAPI_STATIC_ASSERT(sizeof(INDICATION_MASK_CTRL_INFO) == 21, "indication mask control");
LAPI_STATIC_ASSERT(sizeof(RF_STATUS_REPORT_CTRL_INFO) == 10, "RF status report control");
LAPI_STATIC_ASSERT(sizeof(RF_EVENT_CTRL_INFO) == 12, "RF event control");
LAPI_STATIC_ASSERT(sizeof(INDICATION_MASK_CTRL_RSP) == 25, "indication mask control answer");
LAPI_STATIC_ASSERT(sizeof(RF_STATUS_REPORT_RSP) == 12, "RF status report answer");
LAPI_STATIC_ASSERT(sizeof(DEBUG_LOG_CTRL_RSP) == 5, "debug log control answer");
LAPI_STATIC_ASSERT(sizeof(PS_CTRL_STATUS_RSP) == 4, "PS control status answer");
LAPI_STATIC_ASSERT(sizeof(RF_EVENT_CTRL_RSP) == 18, "RF event control answer");
LAPI_STATIC_ASSERT(sizeof(RF_MEASURE_REPORT_IND) == 12, "RF measure report indication");
LAPI_STATIC_ASSERT(sizeof(DEBUG_PRINT_INFO) == sizeof(void *) + 4, "debug print record");
LAPI_STATIC_ASSERT(sizeof(UICC_REQ_INFO) == 1024, "UICC request");
LAPI_STATIC_ASSERT(sizeof(UICC_PIN_OP_INFO) == 20, "PIN operation");
LAPI_STATIC_ASSERT(sizeof(UICC_RSP_INFO) == 2048, "UICC response");
LAPI_STATIC_ASSERT(sizeof(UICC_PIN_OP_RSP) == 5, "PIN operation answer");
LAPI_STATIC_ASSERT(sizeof(UICC_PIN_STATUS_RSP) == 8, "PIN status answer");
LAPI_STATIC_ASSERT(sizeof(SIM_LOCK_REQ_INFO) == 2048, "SIM lock request");
LAPI_STATIC_ASSERT(sizeof(SIM_LOCK_RSP_INFO) == 2048, "SIM lock response");
LAPI_STATIC_ASSERT(sizeof(SMS_SUBMIT_REQ_INFO) == 2048, "SMS submit request");
LAPI_STATIC_ASSERT(sizeof(AT_CMD_INFO) == sizeof(void *) + 4, "AT command");
LAPI_STATIC_ASSERT(sizeof(AT_CMD_EXT_INFO) == 1 + sizeof(void *) + 4, "AT command, extended form");
LAPI_STATIC_ASSERT(sizeof(AT_CMD_RSP_INFO) == sizeof(void *) + 4, "AT command answer");
LAPI_STATIC_ASSERT(sizeof(AT_CMD_EXT_RSP_INFO) == 1 + sizeof(void *) + 4,
                   "AT command answer, extended form");
LAPI_STATIC_ASSERT(sizeof(BEARER_ALLOC_REQ_INFO) == 2 + 20 + 4 + 16 * 98, "bearer allocation");
LAPI_STATIC_ASSERT(sizeof(BEARER_MODIFY_REQ_INFO) == 8 + 20 + 4 + 16 * 98, "bearer modification");
LAPI_STATIC_ASSERT(sizeof(BEARER_RELEASE_REQ_INFO) == 24, "bearer release");
LAPI_STATIC_ASSERT(sizeof(BEARER_RSP_HEADER) == 13, "bearer answer header");
LAPI_STATIC_ASSERT(sizeof(BEARER_RSP_INFO) == 1609, "bearer answer");
LAPI_STATIC_ASSERT(sizeof(BEARER_RELEASE_RSP_INFO) == 77, "bearer release answer");
LAPI_STATIC_ASSERT(sizeof(GPIO_STATE_INFO) == 2, "GPIO state");
LAPI_STATIC_ASSERT(sizeof(GPIO_SET_INFO) == 2, "GPIO set");
LAPI_STATIC_ASSERT(sizeof(CRASH_LOG_INFO) == 5 + sizeof(void *), "crash log");
LAPI_STATIC_ASSERT(sizeof(DOWNLOAD_REQ_INFO) == 270 + 16384, "download chunk");
LAPI_STATIC_ASSERT(sizeof(DOWNLOAD_RSP_INFO) == 10, "download answer");
LAPI_STATIC_ASSERT(sizeof(UPLOAD_REQ_INFO) == 6, "upload request");
LAPI_STATIC_ASSERT(sizeof(UPLOAD_RSP_INFO) == 8192, "upload answer");
LAPI_STATIC_ASSERT(sizeof(LOOPBACK_INFO) == 12, "loopback parameters");
LAPI_STATIC_ASSERT(sizeof(LAPI_LOOPBACK_STATUS) == 18, "loopback status");
LAPI_STATIC_ASSERT(sizeof(ATTACH_FAIL_STATUS_INFO) == 3, "attach fail status");
LAPI_STATIC_ASSERT(sizeof(TAU_STATUS_INFO) == 4, "TAU status");
LAPI_STATIC_ASSERT(sizeof(ICMPV6_FORMATION_INFO) == 199, "ICMPv6 formation");
LAPI_STATIC_ASSERT(sizeof(DM_LOG_REQ_INFO) == 5, "DM log read request");
LAPI_STATIC_ASSERT(sizeof(DM_LOG_EXT_REQ_INFO) == 2040, "DM log extended read request");
LAPI_STATIC_ASSERT(sizeof(DM_LOG_RECORD) == LAPI_DM_LOG_RECORD_MIN, "DM log record");
LAPI_STATIC_ASSERT(sizeof(DM_LOG_SIGNAL_RECORD) == 14, "DM log signal record");
LAPI_STATIC_ASSERT(sizeof(DM_LOG_PDN_ENTRY) == 255, "DM log PDN entry");
LAPI_STATIC_ASSERT(sizeof(DM_LOG_PDN_INFO_RECORD) == 1029, "DM log PDN information record");

#ifdef __cplusplus
}
#endif

#endif /* MODEMKIT_H */
