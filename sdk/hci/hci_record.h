// Records handed to callbacks are built as zero-filled structures and copied out byte by
// byte into the caller's buffer (never cast from it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mk {

// Copies REC into OUT; returns the record's size.
template <typename R> size_t emit(const R &rec, uint8_t *out) {
    std::memcpy(out, &rec, sizeof rec);
    return sizeof rec;
}

// A record with every field (and every padding byte) zero.
template <typename R> R zeroed() {
    R rec;
    std::memset(&rec, 0, sizeof rec);
    return rec;
}

} // namespace mk
