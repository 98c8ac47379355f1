// The simulated firmware's service operations through the modem's I/O connection: the image
// store's checks chunk by chunk, uploads from it, the crash log, the LED and the loopback.
#include "checksum.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace simtest;
using modemsim::Bytes;
using modemsim::ImageStatus;

namespace {

// Little-endian, low byte first; put32 writes the low 16 bits first, so 0x12345678 becomes 78 56
// 34 12.
void put16(Bytes &b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes &b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}
// The top byte is widened to 32 bits before shifting, since a byte of 0x80 or more shifted 24 in
// int would overflow.
std::uint32_t get32(const Bytes &b, std::size_t at) {
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) |
           (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}
// Same layout as the answers checked: code and payload length little-endian, then the payload.
Bytes hci(std::uint16_t code, const Bytes &payload) {
    Bytes b;
    put16(b, code);
    put16(b, static_cast<std::uint16_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// CRC-32 over the whole buffer, starting the running value at 0.
std::uint32_t crc32(const Bytes &b) {
    return mk::crc32_accumulate(0, b.data(), b.size());
}

// A download chunk {type, offset, checksum, data}; the checksum is the data's CRC-32 unless
// given.
Bytes chunk(std::uint16_t type, std::int32_t offset, const Bytes &data,
            std::optional<std::uint32_t> checksum = std::nullopt) {
    // A 10-byte header (type 2, offset 4, checksum 4) before the data, so chunk(1, 0, a) with
    // 16384 data bytes is 16394 bytes long.
    Bytes p;
    put16(p, type);
    put32(p, static_cast<std::uint32_t>(offset));
    put32(p, checksum.value_or(crc32(data)));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}
// The closing chunk for an image whose CRC-32 is `image_crc`.
Bytes closing(std::uint16_t type, std::uint32_t image_crc) {
    Bytes crc;
    put32(crc, image_crc);
    return chunk(type, -2, {}, crc32(crc));
}

// Byte i is seed + 31·i modulo 256, e.g. seed 1 gives 1, 32, 63, 94, so a chunk at a wrong offset
// does not match by chance.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 31);
    return b;
}

// f is declared first and so built first; the comma expression plugs the modem in before io
// connects to its path, then the constructor opens I/O and waits until the fixture sees it open.
struct Modem {
    SimFixture f;
    RawConn io;
    Modem() : io((f.plug(), f.dir() + "/" + kModem)) {
        EXPECT_TRUE(io.send(modemsim::kOpOpenIo));
        EXPECT_TRUE(f->wait_io_open(kModem, true, 2s));
    }
    Bytes ask(std::uint16_t code, const Bytes &payload = {}) {
        EXPECT_TRUE(io.send_hci(code, payload));
        return next();
    }
    // Returns empty on timeout or on any record that is not data, so callers treat empty as "no
    // answer".
    Bytes next(std::chrono::milliseconds timeout = 2000ms) {
        const auto r = io.recv(timeout);
        if (r.status != RawConn::Status::Record || r.op() != modemsim::kOpData)
            return {};
        return r.body();
    }
    // Sends a download chunk and returns the result of the answer (its echo checked).
    std::uint32_t download(const Bytes &request) {
        const Bytes a = ask(0x3314, request);
        EXPECT_EQ(a.size(), 14u);
        if (a.size() != 14)
            return 0xFFFFFFFF;
        EXPECT_EQ(Bytes(a.begin(), a.begin() + 4), (Bytes{0x15, 0xB3, 10, 0}));
        EXPECT_EQ(Bytes(a.begin() + 4, a.begin() + 10),
                  Bytes(request.begin(), request.begin() + 6));
        return get32(a, 10);
    }
    std::string cmd(const std::string &line) { return f->command(line); }
};

TEST(SimImageStore, TakesChunksInSequenceAndChecksTheWholeImage) {
    Modem m;
    const Bytes a = pattern(16384, 1), b = pattern(5000, 2);
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());

    EXPECT_EQ(m.download(chunk(1, 0, a)), modemsim::kDownloadOk);
    // A checksum off by one bit is refused and the expected offset stays 16384, which is why the
    // correct retry at 16384 below is accepted.
    EXPECT_EQ(m.download(chunk(1, 16384, b, crc32(b) ^ 0x100)), modemsim::kDownloadBadChecksum);
    EXPECT_EQ(m.download(chunk(1, 100, b)), modemsim::kDownloadOutOfSequence);
    EXPECT_EQ(m.download(chunk(1, 16384, b)), modemsim::kDownloadOk);
    // A zero-length chunk at the running end is accepted and counted as a chunk.
    EXPECT_EQ(m.download(chunk(1, 16384 + 5000, {})), modemsim::kDownloadOk) << "empty last chunk";
    auto img = m.f->image(kModem, 1);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->status, ImageStatus::receiving);
    // Three accepted data chunks (a, b and the empty one) and two refused; the closing chunk below
    // leaves the count at 3.
    EXPECT_EQ(img->chunks, 3u);
    EXPECT_EQ(img->refused, 2u);

