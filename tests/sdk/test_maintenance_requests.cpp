// Service operations against the in-process simulator: download chunks byte for byte and a
// whole image into the simulator's store, uploads with their cut, the crash log, GPIO on both
// register banks, and the loopback test's output in every direction.
#include "checksum.h"
#include "loopback.h"
#include "sim_request_fixture.h"
#include "transport_settings.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace mk;
using namespace mk::test;
using modemsim::Bytes;

namespace {

// Four bytes of v, lowest first: 0x11223344 gives {0x44, 0x33, 0x22, 0x11}. Used for the expected
// offset and checksum fields and for the file CRC bytes of a closing chunk.
Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Byte i is seed + 13 * i cut to 8 bits, so seed 1 gives 1, 14, 27, 40 and so on. Because 13 is
// odd, the sequence repeats only every 256 bytes and neighbouring bytes always differ, so a
// shifted or misplaced chunk shows up in a comparison.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 13);
    return b;
}

// CRC-32 accumulated from 0 over the whole buffer. The expected checksums throughout the file are
// built with this same call.
uint32_t crc32_of(const Bytes &b) {
    return crc32_accumulate(0, b.data(), b.size());
}

// Builds a zeroed download record on the heap. snprintf copies the file name, so a long name is
// cut to the field and no name leaves it empty. length counts LAPI_DOWNLOAD_HEAD plus the data.
// checksum is left 0 for LAPI_DownloadBinary to fill in.
std::unique_ptr<DOWNLOAD_REQ_INFO> chunk(uint16_t type, int32_t offset, const Bytes &data,
                                         const std::string &file = {}) {
    auto r = std::make_unique<DOWNLOAD_REQ_INFO>();
    std::memset(r.get(), 0, sizeof *r);
    std::snprintf(r->file_name, sizeof r->file_name, "%s", file.c_str());
    r->length = static_cast<uint32_t>(LAPI_DOWNLOAD_HEAD + data.size());
    r->image_type = type;
    r->offset = offset;
    // An empty vector may hand back a null data() pointer, and memcpy from null is undefined even
    // for zero bytes, so the copy is skipped.
    if (!data.empty())
        std::memcpy(r->data, data.data(), data.size());
    return r;
}

// The payload a chunk must be sent as.
Bytes chunk_payload(uint16_t type, int32_t offset, uint32_t checksum, const Bytes &data) {
    // Expected wire layout: the type as two little-endian bytes, then offset and checksum as four
    // little-endian bytes each, then the data. Type 3 at offset 5 starts 03 00 05 00 00 00, and
    // offset -2 goes out as FE FF FF FF.
    Bytes p = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    for (const Bytes &part : {le32(static_cast<uint32_t>(offset)), le32(checksum), data})
        p.insert(p.end(), part.begin(), part.end());
    return p;
}

// Fixture for the maintenance requests. Each test gets a fresh temporary directory and listeners
// for the download, upload and crash-log-erase answers.
class maintenance_test : public sim_request_test {
  protected:
    void SetUp() override {
        sim_request_test::SetUp();
        // When the base fixture skipped or failed, no directory is made and no listener is
        // registered.
        if (IsSkipped() || HasFatalFailure())
            return;
        dir = make_temp_dir("maint");
        cb.listen(api(), LAPI_CB_DOWNLOAD, LAPI_RAW_RESPONSE_MIN);
        cb.listen(api(), LAPI_CB_UPLOAD, sizeof(UPLOAD_RSP_INFO));
        cb.listen(api(), LAPI_CB_ERASE_CRASH_LOG, LAPI_RAW_RESPONSE_MIN);
    }

