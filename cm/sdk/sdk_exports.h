// The signatures under which the wrapper calls the SDK's exports. Exports declared in
// modemkit.h take their declared type, so a change there is a compile error here; the others
// (exports this SDK does not provide yet) are called with the argument the request's
// description gives, and binding them by name simply fails until the SDK has them.
#pragma once

#include "modemkit.h"

#include <cstdint>

namespace cm::exports {

using LTEAPIOpen = decltype(&LAPI_LTEAPIOpen);
using Initialize = decltype(&LAPI_Initialize);
using DeInitialize = decltype(&LAPI_DeInitialize);
using LTEAPIClose = decltype(&LAPI_LTEAPIClose);
using RegisterCallbackResponse = decltype(&LAPI_RegisterCallbackResponse);
using AllCallbackUnRegister = decltype(&LAPI_AllCallbackUnRegister);
using SetLogConfig = decltype(&LAPI_SetLogConfig);
using GetDeviceInformation = decltype(&LAPI_GetDeviceInformation);
using GetBootImageType = decltype(&LAPI_GetBootImageType);
using DeviceReset = decltype(&LAPI_DeviceReset);
using AttachRequest = decltype(&LAPI_AttachRequest);
using DetachRequest = decltype(&LAPI_DetachRequest);
using PDNConnRequest = decltype(&LAPI_PDNConnRequest);
using PDNDisconnRequest = decltype(&LAPI_PDNDisconnRequest);
using PLMNSearchWithBandRequest = decltype(&LAPI_PLMNSearchWithBandRequest);
using PLMNSearchStopRequest = decltype(&LAPI_PLMNSearchStopRequest);
using OnlineRequest = decltype(&LAPI_OnlineRequest);
using OfflineRequest = decltype(&LAPI_OfflineRequest);
using PSInitRequest = decltype(&LAPI_PSInitRequest);
using ConfigureNetworkInterface = decltype(&LAPI_ConfigureNetworkInterface);
using MobileIDReadRequest = decltype(&LAPI_MobileIDReadRequest);
using UICCRequest = decltype(&LAPI_UICCRequest);
using SetGPIO = decltype(&LAPI_SetGPIO);
using DownloadBinary = decltype(&LAPI_DownloadBinary);
using GetProtocolInfoRequest = decltype(&LAPI_GetProtocolInfoRequest);
using SetProtocolInfoRequest = decltype(&LAPI_SetProtocolInfoRequest);
using DMLogReadRequest = decltype(&LAPI_DMLogReadRequest);

// Not declared by this SDK's header (yet).
using GetMacAddress = int (*)(LAPI_HANDLE, int dev_idx, uint8_t *mac6);
using RecordRequest = int (*)(LAPI_HANDLE, int dev_idx, const void *record);

} // namespace cm::exports
