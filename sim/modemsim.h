// The modem simulator: plays the modem driver process, the modems' firmware and the
// network behind them, so that the SDK can be run and tested on a machine without a
// modem. One Simulator owns one driver folder; several may run at once with different
// folders. Every method is thread-safe.
#pragma once

#include "protocol_store.h"
#include "usim_card.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace modemsim {

using Bytes = std::vector<std::uint8_t>;
using Ipv4 = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;

// Driver protocol constants (the records between the SDK and a driver process).
inline constexpr std::uint32_t kOpOpenIo = 1;
inline constexpr std::uint32_t kOpData = 2;
inline constexpr std::uint32_t kOpIoctl = 3;
inline constexpr std::uint32_t kOpIoctlDone = 4;
inline constexpr std::uint32_t kIoctlListModems = 0x222058;
inline constexpr std::uint32_t kIoctlStatistics = 0x222050;
inline constexpr std::uint32_t kIoctlDetachWait = 0x22204C;
inline constexpr std::size_t kMaxRecordBody = 32768;
inline constexpr std::size_t kListOutputMax = 30720;
inline constexpr std::size_t kListEntrySize = 24;
inline constexpr std::size_t kListEntriesOffset = 8;

// The seven counters of the statistics control code, in wire order.
struct Counters {
    std::uint32_t tx_packets = 0;
    std::uint32_t rx_packets = 0;
    std::uint32_t tx_bytes = 0;
    std::uint32_t rx_bytes = 0;
    std::uint32_t tx_drops = 0;
    std::uint32_t rx_drops = 0;
    std::uint32_t seventh = 0;
};

// What the network assigns to one PDN, and how it answers the request that opens it.
struct PdnConfig {
    Ipv4 ipv4{192, 168, 7, 9};
    // Length of the subnet the network plays on the host adapter; 0 = by address class
    // (the same rule the SDK uses to derive its netmask and gateway).
    int prefix_len = 0;
    Ipv4 dns1{192, 168, 7, 1};
    Ipv4 dns2{192, 168, 7, 2};
    std::string apn = "internet"; // used when the request names no APN
    std::uint8_t pdn_type = 0;    // 0 IPv4, 1 IPv6, 2 IPv4v6
    std::array<std::uint8_t, 8> ipv6_iid{0, 0, 0, 0, 0, 0, 0, 1};
    std::array<std::uint8_t, 8> ipv6_prefix{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0};
    std::uint16_t bearer_id = 5;        // EPS bearer identity = the SDK's slot key
    std::uint32_t nic_type = 0;         // low four bits: PDN number
    std::uint8_t ready_on_response = 0; // response byte +8
    std::uint8_t rsp_flag = 0;          // response byte +9
    // Attach: register_result1 at +0 and register_result2 at +2 (0/0 = success; a
    // reject puts the EMM cause in result2, e.g. 1/7). PDN connect: result at +0
    // (1 = connected) and the 16-bit values at +2 and +4.
    std::uint16_t result1 = 0;
    std::uint16_t result2 = 0;
    // Send the PDN table indication 0xB143 (and 0xB142 for IPv6) after a success.
    bool send_pdn_table = true;
    // When the ICMPv6 formation item (0xB149 type 20) of an IPv6 PDN is sent.
    enum class Icmpv6 {
        automatic, // with a host link: once the host's address passed its duplicate check
                   // there; without one: right after the PDN table (prefix + ipv6_iid)
        manual,    // only on request (icmpv6_formation(), `net NAME icmpv6`)
        off,       // never
    };
    Icmpv6 icmpv6 = Icmpv6::automatic;
};

// The signal report the modem sends as DM log record 8 (identifier 0x0300) once the host
// asked for the reports: the data carries these signed 16-bit values.
struct SignalConfig {
    std::int16_t rssi = -65;
    std::int16_t rsrp = -95;
    std::int16_t rsrq = -10;
    std::int16_t rssnr = 12;
    std::chrono::milliseconds period{1000};
};

// One item of the status-information indication 0xB149.
struct StatusItem {
    std::uint16_t type = 0;
    Bytes value;
};

// Service behaviour of one modem: the LED on a GPIO pin, uploads and dedicated bearers.
struct MaintenanceConfig {
    std::uint8_t led_pin = 6; // an output pin whose data bit lights the LED
    // Data bytes per upload answer (the host keeps at most 8182 of them).
    std::uint32_t upload_chunk = 8182;
    bool bearer_grant = true;              // false: every bearer request is refused (cause 26)
    std::uint32_t bearer_max_gbr = 10000;  // guaranteed rates above this are refused (cause 37)
    std::uint32_t bearer_max_mbr = 150000; // maximum rates above this are granted at this
};