    EXPECT_EQ(m.download(closing(1, crc32(whole))), modemsim::kDownloadOk);
    img = m.f->image(kModem, 1);
    EXPECT_EQ(img->status, ImageStatus::complete);
    EXPECT_EQ(img->data, whole);
    // The command reports size 16384 + 5000 = 21384 and the CRC as eight uppercase hex digits from
    // %08X.
    EXPECT_EQ(
        m.cmd(std::string("image ") + kModem + " 1"), "ok status=complete size=21384 crc32=0x" +
                                                          [&] {
                                                              char h[16];
                                                              std::snprintf(h, sizeof h, "%08X",
                                                                            crc32(whole));
                                                              return std::string(h);
                                                          }() +
                                                          " chunks=3 refused=2 result=0");
    // Another image type is a store of its own.
    EXPECT_FALSE(m.f->image(kModem, 2));
}

TEST(SimImageStore, ClosingAbortAndMalformedChunks) {
    Modem m;
    const Bytes a = pattern(300, 9);
    const struct {
        std::uint32_t image_crc; // sent in the closing chunk
        bool close;              // false: abort (-3)
        std::uint32_t result;
        ImageStatus status;
    } cases[] = {
        {crc32(a) ^ 1, true, modemsim::kDownloadImageMismatch, ImageStatus::failed},
        {0, true, modemsim::kDownloadOk, ImageStatus::unverified}, // no image CRC given
        {0, false, modemsim::kDownloadOk, ImageStatus::aborted},
    };
    // Every case starts the image again from offset 0 after the previous case closed or aborted
    // it.
    for (const auto &c : cases) {
        ASSERT_EQ(m.download(chunk(4, 0, a)), modemsim::kDownloadOk);
        EXPECT_EQ(m.download(c.close ? closing(4, c.image_crc) : chunk(4, -3, {})), c.result);
        EXPECT_EQ(m.f->image(kModem, 4)->status, c.status);
    }
    // A closed image takes no more chunks but a new one from offset 0; a closing chunk
    // carrying data must carry the image's CRC-32 in its first four bytes too.
    EXPECT_EQ(m.download(chunk(4, 300, a)), modemsim::kDownloadOutOfSequence);
    ASSERT_EQ(m.download(chunk(4, 0, a)), modemsim::kDownloadOk);
    // The data's first four bytes carry a CRC one above the image's, while the checksum field is
    // the CRC of the correct four bytes; the answer is an image mismatch.
    Bytes crc_bytes;
    put32(crc_bytes, crc32(a) + 1);
    EXPECT_EQ(m.download(chunk(4, -2, crc_bytes, crc32([&] {
                                   Bytes right;
                                   put32(right, crc32(a));
                                   return right;
                               }()))),
              modemsim::kDownloadImageMismatch);
    // Too short to hold its leading fields; an offset that means nothing.
    EXPECT_EQ(m.download(Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0}), modemsim::kDownloadMalformed);
    // Negative offsets other than -2 (close) and -3 (abort) are refused as malformed.
    EXPECT_EQ(m.download(chunk(4, -7, a)), modemsim::kDownloadMalformed);
}

