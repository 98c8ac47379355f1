// The USIM and identity callbacks as the other commands and `watch` see them, and the
// identities `info` shows.
#pragma once

#include "cli.h"

#include <optional>

namespace cli {

// How the SDK calls the identity, USIM, SMS, IMS and AT callbacks (22 to 36, 50, 51, 58 to
// 62, 97, 98); nullopt for other identifiers.
std::optional<callback_kind> usim_callback_kind(int id);
// Adds the decoded fields of such an event; false for other identifiers.
bool usim_event_fields(const event &e, fields &f);

// The modem's identities: the second identity, and the IMSI when the card lets it be read
// (otherwise why not). Needs the callbacks of kIdentityCallbacks.
fields identity_fields(context &c);
inline const std::vector<int> kIdentityCallbacks = {LAPI_CB_UICC, LAPI_CB_MOBILE_ID_READ};

} // namespace cli