// One modem. All but the name, MAC and link can be changed while it is plugged
// (configure()).
struct ModemConfig {
    std::string name;       // symbolic-link name, 1 to 19 characters, e.g. "021122_334455"
    std::optional<Mac> mac; // default: the MAC the name carries
    std::string link_name;  // TAP link; default: the first free "lteN"

    std::array<std::uint8_t, 4> fw_revision{1, 2, 3, 4};
    std::array<std::uint8_t, 6> chip_revision{2, 1, 0, 0, 0, 0};
    std::uint8_t boot_image_type = 1;
    std::array<std::uint8_t, 4> protocol_revision{3, 0, 1, 0};
    std::string interface_name = "LTE USB Modem Network Interface";
    std::string device_name = "LTE USB Modem";
    Bytes rf_information{0x01, 0x03, 0x00, 0x14};

    // Base statistics; frames seen on the TAP link are added on top.
    Counters counters;

    PdnConfig attach;                    // the default PDN opened by attach
    PdnConfig pdn = default_extra_pdn(); // a PDN opened by PDN connect

    // PLMN search / list / query answers.
    std::uint32_t plmn_search_result = 0;
    std::array<std::uint8_t, 3> plmn_id{0x00, 0xF1, 0x10}; // "00101"
    bool plmn_list_indication = false;                     // also send 0xB10D after 0xB10C

    // Strict network: behaves as a real one would. No PLMN search, attach or PDN connect
    // while the modem is offline or without service (searches fail with result 1, attaches
    // are refused with EMM cause 17), and the PDN type is granted as asked or refused (attach:
    // EMM cause 19, ESM failure; PDN connect: result 0 with ESM cause 50 or 51 at +2).
    // `attach.pdn_type` / `pdn.pdn_type` are then what the network allows: 0 IPv4 only,
    // 1 IPv6 only, 2 either or both. Off: the configured type is granted whatever is asked.
    bool strict = false;

    SignalConfig signal;

    UsimCard usim; // the card and the identities (usim_card.h)
    MaintenanceConfig maintenance;

    ProtocolStore protocol;    // protocol configuration records (protocol_store.h)
    UserRegistration user_reg; // the answer to the vendor-specific user registration

    static PdnConfig default_extra_pdn() {
        PdnConfig p;
        p.ipv4 = {192, 168, 7, 10};
        p.apn = "ims";
        p.bearer_id = 6;
        p.nic_type = 1;
        p.result1 = 1;
        return p;
    }
};

// How the firmware answers one request code. Default: normal answer at once.
struct Behaviour {
    std::chrono::milliseconds delay{0}; // answer (and what follows it) this much later
    bool silent = false;                // no answer at all
    bool malformed = false;             // header length runs 8 bytes past the end
    bool extra_tlvs = false;            // get information: also the types not asked for
    Bytes append;                       // bytes appended to the answer's payload
    std::optional<Bytes> replace;       // whole answer bytes (packets) sent instead
    bool together = false;              // the answer and the packets after it in one DATA record
};

// One HCI packet the modem received from the host.
struct Request {
    std::uint16_t code = 0;
    Bytes packet; // header and payload, exactly as on the wire
    std::chrono::steady_clock::time_point when;
};

// One control code received on the control device D/kvxlte (the host's modem-list polls).
struct ControlRequest {
    std::uint32_t code = 0;
    std::chrono::steady_clock::time_point when;
};

// The image store: what the firmware keeps of the images downloaded into it, by image type.
enum class ImageStatus {
    receiving,  // chunks are being taken
    complete,   // closed with a whole-image CRC-32 that matched
    unverified, // closed without a whole-image CRC-32 (it was 0)
    failed,     // closed with a whole-image CRC-32 that did not match
    aborted,    // given up by the host (offset -3)
};
struct StoredImage {
    Bytes data; // the bytes taken, in order
    ImageStatus status = ImageStatus::receiving;
    std::uint32_t chunks = 0;      // chunks taken (the closing one not counted)
    std::uint32_t refused = 0;     // chunks refused since the image was begun
    std::uint32_t last_result = 0; // what the last answer carried (DownloadResult)
};
// Results of the download answer 0xB315 {image type u16, offset u32, result u32}.
enum DownloadResult : std::uint32_t {
    kDownloadOk = 0,
    kDownloadBadChecksum = 1,   // the chunk's CRC-32 does not match its data
    kDownloadBadBlockCheck = 2, // image type 3: data byte 3 is not the CRC-8 of bytes 4..
    kDownloadOutOfSequence = 3, // the offset is not where the image stands
    kDownloadImageMismatch = 4, // the closing chunk's whole-image CRC-32 does not match
    kDownloadMalformed = 5,     // shorter than its 10 leading bytes, or an unknown offset
};

