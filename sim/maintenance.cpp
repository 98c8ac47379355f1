/*
 * Answers the simulated firmware's service requests and keeps their state. maintenance_answer
 * picks a handler by request code; each handler reads and updates a MaintenanceState and returns a
 * MaintenanceAnswer holding a code, a payload and a note. Downloads are checked chunk by chunk,
 * with a running CRC-32 per image type kept in image_crcs, until a special offset closes or
 * abandons the image. Loopback packets from the host go through loopback_data, while
 * loopback_generate packs modem-to-host packets into batches bounded by the caller's room. The
 * bit-by-bit checksums, the LED reading from GPIO words and the parsing of control keys are here
 * as well.
 */
#include "maintenance.h"

#include "wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace modemsim::detail {
namespace {

// Request codes and their answers. Download, upload, crash log, erase and bearer answers are the
// request code with the top bit set, plus one; for example 0x3314 gives 0xB315.
enum : std::uint16_t {
    kBearerRequest = 0x313C,
    kBearerAnswer = 0xB13D,
    kLoopbackStart = 0x3302,
    kLoopbackFromModem = 0xB304,
    kGetCrashLog = 0x3310,
    kCrashLogAnswer = 0xB311,
    kDownload = 0x3314,
    kDownloadAnswer = 0xB315,
    kUpload = 0x3316,
    kUploadAnswer = 0xB317,
    kEraseCrashLog = 0x3325,
    kEraseAnswer = 0xB326,
};

// kMaxPayload is the body room left after a 4-byte header. A loopback packet takes 8 bytes plus
// its data, so kLoopbackSizeMax is the largest data that still fits one packet in one record body.
constexpr std::size_t kMaxPayload = kMaxRecordBody - 4;
constexpr std::uint32_t kLoopbackSizeMax = kMaxRecordBody - 8;
constexpr std::uint8_t kLoopbackBoth = 3;
constexpr std::uint8_t kLoopbackFromHost = 4;
constexpr std::uint8_t kHostBurstByte = 0xF0;

// ---- Image store -------------------------------------------------------------------------

constexpr std::uint16_t kBlockCheckedImage = 3;
// Download offsets are read as signed: -2 closes the image, -3 gives it up, and a chunk at 0x600
// of a type-3 image skips the block check.
constexpr std::int32_t kBlockCheckFreeOffset = 0x600;
constexpr std::int32_t kClosingOffset = -2;
constexpr std::int32_t kAbortOffset = -3;

// Any value not listed, kDownloadMalformed among them, reads as "malformed".
std::string result_text(std::uint32_t result) {
    switch (result) {
    case kDownloadOk:
        return "ok";
    case kDownloadBadChecksum:
        return "refused: checksum mismatch";
    case kDownloadBadBlockCheck:
        return "refused: block check byte mismatch";
    case kDownloadOutOfSequence:
        return "refused: out of sequence";
    case kDownloadImageMismatch:
        return "refused: image checksum mismatch";
    default:
        return "refused: malformed";
    }
}

// The four bytes of v in put_u32's order. The close check compares them with the chunk data and
// takes their CRC.
Bytes le32_bytes(std::uint32_t v) {
    Bytes b;
    put_u32(b, v);
    return b;
}

// The closing chunk: the whole image's CRC-32 comes as the CRC-32 of its four bytes (and, in
// a chunk with data, as the first four data bytes). 0 means the host gave none.
std::uint32_t close_image(StoredImage &img, std::uint32_t running_crc, std::uint32_t checksum,
                          const Bytes &data, std::string &note) {
    // A close is only valid while the image is still receiving. A second close, or a close after
    // an abort, is out of sequence and leaves the status unchanged.
    if (img.status != ImageStatus::receiving)
        return kDownloadOutOfSequence;
    const Bytes crc = le32_bytes(running_crc);
    // Data of fewer than 4 bytes carries no copy of the CRC and counts as matching. Longer data
    // must start with the running CRC's four bytes.
    const bool data_matches = data.size() < 4 || std::equal(crc.begin(), crc.end(), data.begin());
    // A zero checksum closes the image as unverified before the data is checked at all.
    if (checksum == 0) {
        img.status = ImageStatus::unverified;
        note = ", closed without an image checksum";
        return kDownloadOk;
    }
    // The host's checksum must equal the CRC-32 of the running CRC's four bytes; a mismatch marks
    // the image failed.
    if (checksum != image_crc32(crc.data(), crc.size()) || !data_matches) {
        img.status = ImageStatus::failed;
        return kDownloadImageMismatch;
    }
    img.status = ImageStatus::complete;
    note = ", image complete";
    return kDownloadOk;
}

// Checks the chunk's CRC-32 first, then the type-3 block byte, and only then the offset. A bad
// chunk at offset 0 therefore leaves the earlier image untouched. Any other offset must equal the
// bytes stored so far; after chunks of 100 and 100 bytes, for example, only offset 200 is
// accepted.
std::uint32_t take_chunk(StoredImage &img, std::uint32_t &running_crc, std::uint16_t type,
                         std::int32_t offset, std::uint32_t checksum, const Bytes &data) {
    const std::uint32_t chunk_crc = image_crc32(data.data(), data.size());
    if (checksum != chunk_crc)
        return kDownloadBadChecksum;
    // Byte 3 must equal the CRC-8 of the bytes from byte 4 on. Chunks of 3 bytes or fewer are not
    // checked.
    if (type == kBlockCheckedImage && offset != kBlockCheckFreeOffset && data.size() > 3 &&
        data[3] != block_crc8(data.data() + 4, data.size() - 4))
        return kDownloadBadBlockCheck;
    // Offset 0 always restarts the image and discards any data, counters or final status it had.
    if (offset == 0) {
        img.data.clear();
        img.status = ImageStatus::receiving;
        img.chunks = 0;
        img.refused = 0;
        running_crc = 0;
    } else if (img.status != ImageStatus::receiving ||
               static_cast<std::size_t>(offset) != img.data.size()) {
        return kDownloadOutOfSequence;
    }
    put_bytes(img.data, data);
    // image_crc32 applies no inversion, so chaining it makes running_crc equal the CRC-32 of all
    // bytes stored since offset 0.
    running_crc = image_crc32(data.data(), data.size(), running_crc);
    ++img.chunks;
    return kDownloadOk;
}

// The request holds the type at 0, the offset at 2, the checksum at 6 and data from 10. With fewer
// than 10 bytes the result is malformed and no image is touched, though the type and offset are
// still echoed (0 where absent).
MaintenanceAnswer download_answer(MaintenanceState &st, const Bytes &req) {
    MaintenanceAnswer a;
    a.code = kDownloadAnswer;
    const std::uint16_t type = req.size() >= 2 ? get_u16(req.data()) : 0;
    const std::int32_t offset =
        req.size() >= 6 ? static_cast<std::int32_t>(get_u32(req.data() + 2)) : 0;
    std::uint32_t result = kDownloadMalformed;
    std::string extra;
    if (req.size() >= 10) {
        std::uint32_t checksum = get_u32(req.data() + 6);
        Bytes data(req.begin() + 10, req.end());
        // corrupt_in counts down only on chunks with an offset of 0 or more, and the chunk that
        // takes it to 0 is damaged so that its checksum fails. With 2, for example, the next chunk
        // passes and the one after is corrupted. At 0 nothing counts down.
        if (offset >= 0 && st.corrupt_in && --st.corrupt_in == 0) {
            if (data.empty())
                checksum ^= 1;
            else
                data[data.size() / 2] ^= 0x5A;
            extra = ", corrupted in flight";
        }
        // operator[] creates the image and CRC entries for any type named, even when the chunk is
        // refused. Negative offsets other than -2 and -3 stay malformed and count as refused.
        StoredImage &img = st.images[type];
        std::uint32_t &running_crc = st.image_crcs[type];
        if (offset == kAbortOffset) {
            img.status = ImageStatus::aborted;
            result = kDownloadOk;
            extra += ", image given up";
        } else if (offset == kClosingOffset) {
            result = close_image(img, running_crc, checksum, data, extra);
        } else if (offset >= 0) {
            result = take_chunk(img, running_crc, type, offset, checksum, data);
        }
        if (result != kDownloadOk)
            ++img.refused;
        img.last_result = result;
    }
    put_u16(a.payload, type);
    // A negative offset is echoed as its 32-bit two's-complement value.
    put_u32(a.payload, static_cast<std::uint32_t>(offset));
    put_u32(a.payload, result);
    a.note = "download type " + std::to_string(type) + " offset " + std::to_string(offset) + ": " +
             result_text(result) + extra;
    return a;
}

// The request holds the type at 0 and the offset at 2. The answer carries at most the bytes left,
// upload_chunk and room, whichever is smallest. For example, a 5000-byte image at offset 4096 with
// upload_chunk 1024 gives 904 bytes when room is larger. An unknown type, an offset at or past the
// end, or upload_chunk 0 gives zero data bytes.
MaintenanceAnswer upload_answer(const ModemConfig &c, const MaintenanceState &st,
                                const Bytes &req) {
    MaintenanceAnswer a;
    a.code = kUploadAnswer;
    const std::uint16_t type = req.size() >= 2 ? get_u16(req.data()) : 0;
    const std::uint32_t offset = req.size() >= 6 ? get_u32(req.data() + 2) : 0;
    Bytes data;
    const auto it = st.images.find(type);
    if (it != st.images.end() && offset < it->second.data.size()) {
        // room leaves space for the answer's 10 header bytes: type, offset and length.
        const std::size_t room = kMaxPayload - 10;
        const std::size_t n = std::min<std::size_t>(
            {it->second.data.size() - offset, c.maintenance.upload_chunk, room});
        data.assign(it->second.data.begin() + offset, it->second.data.begin() + offset + n);
    }
    put_u16(a.payload, type);
    put_u32(a.payload, offset);
    put_u32(a.payload, static_cast<std::uint32_t>(data.size()));
    put_bytes(a.payload, data);
    a.note = "upload type " + std::to_string(type) + " offset " + std::to_string(offset) + ": " +
             std::to_string(data.size()) + " bytes";
    return a;
}

// ---- Loopback ----------------------------------------------------------------------------

MaintenanceAnswer loopback_start(MaintenanceState &st, const Bytes &req) {
    // The request holds enable at byte 0 (1 means on), the direction at 1, the count at 2 and the
    // size at 6. A request too short leaves the state unchanged.
    MaintenanceAnswer a; // the modem does not answer the start
    if (req.size() < 10) {
        a.note = "loopback start too short";
        return a;
    }
    LoopbackStats run;
    run.enabled = req[0] == 1;
    run.direction = req[1];
    run.count = get_u32(req.data() + 2);
    run.size = get_u32(req.data() + 6);
    // Replacing the whole stats block restarts its counters, and sequence numbers begin again at
    // 1.
    st.loopback = run;
    st.loopback_next_seq = 1;
    // The modem generates packets only in directions other than both-ways and from-host, and only
    // when one packet fits a record. Otherwise none are queued, though count and size are still
    // recorded.
    const bool to_host = run.direction != kLoopbackBoth && run.direction != kLoopbackFromHost;
    st.loopback_to_send = run.enabled && to_host && run.size <= kLoopbackSizeMax ? run.count : 0;
    a.note = std::string("loopback ") + (run.enabled ? "started" : "stopped") + ", direction " +
             std::to_string(run.direction) + ", " + std::to_string(run.count) + " x " +
             std::to_string(run.size) + " bytes";
    return a;
}

// ---- Crash log ---------------------------------------------------------------------------

MaintenanceAnswer crash_log_answer(const MaintenanceState &st) {
    MaintenanceAnswer a;
    a.code = kCrashLogAnswer;
    // The status byte is 1 for an empty log. The log is cut to fit the payload after that byte.
    put_u8(a.payload, st.crash_log.empty() ? 1 : 0); // 0: a crash log follows
    const std::size_t n = std::min(st.crash_log.size(), kMaxPayload - 1);
    a.payload.insert(a.payload.end(), st.crash_log.begin(), st.crash_log.begin() + n);
    a.note = "crash log, " + std::to_string(n) + " bytes";
    return a;
}

// ---- Dedicated bearers -------------------------------------------------------------------

// ESM causes of the refusals.
constexpr std::uint32_t kCauseInsufficientResources = 26;
constexpr std::uint32_t kCauseQosNotAccepted = 37;
constexpr std::uint32_t kCauseUnknownBearer = 43;
constexpr std::uint32_t kCauseMalformed = 95;

// ok is set only when a 0xF0 group opened the payload and no later group was malformed. qos[0..4]
// hold tags 0x40..0x44.
struct BearerGroups {
    bool ok = false;
    std::array<std::uint32_t, 5> qos{};
    std::vector<Bytes> filters; // each group's TLVs as received
};

// The 0xF0 group, then the 0xF1 groups, up to the end of the payload.
BearerGroups parse_groups(const Bytes &req, std::size_t at) {
    BearerGroups g;
    bool first = true;
    // Each group is a type byte, a length byte and that many bytes. A group cut short or of the
    // wrong type returns with ok false. Fewer than 2 trailing bytes are ignored.
    while (at + 2 <= req.size()) {
        const std::uint8_t type = req[at];
        const std::size_t len = req[at + 1];
        if (at + 2 + len > req.size())
            return g;
        const Bytes inner(req.begin() + static_cast<long>(at + 2),
                          req.begin() + static_cast<long>(at + 2 + len));
        if (first) {
            if (type != 0xF0)
                return g;
            // Only tags 0x40–0x44 of length 4 are stored; other entries are skipped by their
            // length, and a final entry shorter than 6 bytes is ignored. A missing QCI tag leaves
            // qos[0] at 0, which grant_cause refuses.
            for (std::size_t i = 0; i + 6 <= inner.size(); i += 2 + inner[i + 1])
                if (inner[i] >= 0x40 && inner[i] <= 0x44 && inner[i + 1] == 4)
                    g.qos[inner[i] - 0x40u] = get_u32(inner.data() + i + 2);
            first = false;
        } else {
            if (type != 0xF1)
                return g;
            g.filters.push_back(inner);
        }
        at += 2 + len;
    }
    g.ok = !first;
    return g;
}

// Tests run in this order: malformed, granting switched off, then a QCI outside 1–9 or GBR values
// above bearer_max_gbr. A result of 0 means granted.
std::uint32_t grant_cause(const MaintenanceConfig &c, const BearerGroups &g) {
    if (!g.ok)
        return kCauseMalformed;
    if (!c.bearer_grant)
        return kCauseInsufficientResources;
    if (g.qos[0] < 1 || g.qos[0] > 9 || g.qos[3] > c.bearer_max_gbr || g.qos[4] > c.bearer_max_gbr)
        return kCauseQosNotAccepted;
    return 0;
}

// Thirteen bytes; the flag after value0 is 1 exactly when there is a refusal cause.
void put_bearer_header(Bytes &b, std::uint16_t value0, std::uint32_t cause, std::uint16_t bearer,
                       std::uint16_t linked, std::uint8_t op) {
    put_u16(b, value0);
    put_u16(b, cause ? 1 : 0);
    put_u32(b, cause);
    put_u16(b, bearer);
    put_u16(b, linked);
    put_u8(b, op);
}

void put_qos_group(Bytes &b, const std::array<std::uint32_t, 5> &qos) {
    Bytes inner;
    for (std::uint8_t i = 0; i < 5; ++i)
        put_tlv_u32(inner, static_cast<std::uint8_t>(0x40 + i), qos[i]);
    put_tlv(b, 0xF0, inner);
}

// op 0 allocates (groups from byte 3), op 1 modifies (bearer id at 7, groups from 9), op 2
// releases (bearer id at 3), and a higher op is taken silently. Fewer than 3 bytes gives no
// answer.
MaintenanceAnswer bearer_answer(const ModemConfig &c, MaintenanceState &st, const Bytes &req) {
    MaintenanceAnswer a;
    if (req.size() < 3) {
        a.note = "bearer request too short";
        return a;
    }
    a.code = kBearerAnswer;
    const std::uint16_t value0 = get_u16(req.data());
    const std::uint8_t op = req[2];
    const std::uint16_t linked = c.attach.bearer_id;
    if (op == 2) {
        const std::uint16_t bearer = req.size() >= 5 ? get_u16(req.data() + 3) : 0;
        // Releasing an unknown id, or 0 when the id is absent, refuses with cause 43.
        const std::uint32_t cause = st.bearers.erase(bearer) ? 0 : kCauseUnknownBearer;
        put_bearer_header(a.payload, value0, cause, bearer, linked, op);
        put_u16(a.payload, 0);
        put_u16(a.payload, bearer);
        put_u16(a.payload, static_cast<std::uint16_t>(cause));
        a.note = "bearer " + std::to_string(bearer) + (cause ? " unknown" : " released");
        return a;
    }
    if (op > 2) {
        a.code = 0;
        a.note = "bearer operation " + std::to_string(op) + " unknown";
        return a;
    }
    const std::size_t groups_at = op == 0 ? 3 : 9;
    std::uint16_t bearer = op == 1 && req.size() >= 9 ? get_u16(req.data() + 7) : 0;
    BearerGroups g = parse_groups(req, groups_at);
    std::uint32_t cause = grant_cause(c.maintenance, g);
    // A modification of a bearer that does not exist is refused even when its QoS is acceptable.
    if (cause == 0 && op == 1 && !st.bearers.count(bearer))
        cause = kCauseUnknownBearer;
    if (cause == 0) {
        // Maximum bit rates above the limit are capped rather than refused: 200000 with a limit of
        // 100000 is stored and answered as 100000. Guaranteed rates above their limit are refused
        // instead.
        g.qos[1] = std::min(g.qos[1], c.maintenance.bearer_max_mbr);
        g.qos[2] = std::min(g.qos[2], c.maintenance.bearer_max_mbr);
        if (op == 0)
            bearer = st.next_bearer++;
        st.bearers[bearer] = g.qos;
    }
    put_bearer_header(a.payload, value0, cause, bearer, linked, op);
    put_u32(a.payload, 0);
    // A refusal reports zero filters and echoes the requested QoS with no filter groups.
    put_u32(a.payload, cause ? 0 : static_cast<std::uint32_t>(g.filters.size()));
    put_qos_group(a.payload, g.qos);
    if (cause == 0)
        for (const Bytes &f : g.filters)
            put_tlv(a.payload, 0xF1, f);
    a.note =
        std::string(op == 0 ? "bearer allocation" : "bearer modification") +
        (cause ? " refused, cause " + std::to_string(cause)
               : " granted, bearer " + std::to_string(bearer) + " qci " + std::to_string(g.qos[0]) +
                     ", " + std::to_string(g.filters.size()) + " filter(s)");
    return a;
}

} // namespace

