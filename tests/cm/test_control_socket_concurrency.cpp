// Several clients read the status record while the engine rewrites it: every reply is one
// whole record whose state number and state name agree, and each request gets exactly one.
#include "cm_test_support.h"
#include "control_server.h"
#include "control_test_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace cm;
using namespace cm::control;
using cmtest::EngineHarness;
using cmtest::RawClient;

TEST(ControlSocketConcurrency, StatusRepliesAreConsistentWhileTheEngineRewritesTheRecord) {
    EngineHarness h;
    ControlServerOptions o;
    o.port = 0;
    o.print = [](const std::string &) {};
    ControlServer server(*h.engine, o);
    ASSERT_TRUE(server.Open());

    std::atomic<bool> done{false};
    // Cycles through four states while rewriting the IMSI under m_DataLock and rebuilding the
    // record with UpdateStatus, until the clients finish.
    std::thread engine_side([&] {
        const int states[] = {STATE_CONNECTED, STATE_SLEEP, STATE_OUT_OF_SERVICE, STATE_AIRPLANE};
        for (unsigned i = 0; !done; ++i) {
            h.engine->m_state = states[i % 4];
            {
                std::lock_guard<std::mutex> g(h.engine->m_DataLock);
                // %015u pads the counter to 15 digits, so each rewrite fills the same IMSI bytes.
                std::snprintf(h.engine->m_Imsi, sizeof h.engine->m_Imsi, "%015u", i);
            }
            h.engine->UpdateStatus();
        }
    });

    constexpr int kClients = 4, kRequests = 300;
    std::atomic<int> replies{0}, inconsistent{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            RawClient client(server.Port());
            for (int i = 0; i < kRequests; ++i) {
                if (!client.send_frame(MakeFrame(kStatus)))
                    return;
                const auto f = client.read_frame();
                if (!f)
                    return;
                replies++;
                // Frame byte 3 is the state number and byte 4 starts its name; a record mixed from
                // two updates would give a name that StateStatusName does not return for that
                // number.
                const char *name = reinterpret_cast<const char *>(f->data() + 4);
                const char *expected = StateStatusName((*f)[3]);
                if ((*f)[2] != kStatus || expected == nullptr || std::strcmp(name, expected) != 0)
                    inconsistent++;
            }
            // After the last request no more bytes arrive, so each request got exactly one reply.
            EXPECT_EQ(client.read_bytes(1, std::chrono::milliseconds(20)), "");
        });
    for (auto &t : clients)
        t.join();
    // done is set only after the clients join, so the record changes for the whole test.
    done = true;
    engine_side.join();
    server.Close();
    EXPECT_EQ(replies, kClients * kRequests);
    EXPECT_EQ(inconsistent, 0);
}