TEST(SimImageStore, BlockCheckByteOfImageType3) {
    Modem m;
    // For image type 3 the chunk at offset 0 needs byte 3 to equal the CRC-8 of its data from byte
    // 4 on; inverting that byte gives a block-check refusal.
    Bytes first = pattern(0x600, 3);
    first[3] = mk::crc8_accumulate(0, first.data() + 4, first.size() - 4);
    Bytes wrong = first;
    wrong[3] ^= 0xFF;
    EXPECT_EQ(m.download(chunk(3, 0, wrong)), modemsim::kDownloadBadBlockCheck);
    EXPECT_EQ(m.download(chunk(3, 0, first)), modemsim::kDownloadOk);
    // The chunk at 0x600 carries no block check byte.
    Bytes free_chunk = pattern(100, 4);
    free_chunk[3] = static_cast<std::uint8_t>(
        mk::crc8_accumulate(0, free_chunk.data() + 4, free_chunk.size() - 4) + 1);
    EXPECT_EQ(m.download(chunk(3, 0x600, free_chunk)), modemsim::kDownloadOk);
}

TEST(SimImageStore, ChunkCorruptedInFlightIsRefused) {
    Modem m;
    const Bytes a = pattern(1000, 5);
    // corrupt=2 corrupts the second chunk after the command on its way in, so it fails its
    // checksum; the identical resend then goes through.
    EXPECT_EQ(m.cmd(std::string("download ") + kModem + " corrupt=2"), "ok");
    EXPECT_EQ(m.download(chunk(1, 0, a)), modemsim::kDownloadOk);
    EXPECT_EQ(m.download(chunk(1, 1000, a)), modemsim::kDownloadBadChecksum);
    EXPECT_EQ(m.download(chunk(1, 1000, a)), modemsim::kDownloadOk) << "only that one";
    EXPECT_EQ(m.f->image(kModem, 1)->data.size(), 2000u);
}

TEST(SimImageStore, UploadsComeFromTheStoredImage) {
    Modem m;
    const Bytes img = pattern(20000, 6);
    const std::string path = m.f.root() + "/upload.bin";
    {
        std::FILE *out = std::fopen(path.c_str(), "wb");
        std::fwrite(img.data(), 1, img.size(), out);
        std::fclose(out);
    }
    // Loads the file into image type 2 from the command line; rfind with position 0 checks only
    // the reply's prefix.
    EXPECT_EQ(m.cmd(std::string("image ") + kModem + " 2 load=" + path)
                  .rfind("ok status=complete size=20000", 0),
              0u);
    auto upload = [&](std::uint32_t offset) {
        Bytes req;
        put16(req, 2);
        put32(req, offset);
        return m.ask(0x3316, req);
    };
    // Each answer holds at most 8182 bytes by default; at 16364 only 20000 − 16364 = 3636 remain,
    // and offsets at or past the end give no data.
    const struct {
        std::uint32_t offset;
        std::size_t length;
    } cases[] = {{0, 8182}, {16364, 3636}, {20000, 0}, {70000, 0}};
    for (const auto &c : cases) {
        const Bytes a = upload(c.offset);
        // The 14-byte head is the 4-byte header, the type in bytes 4–5, the offset at 6 and the
        // length at 10, then the data.
        ASSERT_EQ(a.size(), 14 + c.length) << c.offset;
        EXPECT_EQ(get32(a, 6), c.offset);
        EXPECT_EQ(get32(a, 10), c.length);
        // The min keeps the comparison start inside the image for offset 70000, where the data is
        // empty anyway.
        EXPECT_TRUE(std::equal(a.begin() + 14, a.end(),
                               img.begin() + std::min<std::size_t>(c.offset, img.size())));
    }
    EXPECT_EQ(m.cmd(std::string("set ") + kModem + " upload_chunk=9000"), "ok");
    // upload_chunk raises the per-answer maximum, so the first answer now carries 9000 bytes.
    EXPECT_EQ(get32(upload(0), 10), 9000u);
}

TEST(SimCrashLog, GetAndErase) {
    Modem m;
    // {1} in the answer means no crash log is held.
    EXPECT_EQ(m.ask(0x3310), hci(0xB311, {1})) << "no crash log";
    EXPECT_EQ(m.cmd(std::string("crash ") + kModem + " assert at 0x1234"), "ok");
    // A stored log comes back as 0 followed by the text's bytes, with no terminator.
    Bytes expected{0};
    for (char ch : std::string("assert at 0x1234"))
        expected.push_back(static_cast<std::uint8_t>(ch));
    EXPECT_EQ(m.ask(0x3310), hci(0xB311, expected));
    // Erase answers {0}, after which a get answers {1} again and the fixture holds no log.
    EXPECT_EQ(m.ask(0x3325), hci(0xB326, {0}));
    EXPECT_EQ(m.ask(0x3310), hci(0xB311, {1}));
    EXPECT_EQ(m.f->crash_log(kModem), Bytes{});
}

