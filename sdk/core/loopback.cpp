// The loopback throughput test: the host sends numbered data packets to the modem (a burst,
// or one at a time with the modem's echo driving the next), or counts those the modem sends.
// Its lines go to standard output (loopback_set_output), not to the SDK log.
#include "loopback.h"

#include "hci.h"
#include "hci_decoders.h"
#include "hci_reader.h"
#include "io.h"
#include "sdk_log.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace mk {
namespace {

constexpr uint16_t kCmdLoopbackStart = 0x3302;
constexpr uint16_t kCmdLoopbackData = 0x3303;
constexpr size_t kSendBuffer = 32768;
constexpr size_t kDataHead = kHciHeaderSize + 4; // header and sequence number
constexpr uint8_t kBurstByte = 0xF0;
constexpr size_t kRecordHead = 4; // the driver record's operation, written by the transport

std::atomic<FILE *> g_output{nullptr};
std::atomic<uint32_t (*)()> g_clock{nullptr};

uint32_t now_sec() {
    uint32_t (*clock)() = g_clock.load(std::memory_order_relaxed);
    return clock ? clock() : get_time_sec();
}

// The start and end second of the run, process-wide.
std::atomic<uint32_t> g_start_sec{0};
std::atomic<uint32_t> g_end_sec{0};

FILE *output() {
    FILE *f = g_output.load(std::memory_order_relaxed);
    return f ? f : stdout;
}

void store_le32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void end_run(loopback_state &st) {
    std::memset(&st.params, 0, sizeof st.params);
    st.active = false;
    std::fflush(output());
}

// The data packet of the run: header, sequence number (filled per packet), the pattern.
bool prepare_packet(loopback_state &st, uint8_t direction, uint32_t size) {
    if (!st.packet) {
        // Room for the driver record's head in front of the packet: each goes out in one piece.
        st.packet.reset(new (std::nothrow) uint8_t[kRecordHead + kSendBuffer]);
        if (!st.packet) {
            SDK_LOGN("loopback_start", LAPI_LOG_ERROR, " send_buf alloc fail\n");
            return false;
        }
    }
    uint8_t *p = st.packet.get() + kRecordHead;
    p[0] = static_cast<uint8_t>(kCmdLoopbackData);
    p[1] = static_cast<uint8_t>(kCmdLoopbackData >> 8);
    p[2] = static_cast<uint8_t>(4 + size);
    p[3] = static_cast<uint8_t>((4 + size) >> 8);
    uint8_t *data = p + kDataHead;
    if (direction == LAPI_LOOPBACK_BOTH)
        for (uint32_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(i % 10);
    else
        std::memset(data, kBurstByte, size);
    return true;
}

// Sends the data packet with the current sequence number, then moves the number on.
bool send_data_packet(loopback_state &st, dev_record *dev) {
    if (!st.packet)
        return false;
    uint8_t *packet = st.packet.get() + kRecordHead;
    store_le32(packet + kHciHeaderSize, st.seq);
    const size_t size = kDataHead + st.params.size;
    if (io_send_data_in_place(packet, dev, size) != size) {
        SDK_LOGN("loopback_start", LAPI_LOG_ERROR, " loopback data %u could not be sent\n", st.seq);
        return false;
    }
    ++st.seq;
    ++st.sent;
    return true;
}

// "Send SEQ[n]\n" and "Recv SEQ[n]\n", one line per packet: written without the format
// parser. The unlocked write is for a caller that holds the stream's lock (a burst takes it
// once for all its lines).
size_t seq_line(char (&line)[24], const char *verb, uint32_t seq) {
    std::memcpy(line, verb, 4);
    std::memcpy(line + 4, " SEQ[", 5);
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + seq % 10);
        seq /= 10;
    } while (seq != 0);
    size_t length = 9;
    while (n > 0)
        line[length++] = digits[--n];
    line[length++] = ']';
    line[length++] = '\n';
    return length;
}

void print_send_seq(FILE *out, uint32_t seq) {
    char line[24];
    fwrite_unlocked(line, 1, seq_line(line, "Send", seq), out);
}

void print_recv_seq(uint32_t seq) {
    char line[24];
    std::fwrite(line, 1, seq_line(line, "Recv", seq), output());
}

// A burst's packets, several at a time: each a copy of the run's packet with its own
// sequence number, sent together (every packet still a write of its own).
class burst_batch {
  public:
    burst_batch(const loopback_state &st, size_t packet_size) : size_(packet_size) {
        stride_ = kRecordHead + packet_size;
        count_ = std::clamp<size_t>(kBatchBytes / stride_, 1, kBatchMax);
        buffer_.reset(new (std::nothrow) uint8_t[count_ * stride_]);
        if (!buffer_)
            count_ = 0;
        for (size_t i = 0; i < count_; ++i) {
            std::memcpy(buffer_.get() + i * stride_, st.packet.get(), stride_);
            packets_[i] = buffer_.get() + i * stride_ + kRecordHead;
        }
    }
    size_t capacity() const { return count_; }
    // Sends n packets numbered from `seq`; how many went out.
    size_t send(dev_record *dev, uint32_t seq, size_t n) {
        for (size_t i = 0; i < n; ++i)
            store_le32(packets_[i] + kHciHeaderSize, seq + static_cast<uint32_t>(i));
        return io_send_packets_in_place(packets_, n, dev, size_);
    }