// ---- Checksums (bit by bit: an implementation apart from the host's table) ----------------

namespace {

// The CRC-32 of one byte value, bit by bit; the table below is made of these.
std::uint32_t crc32_of_byte(std::uint32_t crc) {
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    return crc;
}

} // namespace

std::uint32_t image_crc32(const std::uint8_t *bytes, std::size_t count, std::uint32_t crc) {
    // The table is built once, on the first call.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
            t[i] = crc32_of_byte(i);
        return t;
    }();
    // No inversion happens on entry or exit, so passing an earlier result as crc continues the
    // same CRC across pieces, and empty input returns crc unchanged.
    for (std::size_t i = 0; i < count; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint8_t block_crc8(const std::uint8_t *bytes, std::size_t count) {
    // MSB-first with polynomial 0x07, start value 0 and no final XOR; empty input gives 0.
    unsigned crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = ((crc << 1) ^ ((crc & 0x80) ? 0x07 : 0)) & 0xFF;
    }
    return static_cast<std::uint8_t>(crc);
}

// ---- GPIO --------------------------------------------------------------------------------

std::map<std::uint32_t, std::uint32_t> gpio_power_on_words() {
    // Only direction bank 0 has bits set (0x3), which makes pins 0 and 1 inputs.
    return {{kGpioDirection[0], 0x3}, {kGpioDirection[1], 0}, {kGpioData[0], 0}, {kGpioData[1], 0}};
}