    // The temporary ofstream closes at the end of its statement, so the file is complete on disk
    // before the path is returned.
    std::string write_file(const std::string &name, const Bytes &data) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }
    // Sends a chunk and returns the packet the modem received.
    Bytes sent(DOWNLOAD_REQ_INFO &record) {
        // EXPECT rather than ASSERT, so a refused send still goes on to read what, if anything,
        // the modem got.
        EXPECT_EQ(LAPI_DownloadBinary(api(), kDev, &record), LAPI_OK);
        return received(0x3314);
    }
    // Sends a chunk and waits for the modem's answer; its result.
    uint32_t download(DOWNLOAD_REQ_INFO &record) {
        // Waits for the count to pass the one taken before sending, so an answer left over from an
        // earlier chunk is not read as this chunk's. 0xFFFFFFFF stands for a refused send or for
        // no answer in time.
        const int before = cb.count(LAPI_CB_DOWNLOAD);
        if (LAPI_DownloadBinary(api(), kDev, &record) != LAPI_OK ||
            !wait_calls(LAPI_CB_DOWNLOAD, before + 1))
            return 0xFFFFFFFF;
        return cb.last<DOWNLOAD_RSP_INFO>(LAPI_CB_DOWNLOAD).result;
    }

    // Set in SetUp. It holds the written images and is the parent directory of the missing file.
    std::string dir;
};

TEST_F(maintenance_test, download_chunks_carry_their_checksums) {
    // Image type 3 at offset 5: data byte 3 becomes the CRC-8 of the data from byte 4 on,
    // and the chunk's checksum covers the data as sent.
    const Bytes data = pattern(20, 1);
    // The check byte goes only into what is sent. The copy lets the test build the expected packet
    // while the caller's own buffer is checked below to be untouched.
    Bytes sealed = data;
    // With 20 bytes, the CRC-8 covers bytes 4 to 19 (16 bytes) and replaces byte 3. The chunk's
    // CRC-32 is then taken over this sealed copy.
    sealed[3] = crc8_accumulate(0, data.data() + 4, data.size() - 4);
    auto r = chunk(3, 5, data);
    EXPECT_EQ(sent(*r), packet(0x3314, chunk_payload(3, 5, crc32_of(sealed), sealed)));
    // Unary plus turns the field into a plain value before EXPECT_EQ, which takes its arguments by
    // reference, sees it.
    EXPECT_EQ(+r->checksum, crc32_of(sealed)) << "filled into the caller's record";
    EXPECT_EQ(std::memcmp(r->data, data.data(), data.size()), 0) << "the caller's data unchanged";
    // The modem answers {type, offset, result}: offset 5 of a new image is out of sequence.
    ASSERT_TRUE(wait_calls(LAPI_CB_DOWNLOAD, 1));
    const auto answer = cb.last<DOWNLOAD_RSP_INFO>(LAPI_CB_DOWNLOAD);
    EXPECT_EQ(+answer.image_type, 3);
    EXPECT_EQ(+answer.offset, 5);
    EXPECT_EQ(+answer.result, modemsim::kDownloadOutOfSequence);

    // At offset 0x600, for other image types, and with no byte 3 to hold the check byte, the
    // data goes as it is.
    const Bytes short_data = {7, 8};
    // Two bytes leave no byte 3 for the check byte, so even type 3 at offset 5 goes out unchanged.
    auto too_short = chunk(3, 5, short_data);
    EXPECT_EQ(sent(*too_short),
              packet(0x3314, chunk_payload(3, 5, crc32_of(short_data), short_data)));
    // Type 3 at offset 0x600 and type 1 at offset 5 both go out as given, with the CRC-32 of the
    // unsealed data.
    for (auto [type, offset] : {std::pair<uint16_t, int32_t>{3, 0x600}, {1, 5}}) {
        auto plain = chunk(type, offset, data);
        EXPECT_EQ(sent(*plain), packet(0x3314, chunk_payload(type, offset, crc32_of(data), data)));
    }

    // The closing chunk: the CRC-32 of the named file, sent as the CRC-32 of its four bytes,
    // and in the first four data bytes when the chunk has them.
    const Bytes image = pattern(50000, 2);
    const std::string path = write_file("image.bin", image);
    // The whole 50000-byte file's CRC-32 as four little-endian bytes. The chunk checksum is the
    // CRC-32 of these four bytes, not of the file.
    const Bytes file_crc = le32(crc32_of(image));
    // Offset -2 marks the closing chunk. With no data, the payload ends after the checksum.
    auto close = chunk(1, -2, {}, path);
    EXPECT_EQ(sent(*close), packet(0x3314, chunk_payload(1, -2, crc32_of(file_crc), {})));
    auto close_with_data = chunk(1, -2, {9, 9, 9, 9, 9}, path);
    // The five 9s become the four file CRC bytes followed by the one 9 that is left.
    Bytes closing_data = file_crc;
    closing_data.push_back(9);
    EXPECT_EQ(sent(*close_with_data),
              packet(0x3314, chunk_payload(1, -2, crc32_of(file_crc), closing_data)));

    // A file that cannot be read still closes the image, with a file checksum of 0.
    log_capture log(LAPI_LOG_ERROR);
    // The name points into the fixture's directory, but no file was written there, so opening
    // fails. The error log is captured to check its message.
    auto unreadable = chunk(1, -2, {}, dir + "/missing.bin");
    EXPECT_EQ(sent(*unreadable), packet(0x3314, chunk_payload(1, -2, 0, {})));
    EXPECT_TRUE(log.contains("File open failed[" + dir + "/missing.bin]"));
}