// The loopback test as the modem sees it.
struct LoopbackStats {
    bool enabled = false;
    std::uint8_t direction = 0;
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    std::uint64_t received = 0;    // data packets from the host this run
    std::uint64_t sent = 0;        // data packets to the host (echoes or generated) this run
    std::uint64_t seq_errors = 0;  // host packets out of sequence
    std::uint64_t data_errors = 0; // host data bytes that are not the pattern of the direction
    std::uint64_t bytes = 0;       // data bytes received
};

struct Options {
    // Driver folder D; empty = $KVXLTE_DIR, else $XDG_RUNTIME_DIR/kvxlte, else /run/kvxlte.
    std::string driver_dir;
    bool make_taps = true;      // make a TAP link per modem when allowed
    bool log_to_stderr = true;  // one line per record received, and events
    std::string log_file;       // also (or instead) append the log here
    bool control_socket = true; // listen on D/modemsim.ctl
    std::string driver_version = "1.0.12.3";
};

class Simulator {
  public:
    explicit Simulator(Options options = {});
    ~Simulator(); // stops
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Creates D (only its last folder; never missing parents), the driver file and the
    // control socket, starts the poll thread. Returns false (with a log line, and the reason
    // in start_error()) when the log file cannot be written, D cannot be made or is served
    // by a live driver.
    bool start();
    std::string start_error() const;
    // Ends the driver as a process would: closes every connection without answering
    // (a pending detach wait ends without a removal; call unplug() first to report
    // removals), removes the sockets and the driver file, joins the thread. The modems
    // are forgotten. start() may be called again.
    void stop();
    bool running() const;
    std::string driver_dir() const; // the resolved D
    std::string socket_path(const std::string &modem_name) const;

    // --- modems -----------------------------------------------------------------
    // Makes D/NAME (and the TAP link). False when the name is invalid or in use.
    bool plug(const ModemConfig &config);
    // Removal order: answers pending detach waits, closes the modem's other
    // connections, unlinks D/NAME, then drops the TAP link.
    bool unplug(const std::string &name);
    std::vector<std::string> modems() const;
    bool configure(const std::string &name, const std::function<void(ModemConfig &)> &change);
    std::optional<ModemConfig> config(const std::string &name) const;
    // The TAP link actually made for the modem, empty when none.
    std::string link_of(const std::string &name) const;

    // --- driver-wide scripting -----------------------------------------------------
    // Count written at offset 0 of the modem list (e.g. 0 or 129); nullopt = the truth.
    void set_list_count(std::optional<std::uint32_t> count);
    // The list control code fails (result 0, no output).
    void set_list_fails(bool fails);
    void set_driver_version(const std::string &version); // rewrites D/drivers/brimLNic.sys

    // --- firmware scripting ----------------------------------------------------------
    void set_behaviour(const std::string &name, std::uint16_t request_code, Behaviour b);
    void clear_behaviours(const std::string &name);
    // Sends the bytes as one DATA record on the modem's I/O connection (any bytes, even
    // broken ones). False when no I/O connection is open: the bytes are dropped.
    bool push(const std::string &name, const Bytes &bytes);
    bool push_packet(const std::string &name, std::uint16_t code, const Bytes &payload);