// The LED is lit when its pin's direction bit is clear (an output) and its data bit is set. Pin
// 35, for example, tests bit 8 of 0xD1060018 and 0xD1060010. Missing words read as 0, and a pin
// above 63 is never lit.
bool led_lit(const ModemConfig &config, const std::map<std::uint32_t, std::uint32_t> &memory) {
    const unsigned pin = config.maintenance.led_pin;
    if (pin > 63)
        return false;
    const unsigned bank = pin / 32;
    const std::uint32_t bit = 1u << (pin % 32);
    auto word = [&](std::uint32_t address) {
        const auto it = memory.find(address);
        return it == memory.end() ? 0u : it->second;
    };
    return !(word(kGpioDirection[bank]) & bit) && (word(kGpioData[bank]) & bit);
}

// ---- Loopback data -------------------------------------------------------------------------

namespace {

// The data bytes that differ from what the host sends in that direction: every byte 0xF0 in
// the burst, byte i = i mod 10 both ways. Compared whole first, byte by byte only when they
// differ, so that a full-speed run costs one memcmp per packet.
std::uint64_t pattern_errors(std::uint8_t direction, const std::uint8_t *data, std::size_t n) {
    // Both reference buffers are built once, at the largest loopback size, and longer data is only
    // compared up to that size.
    static const Bytes burst(kLoopbackSizeMax, kHostBurstByte);
    static const Bytes both = [] {
        Bytes b(kLoopbackSizeMax);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(i % 10);
        return b;
    }();
    const Bytes &want = direction == kLoopbackBoth ? both : burst;
    n = std::min(n, want.size());
    if (std::memcmp(data, want.data(), n) == 0)
        return 0;
    std::uint64_t errors = 0;
    for (std::size_t i = 0; i < n; ++i)
        errors += data[i] != want[i];
    return errors;
}

} // namespace

