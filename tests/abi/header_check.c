/* The public header must compile as plain C. */
#include "modemkit.h"

int header_check_sizes(void) {
    return (int)(sizeof(NicInfo) + sizeof(LAPI_LOG_CONFIG_EX));
}
