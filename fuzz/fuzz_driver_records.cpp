// Records a driver process can send, fed to the SDK's record checks and, when a record is
// accepted, to what parses it next. The first byte picks the kind:
//   0: a DATA body on a modem's I/O connection (it goes through the receive dispatcher and
//      its decoders, as the receive thread hands it on: the whole packets in front of a
//      framing fault are decoded);
//   1: an IOCTL_DONE record (its output is then read as a modem list and as statistics);
//   2: the output of the modem-list control code.
#include "adapter_lookup.h"
#include "context.h"
#include "driver.h"
#include "hci.h"
#include "pdn_manager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A modem record with no I/O connection and an API handle without callbacks, so that
// decoders take their "no callback" paths and requests fail at the transport.
mk::dev_record *fuzz_device() {
    static lapi_context api{};
    static mk::dev_record *dev = [] {
        api.cb_sentinel.prev = api.cb_sentinel.next = &api.cb_sentinel;
        auto *d = new mk::dev_record{};
        d->api = &api;
        d->dev_idx = 1;
        d->io_fd = -1;
        d->detach_fd = -1;
        std::strcpy(d->symlink, "021122_334455");
        mk::pdn_slots_create(d);
        return d;
    }();
    return dev;
}

void data_body(const uint8_t *body, size_t size) {
    if (size > 0 && size <= mk::drv::kMaxBody)
        mk::decode_hci_packet(fuzz_device(), body, size);
}

void list_output(const uint8_t *output, size_t size) {
    mk::drv::symlink_list list;
    if (mk::drv::parse_symlink_list(output, size, &list) != nullptr)
        return;
    for (const std::string &name : list.names) {
        uint8_t mac[6];
        mk::mac_from_symlink(name.c_str(), mac);
    }
}

void ioctl_done(const uint8_t *record, size_t size) {
    mk::drv::ioctl_reply reply;
    if (mk::drv::parse_ioctl_done(record, size, &reply) != nullptr)
        return;
    list_output(reply.output, reply.output_length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t *rest = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
    case 0:
        data_body(rest, n);
        break;
    case 1:
        ioctl_done(rest, n);
        break;
    default:
        list_output(rest, n);
        break;
    }
    return 0;
}
