// The firmware's side of the protocol configuration records (get and set against the
// modem's ProtocolStore), the vendor-specific user registration, and the control and
// reporting requests (PS control, PLMN search index, automatic cell search).
#pragma once

#include "modemsim.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modemsim::detail {

struct ControlAnswer {
    std::uint16_t code = 0;
    Bytes payload;
    std::vector<Bytes> after; // whole packets sent after the answer
    std::string note;         // for the log
};

// The answer to one of these requests (payload without its header), or nothing when the code
// is none of them. The store and the card change as the request says.
std::optional<ControlAnswer> control_answer(ModemConfig &config, std::uint16_t code,
                                            const Bytes &request);

// Control channel: one "cfg.KEY=VALUE" pair (KEY given without "cfg."): apnN=TEXT (entry N's
// APN), self_attach=0|1, refuse=0|1 (writes refused), reg_result=N, reg_status=N. False on an
// unknown key or a bad value; nothing changes then.
bool apply_protocol_key(ModemConfig &config, const std::string &key, const std::string &value);

} // namespace modemsim::detail
