// Versions of the SDK and of the modem's network driver.
#pragma once

#include <cstdint>

namespace mk {

constexpr const char *kSdkVersionText = "3.7.14.0";

// One version component (a run of decimal digits) at `text`. Returns the digits consumed;
// the value is stored only for a run of 1 to 4 digits (get_ver_8 keeps its low byte).
int get_ver_8(const char *text, uint8_t *out);
int get_ver_32(const char *text, uint32_t *out);

void get_sdk_ver(uint8_t out[4]);
// From D/drivers/brimLNic.sys ("ProductVersion=a.b.c.d"); fields not found keep their value.
void get_driver_ver(uint32_t out[4]);

} // namespace mk