  private:
    static constexpr size_t kBatchBytes = 256 * 1024;
    static constexpr size_t kBatchMax = 64;
    size_t size_;
    size_t stride_;
    size_t count_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint8_t *packets_[kBatchMax] = {};
};

// Direction 4: every packet at once, then the rate. False when a write failed.
bool burst(loopback_state &st, dev_record *dev) {
    const uint32_t count = st.params.count;
    const uint64_t size = st.params.size;
    FILE *out = output();
    burst_batch batch(st, kDataHead + size);
    if (batch.capacity() == 0) {
        SDK_LOGN("loopback_start", LAPI_LOG_ERROR, " send_buf alloc fail\n");
        return false;
    }
    g_start_sec = now_sec();
    bool ok = true;
    flockfile(out);
    for (uint32_t done = 0; done < count && ok;) {
        const size_t n = std::min<size_t>(count - done, batch.capacity());
        for (size_t i = 0; i < n; ++i)
            print_send_seq(out, st.seq + static_cast<uint32_t>(i));
        const size_t sent = batch.send(dev, st.seq, n);
        st.seq += static_cast<uint32_t>(sent);
        st.sent += static_cast<uint32_t>(sent);
        done += static_cast<uint32_t>(sent);
        if (sent < n) {
            SDK_LOGN("loopback_start", LAPI_LOG_ERROR, " loopback data %u could not be sent\n",
                     st.seq);
            ok = false;
        }
    }
    funlockfile(out);
    g_end_sec = now_sec();
    const uint32_t seconds = g_end_sec - g_start_sec;
    if (seconds == 0)
        std::fprintf(output(), "Total second less than 1 sec\n");
    else
        std::fprintf(output(), "Send rate %" PRIu64 " bit/sec\n", count * size * 8 / seconds);
    return ok;
}

void loopback_start(loopback_state &st, dev_record *dev, bool *ok) {
    const uint8_t direction = st.params.direction;
    st.seq = 1;
    if (!prepare_packet(st, direction, st.params.size)) {
        *ok = false;
        end_run(st);
        return;
    }
    if (direction == LAPI_LOOPBACK_BOTH) {
        SDK_LOG(LAPI_LOG_INFO, " BI DIRECTION\n");
        // Nothing to send: the run is over before it began (a count going below 0 would
        // never end it).
        if (st.params.count == 0) {
            end_run(st);
            return;
        }
        st.active = true;
        if (!send_data_packet(st, dev)) {
            *ok = false;
            end_run(st);
            return;
        }
        st.params.count = st.params.count - 1;
    } else if (direction == LAPI_LOOPBACK_HOST_TO_MODEM) {
        SDK_LOG(LAPI_LOG_INFO, " FROM HOST TO DEVICE\n");
        *ok = burst(st, dev);
        end_run(st);
    } else if (st.params.count == 0) {
        end_run(st); // no packet to wait for: the run would never end
    } else {
        st.active = true; // the modem sends; hci_loopback_rx counts
    }
}

// The modem's echo in the two-way run: check it, then send the next packet or end the run.
void two_way_rx(loopback_state &st, dev_record *dev, uint32_t rseq, const uint8_t *data, size_t n) {
    if (st.seq == 2)
        g_start_sec = now_sec();
    const uint32_t expected = st.seq - 1; // the last one sent
    if (rseq == expected) {
        print_recv_seq(rseq);
    } else {
        std::fprintf(output(), "Recv data seq is wrong RECV[%u]-SEND[%u]\n", rseq, expected);
        ++st.seq_errors;
    }
    // The data sent holds the pattern: compared whole first, byte by byte only when it differs.
    const size_t sent = std::min<size_t>(n, st.params.size);
    const bool same =
        st.packet && std::memcmp(data, st.packet.get() + kRecordHead + kDataHead, sent) == 0;
    for (size_t i = same ? sent : 0; i < n; ++i) {
        const uint8_t want = static_cast<uint8_t>(i % 10);
        if (data[i] != want) {
            std::fprintf(output(), "Loopback Packet Error RECV[%u]-SEND[%u]\n", data[i], want);
            ++st.data_errors;
        }
    }
    if (st.params.count == 0) {
        g_end_sec = now_sec();
        const uint32_t seconds = g_end_sec - g_start_sec;
        const uint64_t bits = uint64_t{st.params.size} * expected * 16;
        if (seconds == 0)
            std::fprintf(output(), "Total second is less than 1 sec\n");
        else
            std::fprintf(output(), "Recv rate %" PRIu64 " bit/sec %" PRIu64 " %u\n", bits / seconds,
                         bits, seconds);
        end_run(st);
        return;
    }
    if (!send_data_packet(st, dev)) {
        end_run(st);
        return;
    }
    st.params.count = st.params.count - 1;
}