// The packet is a 4-byte header, a 32-bit sequence number, then data. received is counted first,
// so packet k must carry k. A payload shorter than 4 bytes counts as a sequence error and is not
// checked further.
void loopback_data(MaintenanceState &st, const std::uint8_t *packet, std::size_t size,
                   Bytes &echo) {
    echo.clear();
    LoopbackStats &run = st.loopback;
    const std::uint8_t *payload = packet + 4;
    const std::size_t length = size - 4;
    ++run.received;
    if (length < 4) {
        ++run.seq_errors;
        return;
    }
    // Because the check uses the count of packets received, a single gap makes every later packet
    // an error too. For packets 1, 2, 4, 5, the last two carry 4 and 5 where 3 and 4 are expected.
    if (get_u32(payload) != run.received)
        ++run.seq_errors;
    const std::uint8_t *data = payload + 4;
    const std::size_t n = length - 4;
    run.bytes += n;
    if (run.direction == kLoopbackFromHost || run.direction == kLoopbackBoth)
        run.data_errors += pattern_errors(run.direction, data, n);
    if (run.enabled && run.direction == kLoopbackBoth) {
        // The echo keeps the length, the sequence number and the data, and only the code is
        // rewritten, low byte first.
        echo.assign(packet, packet + size);
        echo[0] = static_cast<std::uint8_t>(kLoopbackFromModem);
        echo[1] = static_cast<std::uint8_t>(kLoopbackFromModem >> 8);
        ++run.sent;
    }
}