TEST_F(maintenance_test, download_length_outside_the_record_is_refused) {
    for (uint32_t length :
         {0u, 9u, LAPI_DOWNLOAD_HEAD + LAPI_DOWNLOAD_DATA_MAX + 1u, 0x10000u + 20}) {
        // Each length is refused before anything is sent: 0 and 9, one byte past the largest
        // record, and 0x10014, whose low 16 bits alone read 20.
        auto r = chunk(1, 0, {});
        r->length = length;
        EXPECT_EQ(LAPI_DownloadBinary(api(), kDev, r.get()), LAPI_FAIL) << length;
    }
    auto ok = chunk(1, 0, {1});
    // Device 99 is unknown, so even a valid record is refused.
    EXPECT_EQ(LAPI_DownloadBinary(api(), 99, ok.get()), LAPI_FAIL) << "unknown device";
    EXPECT_EQ(LAPI_DownloadBinary(api(), kDev, nullptr), LAPI_FAIL);
    // None of the refused calls produced a packet at the modem.
    EXPECT_EQ(received_count(0x3314), 0u);
}

TEST_F(maintenance_test, whole_image_lands_in_the_store_and_a_corrupted_chunk_is_refused) {
    const Bytes image = pattern(40000, 3);
    const std::string path = write_file("fw.bin", image);
    // Walks the 40000-byte image in steps of LAPI_DOWNLOAD_DATA_MAX, and min cuts the last chunk
    // to what remains. ASSERT stops at the first refused offset and prints it with the failure.
    for (size_t at = 0; at < image.size(); at += LAPI_DOWNLOAD_DATA_MAX) {
        const size_t n = std::min<size_t>(LAPI_DOWNLOAD_DATA_MAX, image.size() - at);
        auto r =
            chunk(1, static_cast<int32_t>(at), Bytes(image.begin() + at, image.begin() + at + n));
        ASSERT_EQ(download(*r), modemsim::kDownloadOk) << at;
    }
    auto close = chunk(1, -2, {}, path);
    // The closing chunk names the file just written, whose content equals the chunks sent. The
    // simulator then holds a complete image of type 1 equal to the file.
    EXPECT_EQ(download(*close), modemsim::kDownloadOk);
    auto stored = s->sim().image(kModem, 1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, modemsim::ImageStatus::complete);
    EXPECT_EQ(stored->data, image);

    // After corrupt_download_chunk for image type 1, the next chunk, though built correctly, is
    // answered with kDownloadBadChecksum.
    s->sim().corrupt_download_chunk(kModem, 1);
    auto first = chunk(1, 0, Bytes(image.begin(), image.begin() + 100));
    EXPECT_EQ(download(*first), modemsim::kDownloadBadChecksum);
}

