// The USIM card in a simulated modem, and the identities the modem reports. The card is
// part of the modem's configuration: the firmware changes it as a real card changes (PIN
// tries, a new PIN, the PIN lock), so that its state lasts as long as the modem, across
// host sessions, and can be read back or set through the C++ API and the control channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modemsim {

enum class CardPresence : std::uint8_t {
    present, // card status 1
    absent,  // card status 0; every other card request fails
    invalid, // card status 2: a card of another network (its IMSI begins "45005")
};

struct UsimCard {
    static constexpr std::uint8_t kPinTries = 3;
    static constexpr std::uint8_t kPukTries = 10;

    CardPresence presence = CardPresence::present;
    bool pin_enabled = false;           // the PIN lock
    bool verified = false;              // the PIN was given since the card was powered
    std::string pin = "1234";           // 4 to 8 digits
    std::string puk = "12345678";       // 8 digits
    std::uint8_t pin_tries = kPinTries; // left; 0 = blocked, the PUK is needed
    std::uint8_t puk_tries = kPukTries; // left; 0 = permanently blocked
    // Which group of the PIN status answer holds PIN1: 0 = the card has no PIN, 1 or 3 = the
    // first group, 2 = the second.
    std::uint8_t status_selector = 1;

    std::string imsi = "001011012345678";       // digits, readable once the PIN allows it
    std::string second_id = "356938035643809";  // the equipment identity
    std::string iccid = "89820012345678901234"; // 20 digits (19 plus a filler 'F' allowed)
    std::vector<std::string> msisdn{"01012345678"};
    std::uint8_t temperature = 38; // degrees Celsius
    std::array<std::uint16_t, 8> hkadc{512, 1024, 1536, 2048, 2560, 3072, 3584, 4095};
    std::string full_name = "Velmora LTE"; // network names of the EMM information item
    std::string short_name = "Velmora";
};

} // namespace modemsim
