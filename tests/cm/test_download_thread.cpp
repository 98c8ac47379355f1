// The firmware download worker: chunks, the modem's acknowledgements, the closing record,
// progress reports, and every way an image can fail.
#include "download_thread.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

using namespace cm;
using L = DownloadRecordLayout;

namespace {

// Reads four bytes as little-endian; for example, bytes 0A 40 00 00 give 0x400A = 16394.
uint32_t u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Sent {
    uint32_t length;
    uint16_t type;
    int32_t offset;
    std::vector<uint8_t> data;
    std::string name;
};

// Plays the SDK and the modem: records what the worker sends and, on another thread (as the
// SDK's receive thread would), acknowledges it with the next scripted result.
class FakeModem {
  public:
    explicit FakeModem(CDownloadThread &w) : w_(w) {
        // Decodes each record at the layout offsets. The data is length - 10 bytes, so 16394 means
        // 16384 data bytes.
        w.send = [this](int, uint8_t *rec) {
            Sent s;
            s.length = u32(rec + L::kLength);
            s.type = static_cast<uint16_t>(rec[L::kImageType] | rec[L::kImageType + 1] << 8);
            s.offset = static_cast<int32_t>(u32(rec + L::kOffset));
            s.data.assign(rec + L::kData, rec + L::kData + (s.length - 10));
            s.name.assign(reinterpret_cast<const char *>(rec + L::kName),
                          strnlen(reinterpret_cast<const char *>(rec + L::kName), L::kNameSize));
            std::lock_guard<std::mutex> g(m_);
            sent.push_back(std::move(s));
            // A nonzero call_result is returned as the SDK call's failure, and no acknowledgement
            // is queued.
            if (call_result != 0)
                return call_result;
            if (!silent)
                pending_.push_back(ack_result);
            cv_.notify_all();
            return 0;
        };
        // Delivers acknowledgements from its own thread, as the SDK's receive thread would. It
        // lets go of m_ before taking the worker's lock, so it never holds both at once, then sets
        // result and signals ack.
        acker_ = std::thread([this] {
            std::unique_lock<std::mutex> g(m_);
            for (;;) {
                cv_.wait(g, [&] { return stop_ || !pending_.empty(); });
                if (stop_)
                    return;
                const int32_t r = pending_.front();
                pending_.pop_front();
                g.unlock();
                w_.lock.Lock();
                w_.result = r;
                w_.ack.Signal();
                w_.lock.Unlock();
                g.lock();
            }
        });
    }
    // Stops and joins the acker; acknowledgements still queued are never delivered.
    ~FakeModem() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        acker_.join();
    }
    std::vector<Sent> sent;
    int call_result = 0; // what the SDK call returns
    int32_t ack_result = 0;
    bool silent = false; // never acknowledges

  private:
    CDownloadThread &w_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int32_t> pending_;
    bool stop_ = false;
    std::thread acker_;
};

struct Download {
    CDownloadThread worker;
    std::mutex m;
    std::vector<std::string> progress;
    bool finished = false;
    Download() {
        // Device 3 is the first number of every progress string below.
        worker.device_index = 3;
        worker.chunk_ack_ms = 2000;
        worker.closing_ack_ms = 2000;
        // Each report is recorded as "device type value".
        worker.progress = [this](int dev, int type, int value) {
            std::lock_guard<std::mutex> g(m);
            progress.push_back(std::to_string(dev) + " " + std::to_string(type) + " " +
                               std::to_string(value));
        };
        worker.finished = [this] { finished = true; };
    }
    void image(int type, const std::string &path) {
        // The name goes into the slot that NameSlot returns for the image type.
        std::snprintf(worker.image_names[CDownloadThread::NameSlot(type)],
                      CDownloadThread::kNameSize, "%s", path.c_str());
    }
    void go() {
        // Start must return 0; Join then waits until the worker has finished.
        ASSERT_EQ(worker.Start(2), 0);
        worker.Join();
    }
};

std::vector<uint8_t> write_image(const std::string &path, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
}

class DownloadWorker : public ::testing::Test {
  protected:
    mk::test::isolated_env env_;
    std::string path(const char *name) const { return env_.root + "/" + name; }
};