TEST_F(maintenance_test, upload_answers_are_cut_at_8182_bytes) {
    const Bytes image = pattern(20000, 4);
    s->sim().set_image(kModem, 2, image);
    // Worked cases: from offset 0, the modem sending 8182 or 9000 bytes both give 8182. From 16364
    // (twice 8182), only 20000 - 16364 = 3636 bytes are left. At 20000, the image end, nothing is
    // left.
    const struct {
        uint32_t sim_chunk; // what the modem sends at most
        uint32_t offset;
        uint32_t length; // what the callback gets
    } cases[] = {{8182, 0, 8182}, {9000, 0, 8182}, {9000, 16364, 3636}, {9000, 20000, 0}};
    int calls = 0;
    for (const auto &c : cases) {
        // The simulator's largest upload answer is set for each case before the request is made.
        s->sim().configure(
            kModem, [&](modemsim::ModemConfig &m) { m.maintenance.upload_chunk = c.sim_chunk; });
        const UPLOAD_REQ_INFO req{2, c.offset};
        ASSERT_EQ(LAPI_UploadBinary(api(), kDev, &req), LAPI_OK);
        // Expected request: type 2 as two bytes, then the offset as four little-endian bytes. Only
        // the low two bytes are built from c.offset because every offset here is below 65536, e.g.
        // 16364 gives EC 3F 00 00.
        EXPECT_EQ(received(0x3316), packet(0x3316, {2, 0, static_cast<uint8_t>(c.offset),
                                                    static_cast<uint8_t>(c.offset >> 8), 0, 0}));
        // Callback counts add up across cases, so the n-th case waits for n calls.
        ASSERT_TRUE(wait_calls(LAPI_CB_UPLOAD, ++calls));
        const auto r = cb.last<UPLOAD_RSP_INFO>(LAPI_CB_UPLOAD);
        EXPECT_EQ(+r.image_type, 2);
        EXPECT_EQ(+r.offset, c.offset);
        EXPECT_EQ(+r.length, c.length) << c.sim_chunk << " at " << c.offset;
        // min keeps the pointer inside the image when the offset is its end. With length 0,
        // nothing is compared there.
        EXPECT_EQ(
            std::memcmp(r.data, image.data() + std::min<size_t>(c.offset, image.size()), r.length),
            0);
    }
}

// Callback 52's record points into the answer: the test copies what it points at.
std::string g_crash_text;
// Published after the text: the test reads the text once it sees the first byte.
std::atomic<int> g_crash_first{-1};
// Copies the record out of the callback's memory before reading it and takes length bytes from
// rest as the text. It then stores first, which the test's polling loop waits on, and returns 0.
int on_crash_log(int, void *record, void *) {
    CRASH_LOG_INFO r;
    std::memcpy(&r, record, sizeof r);
    g_crash_text.assign(reinterpret_cast<const char *>(r.rest), r.length);
    g_crash_first = r.first;
    return 0;
}

TEST_F(maintenance_test, crash_log_get_and_erase) {
    // Registered directly rather than through cb, with on_crash_log as the handler and no user
    // pointer.
    ASSERT_EQ(LAPI_RegisterCallbackResponse(api(), LAPI_CB_CRASH_LOG,
                                            reinterpret_cast<void *>(on_crash_log), nullptr),
              LAPI_OK);
    const std::string text = "panic: stack overflow in task 7";
    s->sim().set_crash_log(kModem, Bytes(text.begin(), text.end()));
    ASSERT_EQ(LAPI_GetCrashLogRequest(api(), kDev), LAPI_OK);
    EXPECT_EQ(received(0x3310), packet(0x3310, {}));
    // Polls every 5 ms for up to 3 s until the callback has stored first. On timeout, first stays
    // -1 and the next check fails.
    const auto until = steady::now() + milliseconds(3000);
    while (g_crash_first < 0 && steady::now() < until)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(g_crash_first.load(), 0);
    EXPECT_EQ(g_crash_text, text);

    ASSERT_EQ(LAPI_EraseCrashLogRequest(api(), kDev), LAPI_OK);
    EXPECT_EQ(received(0x3325), packet(0x3325, {}));
    ASSERT_TRUE(wait_calls(LAPI_CB_ERASE_CRASH_LOG, 1));
    // The erase answer's first byte is 0, and the simulator's crash log is empty afterwards.
    EXPECT_EQ(cb.last<uint8_t>(LAPI_CB_ERASE_CRASH_LOG), 0) << "erased";
    EXPECT_EQ(s->sim().crash_log(kModem), Bytes{});
}