    // --- network events ------------------------------------------------------------------
    // What the network does on its own; each sends its status-information indication (and
    // what goes with it) at once, or is dropped like any packet when no I/O connection is
    // open (the network's state still changes). False when the modem is unknown.
    //
    // Service lost: every PDN dropped (PDN tables with status 0), then one indication with
    // items 1 (service loss) and 0 (EMM status 0). Searches and, in strict mode, attaches
    // fail until the service returns (item 6, cell change).
    bool service_loss(const std::string &name);
    bool service_return(const std::string &name);
    // Item 0; status 0 also drops every PDN.
    bool emm_status(const std::string &name, std::uint8_t status);
    // `count` indications with item 17 each.
    bool rrc_reject(const std::string &name, int count = 1);
    // Item 6: cell identity (u32), tracking area code (u16), EARFCN (u16).
    bool cell_change(const std::string &name, std::uint32_t cell_id, std::uint16_t tac = 1,
                     std::uint16_t earfcn = 1850);
    // Item 7: EMM cause (u16), attempt counter (u8).
    bool attach_fail(const std::string &name, std::uint16_t cause, std::uint8_t attempts = 1);
    // Item 8: result (u8), reason (u16), attempt counter (u8); reason 10 also drops every PDN.
    bool tau_result(const std::string &name, std::uint8_t result, std::uint16_t reason,
                    std::uint8_t attempts = 1);
    // Item 10 (activated) or 11 (deactivated).
    bool usim_activation(const std::string &name, bool active);
    // Item 20 for the PDN with this bearer: the address the host formed on the link (else the
    // prefix and ipv6_iid) and gateway fe80::1. State 0 or 2 forms, 3 withdraws.
    bool icmpv6_formation(const std::string &name, std::uint16_t bearer, std::uint16_t state = 0);
    // Any items, in one indication.
    bool status_items(const std::string &name, const std::vector<StatusItem> &items);
    // Whether the modem has service now (false after service_loss until service_return).
    std::optional<bool> in_service(const std::string &name) const;

    // Modem memory words (GPIO: direction 0xD1060008/18, data 0xD1060000/10); memory
    // writes from the host land here, unknown words read 0.
    bool set_memory(const std::string &name, std::uint32_t address, std::uint32_t value);
    std::optional<std::uint32_t> memory(const std::string &name, std::uint32_t address) const;

    // --- service operations (sim/README.md) ------------------------------------------------
    // The LED: its pin is an output with its data bit set. nullopt for an unknown modem.
    std::optional<bool> led_on(const std::string &name) const;
    // The image store of one image type (nullopt when nothing was ever sent for it).
    std::optional<StoredImage> image(const std::string &name, std::uint16_t image_type) const;
    // Puts an image into the store (complete), e.g. for uploads.
    bool set_image(const std::string &name, std::uint16_t image_type, const Bytes &data);
    // Flips one byte of the n-th download chunk from now (1 = the next) as it arrives, so
    // that its checksum no longer matches. 0 cancels.
    bool corrupt_download_chunk(const std::string &name, std::uint32_t n);
    bool set_crash_log(const std::string &name, const Bytes &log); // empty: no crash log
    std::optional<Bytes> crash_log(const std::string &name) const;
    std::optional<LoopbackStats> loopback(const std::string &name) const;
    // Waits until the modem has taken all `count` packets of its loopback run from the host.
    bool wait_loopback_received(const std::string &name, std::chrono::milliseconds timeout);

    // --- observation -------------------------------------------------------------------
    // Every HCI packet received, oldest first.
    std::vector<Request> requests(const std::string &name) const;
    void clear_requests(const std::string &name);
    // The oldest packet with this code that no earlier wait_for_request returned
    // (header and payload); waits up to timeout for it to arrive.
    std::optional<Bytes> wait_for_request(const std::string &name, std::uint16_t code,
                                          std::chrono::milliseconds timeout);
    // Every control code received on D/kvxlte, oldest first (the last 4096).
    std::vector<ControlRequest> control_requests() const;
    bool io_open(const std::string &name) const;
    bool wait_io_open(const std::string &name, bool open, std::chrono::milliseconds timeout);
    // Detach waits of the modem not answered yet (the host's detach watch is armed).
    std::size_t detach_waits(const std::string &name) const;
    bool wait_detach_waits(const std::string &name, std::size_t count,
                           std::chrono::milliseconds timeout);
    // What the statistics control code answers now.
    std::optional<Counters> statistics(const std::string &name) const;
    // Connections closed because of a broken record (unknown op, oversize, garbage).
    std::uint64_t protocol_errors() const;

    // --- control channel -------------------------------------------------------------
    // Runs one command line and returns its one-line reply ("ok ..." or "error ...").
    // The commands are listed in sim/README.md.
    std::string command(const std::string &line);
    bool quit_requested() const; // a "quit" command was received
    bool wait_quit(std::chrono::milliseconds timeout);

    void log(const std::string &line) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The MAC a symbolic-link name carries (characters 0-5 and 7-12), if it carries one.
std::optional<Mac> mac_from_name(const std::string &name);
std::string to_hex(const Bytes &bytes);
std::optional<Bytes> from_hex(const std::string &text); // spaces and ':' allowed

} // namespace modemsim