// Each packet takes 8 bytes plus size. If none are left, or one packet exceeds room, the run ends
// with to_send set to 0. Otherwise whole packets fill room: with size 1000 and room 4096, four
// packets of 1008 bytes make 4032.
Bytes loopback_generate(MaintenanceState &st, std::size_t room) {
    Bytes out;
    const std::size_t packet = 8 + std::size_t{st.loopback.size};
    if (st.loopback_to_send == 0 || packet > room) {
        st.loopback_to_send = 0;
        return out;
    }
    Bytes pattern(st.loopback.size);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i % 10);
    out.reserve(room);
    while (st.loopback_to_send > 0 && out.size() + packet <= room) {
        put_u16(out, kLoopbackFromModem);
        // The length counts the sequence number and the data, but not the 4-byte header.
        put_u16(out, static_cast<std::uint16_t>(4 + pattern.size()));
        put_u32(out, st.loopback_next_seq++);
        put_bytes(out, pattern);
        --st.loopback_to_send;
        ++st.loopback.sent;
    }
    return out;
}

// ---- Requests ------------------------------------------------------------------------------

std::optional<MaintenanceAnswer> maintenance_answer(const ModemConfig &config,
                                                    MaintenanceState &state, std::uint16_t code,
                                                    const Bytes &request) {
    // An unknown code gives nullopt, which is different from an answer with code 0.
    switch (code) {
    case kDownload:
        return download_answer(state, request);
    case kUpload:
        return upload_answer(config, state, request);
    case kGetCrashLog:
        return crash_log_answer(state);
    case kEraseCrashLog: {
        state.crash_log.clear();
        // An erase always answers with a single byte 0, even when the log was already empty.
        MaintenanceAnswer a{kEraseAnswer, Bytes{0}, "crash log erased"};
        return a;
    }
    case kLoopbackStart:
        return loopback_start(state, request);
    case kBearerRequest:
        return bearer_answer(config, state, request);
    default:
        return std::nullopt;
    }
}

// With base 0, decimal, 0x hex and leading-zero octal are all accepted; "led=0x20" sets pin 32.
// The whole string must parse. A leading '-' is rejected, because strtoull would wrap it, and so
// is anything above 32 bits. A rejected key or value leaves the config unchanged.
bool apply_maintenance_key(MaintenanceConfig &c, const std::string &key, const std::string &value) {
    char *end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 0);
    const bool number = !value.empty() && *end == '\0' && value[0] != '-' && v <= 0xFFFFFFFFull;
    if (!number)
        return false;
    if (key == "led") {
        if (v > 63)
            return false;
        c.led_pin = static_cast<std::uint8_t>(v);
    } else if (key == "upload_chunk") {
        c.upload_chunk = static_cast<std::uint32_t>(v);
    } else if (key == "bearer.grant") {
        if (v > 1)
            return false;
        c.bearer_grant = v == 1;
    } else if (key == "bearer.max_gbr") {
        c.bearer_max_gbr = static_cast<std::uint32_t>(v);
    } else if (key == "bearer.max_mbr") {
        c.bearer_max_mbr = static_cast<std::uint32_t>(v);
    } else {
        return false;
    }
    return true;
}

} // namespace modemsim::detail