// The memory reads and writes the modem received, as {code, address} in order.
std::vector<std::pair<uint16_t, uint32_t>> memory_requests(modemsim::Simulator &sim) {
    // Keeps only requests with codes 0x330A and 0x3309 that are at least 8 bytes long, and reads a
    // little-endian address from bytes 4 to 7: 18 00 06 D1 gives 0xD1060018. Byte 7 is cast before
    // the shift because, promoted to int, 0xD1 << 24 would not fit.
    std::vector<std::pair<uint16_t, uint32_t>> out;
    for (const auto &r : sim.requests(simtest::kModem))
        if ((r.code == 0x330A || r.code == 0x3309) && r.packet.size() >= 8)
            out.emplace_back(r.code, r.packet[4] | (r.packet[5] << 8) | (r.packet[6] << 16) |
                                         (static_cast<uint32_t>(r.packet[7]) << 24));
    return out;
}

TEST_F(maintenance_test, gpio_on_both_banks) {
    auto &sim = s->sim();
    // Pin 40 is bit 8 of the second bank (40 - 32), and bit 8 is set here.
    sim.set_memory(kModem, 0xD1060018, 1u << 8); // pin 40 is an input
    // Bit 8 is also set here, together with bit 0, and GetGPIO reports level 1 from it.
    sim.set_memory(kModem, 0xD1060010, (1u << 8) | 1);
    GPIO_PIN_INFO pin{40};
    // Both fields start at 9 so the test sees that GetGPIO wrote each of them.
    GPIO_STATE_INFO state{9, 9};
    ASSERT_EQ(LAPI_GetGPIO(api(), kDev, &pin, &state), LAPI_OK);
    EXPECT_EQ(+state.is_input, 1);
    EXPECT_EQ(+state.level, 1);
    EXPECT_EQ(pin.pin, 8) << "the caller's pin byte is rewritten for the second bank";
    using req = std::pair<uint16_t, uint32_t>;
    // For the second bank, GetGPIO reads 0xD1060018 and then 0xD1060010, in that order.
    EXPECT_EQ(memory_requests(sim), (std::vector<req>{{0x330A, 0xD1060018}, {0x330A, 0xD1060010}}));

    // Clears the request log so the next expectation lists only the next call's reads.
    sim.clear_requests(kModem);
    pin.pin = 6;
    ASSERT_EQ(LAPI_GetGPIO(api(), kDev, &pin, &state), LAPI_OK);
    EXPECT_EQ(+state.is_input, 0);
    EXPECT_EQ(+state.level, 0);
    // Pin 6 lies in the first bank, read at addresses 0x10 lower: 0xD1060008, then 0xD1060000.
    // Neither was set, so both fields read 0.
    EXPECT_EQ(memory_requests(sim), (std::vector<req>{{0x330A, 0xD1060008}, {0x330A, 0xD1060000}}));

    // Pin 6 drives the LED: set, then cleared; the other bits of the bank stay.
    sim.set_memory(kModem, 0xD1060000, 0x80000001);
    // The register was preset to 0x80000001, and setting pin 6 changes only its own bit:
    // 0x80000001 | 1 << 6 = 0x80000041. Clearing it brings back 0x80000001.
    GPIO_SET_INFO on{6, 1};
    ASSERT_EQ(LAPI_SetGPIO(api(), kDev, &on), LAPI_OK);
    ASSERT_TRUE(sim.wait_for_request(kModem, 0x3309, milliseconds(2000)));
    EXPECT_EQ(sim.memory(kModem, 0xD1060000), 0x80000041u);
    EXPECT_EQ(sim.led_on(kModem), true);
    GPIO_SET_INFO off{6, 2}; // anything but 1 is low
    ASSERT_EQ(LAPI_SetGPIO(api(), kDev, &off), LAPI_OK);
    ASSERT_TRUE(sim.wait_for_request(kModem, 0x3309, milliseconds(2000)));
    EXPECT_EQ(sim.memory(kModem, 0xD1060000), 0x80000001u);
    EXPECT_EQ(sim.led_on(kModem), false);

    // Second bank, an output pin.
    sim.clear_requests(kModem);
    GPIO_SET_INFO high{45, 1};
    ASSERT_EQ(LAPI_SetGPIO(api(), kDev, &high), LAPI_OK);
    ASSERT_TRUE(sim.wait_for_request(kModem, 0x3309, milliseconds(2000)));
    // Pin 45 is rewritten to 13 (45 - 32) in the caller's record.
    EXPECT_EQ(high.pin, 13);
    // The write keeps bits 8 and 0 already in the register and adds bit 13.
    EXPECT_EQ(sim.memory(kModem, 0xD1060010), (1u << 8) | 1 | (1u << 13));
    // Two reads of the second bank, then one write to 0xD1060010. Bit 13 of 0xD1060018 was clear,
    // so the pin counted as an output.
    EXPECT_EQ(memory_requests(sim),
              (std::vector<req>{{0x330A, 0xD1060018}, {0x330A, 0xD1060010}, {0x3309, 0xD1060010}}));
}