TEST_F(DownloadWorker, AnImageOfTwoWholeChunksArrivesIntactWithProgress) {
    // 32768 bytes are two whole chunks of 16384. A third record of length 10 carries no data at
    // offset 32768, then the end-of-image record follows. Progress 50 corresponds to 16384 of
    // 32768 bytes.
    const auto bytes = write_image(path("cpu.bin"), 32768);
    Download r;
    r.image(1, path("cpu.bin"));
    FakeModem modem(r.worker);
    r.go();
    ASSERT_EQ(modem.sent.size(), 4u);
    EXPECT_EQ(modem.sent[0].length, 16394u);
    EXPECT_EQ(modem.sent[0].offset, 0);
    EXPECT_EQ(modem.sent[1].offset, 16384);
    EXPECT_EQ(modem.sent[2].length, 10u) << "an empty last chunk";
    EXPECT_EQ(modem.sent[2].offset, 32768);
    EXPECT_EQ(modem.sent[3].length, 10u);
    EXPECT_EQ(modem.sent[3].offset, L::kEndOfImage);
    std::vector<uint8_t> got;
    for (const Sent &s : modem.sent) {
        EXPECT_EQ(s.type, 1);
        EXPECT_EQ(s.name, path("cpu.bin")) << "named, so that the image's CRC-32 can be sent";
        got.insert(got.end(), s.data.begin(), s.data.end());
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(r.progress, (std::vector<std::string>{"3 1 0", "3 1 0", "3 1 50", "3 1 100",
                                                    "3 1 100", "3 1 100", "3 255 100"}));
    EXPECT_TRUE(r.finished);
}

TEST_F(DownloadWorker, ImagesGoInTheirOrderAndAShortOneIsOneChunk) {
    // Image 1 goes before image 0. The 100-byte image is one chunk, and 20000 bytes split into
    // 16384 + 3616, a record of length 3626 with no empty chunk after it.
    write_image(path("a.bin"), 100);
    write_image(path("b.bin"), 20000);
    Download r;
    r.image(0, path("a.bin"));
    r.image(1, path("b.bin"));
    FakeModem modem(r.worker);
    r.go();
    std::vector<std::pair<int, int32_t>> order;
    for (const Sent &s : modem.sent)
        order.emplace_back(s.type, s.offset);
    EXPECT_EQ(order,
              (std::vector<std::pair<int, int32_t>>{{1, 0}, {1, 16384}, {1, -2}, {0, 0}, {0, -2}}));
    EXPECT_EQ(modem.sent[1].length, 20000u - 16384u + 10u);
    EXPECT_EQ(r.progress.back(), "3 255 100");
}

TEST_F(DownloadWorker, FailuresEndTheDownloadWithTheAbortRecord) {
    struct row {
        const char *what;
        int call_result;
        int32_t ack_result;
        bool silent;
        std::vector<int32_t> offsets;
    };
    // Each failure sends the first chunk at offset 0, then the abort record; image 0 is never
    // started. Progress reports -1 for image 1, then 255 and 100.
    const row rows[] = {
        {"no acknowledgement", 0, 0, true, {0, L::kAbort}},
        {"the modem refuses the chunk", 0, 5, false, {0, L::kAbort}},
        {"the SDK call fails", 1, 0, false, {0, L::kAbort}},
    };
    write_image(path("cpu.bin"), 40000);
    for (const row &c : rows) {
        Download r;
        // Short waits keep the silent row brief.
        r.worker.chunk_ack_ms = 100;
        r.worker.closing_ack_ms = 100;
        r.image(1, path("cpu.bin"));
        r.image(0, path("cpu.bin")); // never reached
        FakeModem modem(r.worker);
        modem.call_result = c.call_result;
        modem.ack_result = c.ack_result;
        modem.silent = c.silent;
        r.go();
        std::vector<int32_t> offsets;
        for (const Sent &s : modem.sent)
            offsets.push_back(s.offset);
        EXPECT_EQ(offsets, c.offsets) << c.what;
        EXPECT_EQ(r.progress,
                  (std::vector<std::string>{"3 1 0", "3 1 0", "3 1 0", "3 1 -1", "3 255 100"}))
            << c.what;
        EXPECT_TRUE(r.finished);
    }
}

TEST_F(DownloadWorker, AFileThatCannotBeOpenedSendsNothing) {
    Download r;
    // A missing file sends no record at all, not even the abort one, and reports -1.
    r.image(1, path("missing.bin"));
    FakeModem modem(r.worker);
    r.go();
    EXPECT_TRUE(modem.sent.empty());
    EXPECT_EQ(r.progress, (std::vector<std::string>{"3 1 0", "3 1 -1", "3 255 100"}));
}

TEST_F(DownloadWorker, StopEndsAWaitAtOnce) {
    write_image(path("cpu.bin"), 40000);
    Download r;
    r.worker.chunk_ack_ms = 60000;
    r.worker.closing_ack_ms = 60000;
    r.image(1, path("cpu.bin"));
    FakeModem modem(r.worker);
    modem.silent = true;
    ASSERT_EQ(r.worker.Start(2), 0);
    // Waits until the worker is blocked on the acknowledgement; with 60 s waits, only Stop can end
    // it quickly.
    while (r.worker.ack.Waiters() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = std::chrono::steady_clock::now();
    r.worker.Stop();
    r.worker.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30))
        << "not the minute the wait would last";
    EXPECT_EQ(r.progress.back(), "3 255 100");
    EXPECT_EQ(r.progress[r.progress.size() - 2], "3 1 -1");
}

} // namespace
