// Bounds-checked little-endian reader over bytes received from the modem. Every read checks
// what is left first; a read that does not fit fails, leaves the position where it was and
// makes the reader fail for good, so a decoder can read a run of fields and test ok() once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mk {

class hci_reader {
  public:
    hci_reader(const uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}

    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool ok() const { return ok_; }
    // The unread bytes (valid while the underlying buffer lives).
    const uint8_t *cursor() const { return data_ + pos_; }

    bool u8(uint8_t &out) {
        out = 0;
        if (!take(1))
            return false;
        out = data_[pos_ - 1];
        return true;
    }
    bool u16(uint16_t &out) {
        out = 0;
        if (!take(2))
            return false;
        const uint8_t *p = data_ + pos_ - 2;
        out = static_cast<uint16_t>(p[0] | (p[1] << 8));
        return true;
    }
    bool u32(uint32_t &out) {
        out = 0;
        if (!take(4))
            return false;
        const uint8_t *p = data_ + pos_ - 4;
        out = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        return true;
    }
    // Copies n bytes into dest.
    bool bytes(void *dest, size_t n) {
        if (!take(n))
            return false;
        if (n)
            std::memcpy(dest, data_ + pos_ - n, n);
        return true;
    }
    // Hands out the next n bytes without copying them.
    bool view(const uint8_t *&out, size_t n) {
        out = nullptr;
        if (!take(n))
            return false;
        out = data_ + pos_ - n;
        return true;
    }
    // A reader over the next n bytes; this reader moves past them.
    bool sub(hci_reader &out, size_t n) {
        const uint8_t *p = nullptr;
        if (!view(p, n))
            return false;
        out = hci_reader(p, n);
        return true;
    }
    bool skip(size_t n) { return take(n); }

    // The next value, or 0 when it does not fit: for filling record fields that are packed
    // and may be unaligned, so that they are assigned from values and never bound to references.
    uint8_t next_u8() {
        uint8_t v = 0;
        u8(v);
        return v;
    }
    uint16_t next_u16() {
        uint16_t v = 0;
        u16(v);
        return v;
    }
    // Copies the next n bytes, or as many as are left when fewer are; returns the count.
    size_t copy_up_to(void *dest, size_t n) {
        const size_t k = ok_ ? (n < remaining() ? n : remaining()) : 0;
        bytes(dest, k);
        return k;
    }

  private:
    bool take(size_t n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return false;
        }
        pos_ += n;
        return true;
    }

    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace mk