TEST_F(maintenance_test, gpio_refusals_write_nothing) {
    log_capture log(LAPI_LOG_ERROR);
    GPIO_SET_INFO input_pin{1, 1}; // pins 0 and 1 are inputs
    EXPECT_EQ(LAPI_SetGPIO(api(), kDev, &input_pin), LAPI_FAIL);
    EXPECT_TRUE(log.contains("Request PIN direction is IN Mode"));
    // With bit 8 of 0xD1060018 set, pin 40 counts as an input and setting it is refused.
    s->sim().set_memory(kModem, 0xD1060018, 1u << 8);
    GPIO_SET_INFO pin40{40, 1};
    EXPECT_EQ(LAPI_SetGPIO(api(), kDev, &pin40), LAPI_FAIL);
    // A pin beyond the two banks, an unknown device, missing records.
    GPIO_SET_INFO beyond{64, 1};
    // The two banks cover pins 0 to 63, so 64 and 200 are refused, as are device 5 and null
    // records.
    GPIO_PIN_INFO beyond_pin{200};
    GPIO_STATE_INFO state{};
    GPIO_SET_INFO fine{6, 1};
    EXPECT_EQ(LAPI_SetGPIO(api(), kDev, &beyond), LAPI_FAIL);
    EXPECT_EQ(LAPI_GetGPIO(api(), kDev, &beyond_pin, &state), LAPI_FAIL);
    EXPECT_EQ(LAPI_SetGPIO(api(), 5, &fine), LAPI_FAIL);
    EXPECT_EQ(LAPI_GetGPIO(api(), kDev, nullptr, &state), LAPI_FAIL);
    EXPECT_EQ(LAPI_SetGPIO(api(), kDev, nullptr), LAPI_FAIL);
    // No refusal let a write (0x3309) reach the modem.
    EXPECT_EQ(received_count(0x3309), 0u);
}

TEST_F(maintenance_test, gpio_writes_nothing_when_a_read_gets_no_answer) {
    // Shortens the wait for a read answer so each failing call returns after about 300 ms.
    transport_config().sync_wait_ms = 300;
    modemsim::Behaviour silent;
    silent.silent = true;
    // Only code 0x330A is silenced, so SetGPIO and GetGPIO both fail at their read, and SetGPIO
    // never gets to its write.
    s->sim().set_behaviour(kModem, 0x330A, silent);
    GPIO_SET_INFO set{6, 1};
    EXPECT_EQ(LAPI_SetGPIO(api(), kDev, &set), LAPI_FAIL);
    GPIO_PIN_INFO pin{6};
    GPIO_STATE_INFO state{};
    EXPECT_EQ(LAPI_GetGPIO(api(), kDev, &pin, &state), LAPI_FAIL);
    EXPECT_EQ(received_count(0x3309), 0u);
}

// ---- Loopback ----

