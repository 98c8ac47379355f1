// The firmware's service operations: GPIO and the LED, the crash log, the image store that
// takes firmware downloads and serves uploads, the loopback test and dedicated bearers.
// Pure logic like firmware.cpp; the poll thread only moves the loopback packets.
#pragma once

#include "modemsim.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace modemsim::detail {

// GPIO registers of the modem's memory: a set direction bit makes the pin an input.
inline constexpr std::uint32_t kGpioData[2] = {0xD1060000, 0xD1060010};
inline constexpr std::uint32_t kGpioDirection[2] = {0xD1060008, 0xD1060018};

// What the modem keeps of its service operations. The images and the crash log live in its
// flash and outlast a reset.
struct MaintenanceState {
    std::map<std::uint16_t, StoredImage> images;
    std::map<std::uint16_t, std::uint32_t> image_crcs; // CRC-32 of each image's bytes so far
    Bytes crash_log;
    std::uint32_t corrupt_in = 0; // the download chunk that arrives corrupted (1 = next)
    LoopbackStats loopback;
    std::uint64_t loopback_to_send = 0; // modem-to-host packets not generated yet
    std::uint32_t loopback_next_seq = 1;
    std::map<std::uint16_t, std::array<std::uint32_t, 5>> bearers; // dedicated, by identity
    std::uint16_t next_bearer = 7;
};

struct MaintenanceAnswer {
    std::uint16_t code = 0; // 0: no answer
    Bytes payload;
    std::string note;
};

// The answer to a service request (payload without its header), or nothing when the code
// is not one of them. An answer with code 0 is a request the modem takes silently.
std::optional<MaintenanceAnswer> maintenance_answer(const ModemConfig &config,
                                                    MaintenanceState &state, std::uint16_t code,
                                                    const Bytes &request);

// The GPIO registers a modem starts with: pins 0 and 1 are inputs, every other pin an output
// at level 0.
std::map<std::uint32_t, std::uint32_t> gpio_power_on_words();
bool led_lit(const ModemConfig &config, const std::map<std::uint32_t, std::uint32_t> &memory);

// A loopback data packet from the host (header and payload, framing already checked):
// counted and checked; in the two-way direction its echo (0xB304) is written to `echo`,
// which is left empty otherwise.
void loopback_data(MaintenanceState &state, const std::uint8_t *packet, std::size_t size,
                   Bytes &echo);
// The next DATA record of modem-to-host loopback packets (whole 0xB304 packets, at most
// `room` bytes), or an empty one when none are left to send.
Bytes loopback_generate(MaintenanceState &state, std::size_t room);

// The checksums the firmware checks downloads with (an implementation of its own).
std::uint32_t image_crc32(const std::uint8_t *bytes, std::size_t count, std::uint32_t crc = 0);
std::uint8_t block_crc8(const std::uint8_t *bytes, std::size_t count);

// Control channel: "led=N", "upload_chunk=N", "bearer.grant=0|1", "bearer.max_gbr=N",
// "bearer.max_mbr=N". False on an unknown key or a bad value.
bool apply_maintenance_key(MaintenanceConfig &config, const std::string &key,
                           const std::string &value);

// Control commands of the service operations (image, download, crash, gpio, loopback); nothing
// when the command is none of them.
std::optional<std::string> maintenance_command(Simulator &sim,
                                               const std::vector<std::string> &tokens);

} // namespace modemsim::detail
