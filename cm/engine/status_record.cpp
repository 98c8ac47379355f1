/*
 * Writes texts and printed numbers into fixed fields of the status record, each text cut to fit
 * and NUL-terminated inside its own field.
 */
#include "status_record.h"

#include <cstdio>
#include <cstring>

namespace cm {

void PutStatusText(uint8_t *record, StatusField field, const char *text) {
    const size_t n = strnlen(text, field.width - 1);
    std::memcpy(record + field.offset, text, n);
    record[field.offset + n] = 0;
}

void PutStatusNumber(uint8_t *record, StatusField field, long value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", value);
    PutStatusText(record, field, digits);
}

} // namespace cm