std::atomic<uint32_t> g_clock_now{100};
std::atomic<uint32_t> g_clock_step{0};
// Returns the current value and then adds the step, so with step 2 successive reads give 100, 102,
// 104. With step 0 the clock never moves.
uint32_t test_clock() {
    return g_clock_now.fetch_add(g_clock_step);
}

class loopback_test : public maintenance_test {
  protected:
    // Each loopback_test gets its own temporary file for the loopback output and uses the stepping
    // clock above.
    void SetUp() override {
        maintenance_test::SetUp();
        out = std::tmpfile();
        loopback_set_output(out);
        loopback_set_clock(test_clock);
    }
    void TearDown() override {
        // The output and clock are reset before the file is closed, so the loopback no longer
        // holds the FILE when it is freed.
        loopback_set_output(nullptr);
        loopback_set_clock(nullptr);
        if (out)
            std::fclose(out);
        maintenance_test::TearDown();
    }
    // Runs one test to its end; the lines it printed.
    std::vector<std::string> run(uint8_t direction, uint32_t count, uint32_t size, uint32_t step) {
        // The clock restarts at 100 for every run, so the reported seconds depend only on the
        // step.
        g_clock_now = 100;
        g_clock_step = step;
        const LOOPBACK_INFO p{1, direction, count, size, {0, 0}};
        EXPECT_EQ(LAPI_LOOPBACK(api(), kDev, &p), LAPI_OK);
        LAPI_LOOPBACK_STATUS st{};
        const auto until = steady::now() + milliseconds(5000);
        // Polls the status every 2 ms until the run is no longer active, for at most 5 s. A run
        // still active then fails the check after the loop.
        for (;;) {
            LAPI_GetLoopbackStatus(api(), &st);
            if (!st.active || steady::now() > until)
                break;
            std::this_thread::sleep_for(milliseconds(2));
        }
        EXPECT_EQ(+st.active, 0);
        std::vector<std::string> lines;
        std::fflush(out);
        // Reading right after writing needs a flush or a repositioning. Afterwards the file is
        // rewound again and cut to zero, so the next run's lines start in an empty file.
        std::rewind(out);
        char line[256];
        while (std::fgets(line, sizeof line, out))
            lines.emplace_back(line);
        std::rewind(out);
        EXPECT_EQ(ftruncate(fileno(out), 0), 0);
        return lines;
    }
    FILE *out = nullptr;
};

// One formatted line for each i from from to to, both ends included, using a format that holds a
// single %d.
std::vector<std::string> seq_lines(const char *format, int from, int to) {
    std::vector<std::string> v;
    char b[64];
    for (int i = from; i <= to; ++i) {
        std::snprintf(b, sizeof b, format, i);
        v.emplace_back(b);
    }
    return v;
}

TEST_F(loopback_test, host_to_modem_burst) {
    // Count 0: nothing sent, start and end in the same second.
    EXPECT_EQ(run(LAPI_LOOPBACK_HOST_TO_MODEM, 0, 100, 0),
              std::vector<std::string>{"Total second less than 1 sec\n"});
    EXPECT_EQ(received(0x3302), packet(0x3302, {1, 4, 0, 0, 0, 0, 100, 0, 0, 0}));

    auto lines = run(LAPI_LOOPBACK_HOST_TO_MODEM, 3, 100, 2); // 2 s pass
    auto expected = seq_lines("Send SEQ[%d]\n", 1, 3);
    expected.push_back("Send rate 1200 bit/sec\n"); // 3 x 100 x 8 / 2
    EXPECT_EQ(lines, expected);
    // The simulator's count is polled for up to 2 s until it reaches 3. Three packets of 100 bytes
    // each then make 300 bytes.
    ASSERT_TRUE(s->sim().wait_for_request(kModem, 0x3302, milliseconds(1000)));
    const auto until = steady::now() + milliseconds(2000);
    while (s->sim().loopback(kModem)->received < 3 && steady::now() < until)
        std::this_thread::sleep_for(milliseconds(2));
    const auto seen = *s->sim().loopback(kModem);
    EXPECT_EQ(seen.received, 3u);
    EXPECT_EQ(seen.bytes, 300u);
    EXPECT_EQ(seen.seq_errors + seen.data_errors, 0u) << "numbered from 1, every byte 0xF0";
}

