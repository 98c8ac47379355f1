// Opening, initialising and closing the API; the machine-wide single open.
#include "context.h"
#include "debug_output.h"
#include "log_capture.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using mk::test::isolated_env;
using mk::test::log_capture;

// Counts this process's threads as the entries of /proc/self/task, skipping "." and "..".
int thread_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// Runs fn in a child process and returns its exit code.
template <typename F> int in_child(F fn) {
    // The child leaves with _exit, so it runs none of the atexit handlers or static destructors it
    // inherited from the parent.
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // Gives -1 when the child did not exit normally, for example when a signal ended it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Lifecycle, NullArgumentsGiveTheDocumentedResults) {
    isolated_env env;
    EXPECT_EQ(LAPI_FAIL, LAPI_LTEAPIOpen(nullptr));
    EXPECT_EQ(LAPI_FAIL, LAPI_Initialize(nullptr));
    EXPECT_EQ(LAPI_FAIL, LAPI_DeInitialize(nullptr));
    // Closing a null handle succeeds, while the other three calls fail.
    EXPECT_EQ(LAPI_OK, LAPI_LTEAPIClose(nullptr));
}

TEST(Lifecycle, OpenInitialiseDeinitialiseClose) {
    isolated_env env;
    LAPI_HANDLE h = nullptr;
    ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(LAPI_OK, LAPI_Initialize(h));
    EXPECT_EQ(LAPI_OK, LAPI_DeInitialize(h));
    // Open again after de-initialising: initialise works a second time.
    EXPECT_EQ(LAPI_OK, LAPI_Initialize(h));
    EXPECT_EQ(LAPI_OK, LAPI_DeInitialize(h));
    EXPECT_EQ(LAPI_OK, LAPI_LTEAPIClose(h));
}

TEST(Lifecycle, SecondOpenInTheSameProcessFailsEvenAfterClose) {
    isolated_env env;
    log_capture log;
    LAPI_HANDLE h = nullptr;
    ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
    LAPI_HANDLE second = nullptr;
    // The failed open leaves second null and logs "Already opened" under the name padded to 25
    // columns.
    EXPECT_EQ(LAPI_FAIL, LAPI_LTEAPIOpen(&second));
    EXPECT_EQ(nullptr, second);
    EXPECT_TRUE(log.contains("MODEMKIT [LAPI_LTEAPIOpen          ] Already opened\n"));
    EXPECT_EQ(LAPI_OK, LAPI_LTEAPIClose(h));
    EXPECT_EQ(LAPI_FAIL, LAPI_LTEAPIOpen(&second)); // held until the process ends
}

TEST(Lifecycle, OneOpenPerMachineAcrossProcesses) {
    isolated_env env;
    // A process that opened and ended leaves the API free again.
    EXPECT_EQ(0, in_child([] {
                  // The open's result becomes the child's exit code, which is compared with 0.
                  LAPI_HANDLE h = nullptr;
                  return LAPI_LTEAPIOpen(&h);
              }));
    LAPI_HANDLE h = nullptr;
    ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
    // While this process holds it, another process cannot open. The child reopens the lock
    // file itself, as a separate program would.
    EXPECT_EQ(LAPI_FAIL, in_child([] {
                  mk::instance_lock_release_for_tests(); // drop the inherited descriptor
                  LAPI_HANDLE other = nullptr;
                  return LAPI_LTEAPIOpen(&other);
              }));
    LAPI_LTEAPIClose(h);
}

TEST(Lifecycle, SecondInitializeStartsNoSecondDetector) {
    isolated_env env;
    LAPI_HANDLE h = nullptr;
    ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
    // Baseline thread count taken after open but before any initialise.
    const int before = thread_count();
    ASSERT_EQ(LAPI_OK, LAPI_Initialize(h));
    const int after_first = thread_count();
    ASSERT_EQ(LAPI_OK, LAPI_Initialize(h));
    EXPECT_EQ(after_first, thread_count());
    // The first initialise starts exactly one thread, and de-initialising stops it again.
    EXPECT_EQ(before + 1, after_first);
    LAPI_DeInitialize(h);
    EXPECT_EQ(before, thread_count());
    LAPI_LTEAPIClose(h);
}

TEST(Lifecycle, NothingIsLoggedBeforeInitializeAndDefaultsAfter) {
    isolated_env env;
    const std::string out = env.root + "/debugger.txt";
    // Sends debugger-mode output to a file under the test root; the reload makes the SDK pick up
    // the changed variable.
    setenv("VELMORA_DEBUG_OUTPUT", out.c_str(), 1);
    mk::platform::debug_output_reload();
    LAPI_HANDLE h = nullptr;
    ASSERT_EQ(LAPI_OK, LAPI_LTEAPIOpen(&h));
    // Callback id 7 is not registered, so the call fails. Before Initialize the log config is all
    // zero, so its info line is written nowhere.
    EXPECT_EQ(LAPI_FAIL, LAPI_UnRegisterCallbackResponse(h, 7)); // info line, suppressed
    LAPI_LOG_CONFIG_EX cfg;
    ASSERT_EQ(LAPI_OK, LAPI_GetLogConfig(h, &cfg));
    EXPECT_EQ(0, cfg.sdk.mode);
    EXPECT_EQ(0, cfg.sdk.level);

    ASSERT_EQ(LAPI_OK, LAPI_Initialize(h));
    ASSERT_EQ(LAPI_OK, LAPI_GetLogConfig(h, &cfg));
    // Initialize gives the sdk and cm logs the same defaults.
    for (const LAPI_LOG_CONFIG *c : {&cfg.sdk, &cfg.cm}) {
        EXPECT_EQ(LAPI_LOG_MODE_DEBUGGER, c->mode);
        EXPECT_EQ(LAPI_LOG_ERROR | LAPI_LOG_INFO, c->level);
        EXPECT_EQ(1, c->time_stamp);
        EXPECT_EQ(nullptr, c->callback);
    }
    EXPECT_EQ(LAPI_FAIL, LAPI_UnRegisterCallbackResponse(h, 7));
    // Application text is written with the "LTE_CM" tag checked below.
    LAPI_Printf(h, LAPI_LOG_ERROR, "hello from the application\n");
    LAPI_DeInitialize(h);
    LAPI_LTEAPIClose(h);

    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // Only the line after LAPI_Initialize is there.
    const auto first = s.find("] there is no id callback\n");
    ASSERT_NE(std::string::npos, first) << s.substr(0, 400);
    EXPECT_EQ(std::string::npos, s.find("] there is no id callback\n", first + 1));
    EXPECT_NE(std::string::npos, s.find("] LTE_CM hello from the application\n"));
    // Restores the default output so later tests do not write into this file.
    unsetenv("VELMORA_DEBUG_OUTPUT");
    mk::platform::debug_output_reload();
}

} // namespace
