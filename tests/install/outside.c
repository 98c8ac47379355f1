/* A program of someone else's, built against the installed library with pkg-config: it finds
 * the first modem, reads its firmware revision and shuts the API down. */
#define _POSIX_C_SOURCE 200809L
#include <modemkit.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

/* Set by the insertion callback and polled by main; volatile so every loop test reads it again,
   and zero stands for no modem seen yet. */
static volatile int g_inserted;

/* Called by the library for LAPI_CB_DEVICE_INSERTED; it keeps the index of the latest modem
   reported and returns 0. */
static int on_inserted(int dev_idx, void *user) {
    (void)user;
    g_inserted = dev_idx;
    return 0;
}

int main(void) {
    LAPI_HANDLE api = NULL;
    if (LAPI_LTEAPIOpen(&api) != LAPI_OK) {
        fprintf(stderr, "cannot open the API\n");
        return 1;
    }
    LAPI_RegisterCallbackResponse(api, LAPI_CB_DEVICE_INSERTED, (void *)on_inserted, NULL);
    if (LAPI_Initialize(api) != LAPI_OK) {
        fprintf(stderr, "cannot start detection\n");
        return 1;
    }
    /* 200 ticks of 50 ms, so the loop waits at most about 10 seconds for a modem before giving up. */
    const struct timespec tick = {0, 50 * 1000 * 1000};
    for (int i = 0; i < 200 && g_inserted == 0; ++i)
        nanosleep(&tick, NULL);
    int status = 1;
    LAPI_DEVICE_INFO info;
    memset(&info, 0, sizeof info);
    if (g_inserted == 0) {
        fprintf(stderr, "no modem\n");
    } else if (LAPI_GetDeviceInformation(api, g_inserted, &info) != LAPI_OK) {
        fprintf(stderr, "no device information\n");
    } else {
        printf("modem %d firmware %u.%u.%u.%u\n", g_inserted, info.fw_revision[0],
               info.fw_revision[1], info.fw_revision[2], info.fw_revision[3]);
        status = 0;
    }
    /* Teardown runs in the reverse order of setup: callbacks first, then detection, then the
       handle. */
    LAPI_AllCallbackUnRegister(api);
    LAPI_DeInitialize(api);
    LAPI_LTEAPIClose(api);
    return status;
}