TEST_F(loopback_test, both_directions_and_modem_to_host) {
    auto lines = run(LAPI_LOOPBACK_BOTH, 3, 20, 1);
    auto expected = seq_lines("Recv SEQ[%d]\n", 1, 3);
    expected.push_back("Recv rate 960 bit/sec 960 1\n"); // 20 x 3 x 16 over 1 s
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(s->sim().loopback(kModem)->data_errors, 0u) << "i mod 10";

    // Step 0: the run starts and ends at 100, so no rate is printed. The wording differs from the
    // host-to-modem message by the word "is", and each must match exactly.
    lines = run(LAPI_LOOPBACK_BOTH, 2, 20, 0);
    expected = seq_lines("Recv SEQ[%d]\n", 1, 2);
    expected.push_back("Total second is less than 1 sec\n");
    EXPECT_EQ(lines, expected);

    // Direction 1 is given as a bare number here, as the modem-to-host case.
    lines = run(1, 5, 10, 1); // the modem sends
    expected = seq_lines("Recv SEQ[%d]\n", 1, 5);
    expected.push_back("Recv rate 400 bit/sec\n"); // 10 x 5 x 8 over 1 s
    EXPECT_EQ(lines, expected);
    lines = run(1, 2, 10, 0); // within one second: no rate (and no division by zero)
    expected = seq_lines("Recv SEQ[%d]\n", 1, 2);
    expected.push_back("Total second is less than 1 sec\n");
    EXPECT_EQ(lines, expected);

    LAPI_LOOPBACK_STATUS st{};
    ASSERT_EQ(LAPI_GetLoopbackStatus(api(), &st), LAPI_OK);
    // The status reflects the last run: its two packets, with no sequence error.
    EXPECT_EQ(+st.received, 2u);
    EXPECT_EQ(+st.seq_errors, 0u);
}

TEST_F(loopback_test, refusals) {
    // A run of no packets ends at once, both ways (it sends nothing) and from the modem.
    EXPECT_EQ(run(LAPI_LOOPBACK_BOTH, 0, 20, 0), std::vector<std::string>{});
    // With count 0, the both-ways and modem-to-host runs print nothing at all, not even the
    // less-than-a-second line that the host-to-modem run prints.
    EXPECT_EQ(run(1, 0, 20, 0), std::vector<std::string>{});
    // A count-0 run sent no 0x3303 packet.
    EXPECT_EQ(received_count(0x3303), 0u);
    // One byte above LAPI_LOOPBACK_SIZE_MAX is refused. The largest size passes, but not for
    // device 9 or a null record.
    const LOOPBACK_INFO too_big{1, LAPI_LOOPBACK_HOST_TO_MODEM, 1, LAPI_LOOPBACK_SIZE_MAX + 1, {}};
    EXPECT_EQ(LAPI_LOOPBACK(api(), kDev, &too_big), LAPI_FAIL);
    const LOOPBACK_INFO fine{1, LAPI_LOOPBACK_HOST_TO_MODEM, 1, LAPI_LOOPBACK_SIZE_MAX, {}};
    EXPECT_EQ(LAPI_LOOPBACK(api(), 9, &fine), LAPI_FAIL);
    EXPECT_EQ(LAPI_LOOPBACK(api(), kDev, nullptr), LAPI_FAIL);
    // The largest packet fits a driver record.
    EXPECT_EQ(LAPI_LOOPBACK(api(), kDev, &fine), LAPI_OK);
    const auto until = steady::now() + milliseconds(2000);
    while (s->sim().loopback(kModem)->received < 1 && steady::now() < until)
        std::this_thread::sleep_for(milliseconds(2));
    // The one packet of the largest size arrived whole.
    EXPECT_EQ(s->sim().loopback(kModem)->bytes, LAPI_LOOPBACK_SIZE_MAX);
}

} // namespace
