/* A library planted as libmodemkit.so in a folder the program must never load from: loading
 * it creates the file named by CM_TEST_MARKER. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_library_loaded(void) {
    const char *marker = getenv("CM_TEST_MARKER");
    if (marker != NULL) {
        int fd = open(marker, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
}

int LAPI_LTEAPIOpen(void **handle) {
    *handle = NULL;
    return 0;
}