// Packets the modem sends on its own (modem-to-host direction).
void one_way_rx(loopback_state &st, uint32_t rseq) {
    if (st.seq == 1)
        g_start_sec = now_sec();
    if (rseq == st.seq) {
        print_recv_seq(rseq);
    } else {
        std::fprintf(output(), "Recv data seq is wrong RECV[%u]-HOST[%u]\n", rseq, st.seq);
        ++st.seq_errors;
    }
    if (st.seq == st.params.count) {
        g_end_sec = now_sec();
        const uint32_t seconds = g_end_sec - g_start_sec;
        if (seconds == 0)
            std::fprintf(output(), "Total second is less than 1 sec\n");
        else
            std::fprintf(output(), "Recv rate %" PRIu64 " bit/sec\n",
                         uint64_t{st.params.size} * st.params.count * 8 / seconds);
        end_run(st);
    }
    ++st.seq;
}

} // namespace

void loopback_set_output(FILE *stream) {
    g_output.store(stream, std::memory_order_relaxed);
}

void loopback_set_clock(uint32_t (*now)()) {
    g_clock.store(now, std::memory_order_relaxed);
}

void hci_loopback_rx(dev_record *dev, const uint8_t *payload, uint16_t length) {
    loopback_state &st = dev->api->loopback;
    std::lock_guard<std::mutex> g(st.lock);
    if (!st.active || st.params.enable != 1) {
        SDK_LOG(LAPI_LOG_DEBUG, " loopback data of %u byte(s) without a run, dropped\n", length);
        return;
    }
    hci_reader rd(payload, length);
    uint32_t rseq = 0;
    if (!rd.u32(rseq)) {
        SDK_LOG(LAPI_LOG_ERROR, " loopback packet of %u byte(s) has no sequence number\n", length);
        return;
    }
    ++st.received;
    if (st.params.direction == LAPI_LOOPBACK_BOTH)
        two_way_rx(st, dev, rseq, rd.cursor(), rd.remaining());
    else
        one_way_rx(st, rseq);
}

} // namespace mk

using namespace mk;

extern "C" {

LAPI_EXPORT int LAPI_LOOPBACK(LAPI_HANDLE handle, int dev_idx, const LOOPBACK_INFO *params) {
    if (!handle || !params)
        return LAPI_FAIL;
    LOOPBACK_INFO p;
    std::memcpy(&p, params, sizeof p);
    dev_ref dev = device_find(handle, dev_idx);
    if (!dev) {
        SDK_LOG(LAPI_LOG_ERROR, " There is No Device dev idx : %d\n", dev_idx);
        return LAPI_FAIL;
    }
    if (p.enable == 1 && p.size > LAPI_LOOPBACK_SIZE_MAX) {
        SDK_LOG(LAPI_LOG_ERROR, " loopback packets of %u data bytes do not fit %zu bytes\n",
                static_cast<unsigned>(p.size), kSendBuffer);
        return LAPI_FAIL;
    }
    loopback_state &st = handle->loopback;
    std::lock_guard<std::mutex> g(st.lock);
    st.params = p;
    st.active = false;
    st.sent = st.received = st.seq_errors = st.data_errors = 0;
    uint8_t start[10];
    start[0] = p.enable;
    start[1] = p.direction;
    store_le32(start + 2, p.count);
    store_le32(start + 6, p.size);
    if (hci_send_request(handle, dev_idx, __func__, kCmdLoopbackStart, start, sizeof start) !=
        LAPI_OK) {
        end_run(st);
        return LAPI_FAIL;
    }
    if (p.enable != 1) {
        end_run(st);
        return LAPI_OK;
    }
    bool ok = true;
    loopback_start(st, dev, &ok);
    return ok ? LAPI_OK : LAPI_FAIL;
}

LAPI_EXPORT int LAPI_GetLoopbackStatus(LAPI_HANDLE handle, LAPI_LOOPBACK_STATUS *status) {
    if (!handle || !status)
        return LAPI_FAIL;
    loopback_state &st = handle->loopback;
    std::lock_guard<std::mutex> g(st.lock);
    LAPI_LOOPBACK_STATUS s;
    std::memset(&s, 0, sizeof s);
    s.active = st.active ? 1 : 0;
    s.direction = st.params.direction;
    s.sent = st.sent;
    s.received = st.received;
    s.seq_errors = st.seq_errors;
    s.data_errors = st.data_errors;
    std::memcpy(status, &s, sizeof s);
    return LAPI_OK;
}

} // extern "C"