TEST(SimGpio, LedFollowsItsOutputPin) {
    Modem m;
    EXPECT_EQ(m.cmd(std::string("gpio ") + kModem),
              "ok led=off dir0=0x00000003 data0=0x00000000 dir1=0x00000000 data1=0x00000000");
    auto write = [&](std::uint32_t address, std::uint32_t value) {
        Bytes p;
        put32(p, address);
        put32(p, value);
        // Register writes get no answer, so each write waits for the firmware to log the request
        // before the LED state is read.
        EXPECT_TRUE(m.io.send_hci(0x3309, p));
        EXPECT_TRUE(m.f->wait_for_request(kModem, 0x3309, 2s));
    };
    write(0xD1060000, 1u << 6);
    EXPECT_EQ(m.f->led_on(kModem), true);
    write(0xD1060008, (1u << 6) | 3); // an input pin lights nothing
    EXPECT_EQ(m.f->led_on(kModem), false);
    // Moves the LED to pin 40, which the next write reaches as bit 8 at 0xD1060010, i.e. 40 − 32
    // in the second bank.
    EXPECT_EQ(m.cmd(std::string("set ") + kModem + " led=40"), "ok");
    write(0xD1060010, 1u << 8);
    EXPECT_EQ(m.f->led_on(kModem), true);
}

TEST(SimLoopback, EchoSwallowAndGenerate) {
    Modem m;
    auto start = [&](std::uint8_t direction, std::uint32_t count, std::uint32_t size) {
        // The start request is {1, direction, count, size}; the tests use direction 3 for both
        // ways, 4 for host to modem and 1 for modem to host.
        Bytes p{1, direction};
        put32(p, count);
        put32(p, size);
        EXPECT_TRUE(m.io.send_hci(0x3302, p));
    };
    // A loopback packet is a 32-bit sequence number followed by its data.
    auto data = [&](std::uint32_t seq, const Bytes &bytes) {
        Bytes p;
        put32(p, seq);
        p.insert(p.end(), bytes.begin(), bytes.end());
        return p;
    };
    // Both ways: every packet comes back as 0xB304 with the same payload.
    start(3, 2, 4);
    const Bytes first = data(1, {0, 1, 2, 3});
    EXPECT_EQ(m.ask(0x3303, first), hci(0xB304, first));
    // The sequence jumps from 1 to 5 and byte 2 is 9 instead of 2, giving one sequence error and
    // one data error.
    const Bytes second = data(5, {0, 1, 9, 3});
    EXPECT_EQ(m.ask(0x3303, second), hci(0xB304, second));
    auto run = m.f->loopback(kModem);
    EXPECT_EQ(run->received, 2u);
    EXPECT_EQ(run->seq_errors, 1u);
    EXPECT_EQ(run->data_errors, 1u);

    // Host to modem: taken and counted, never answered.
    start(4, 2, 3);
    for (std::uint32_t seq = 1; seq <= 2; ++seq)
        EXPECT_TRUE(m.io.send_hci(0x3303, data(seq, {0xF0, 0xF0, 0xF0})));
    EXPECT_EQ(m.next(300ms), Bytes{});
    run = m.f->loopback(kModem);
    EXPECT_EQ(run->received, 2u);
    EXPECT_EQ(run->seq_errors + run->data_errors, 0u);

    // Modem to host: numbered packets, as many whole ones per record as fit.
    start(1, 3, 10);
    Bytes got;
    while (got.size() < 3 * 18) {
        const Bytes r = m.next();
        ASSERT_FALSE(r.empty());
        got.insert(got.end(), r.begin(), r.end());
    }
    const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes expected;
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        const Bytes one = hci(0xB304, data(seq, ten));
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(m.f->loopback(kModem)->sent, 3u);
}

} // namespace
