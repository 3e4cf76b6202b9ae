// The control commands of the sample vendor NFC service (halNfcCtl), and the dump argument
// that carries its shell command, shared by the service, the sample client and nfcctl so
// that they agree on codes and names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::nfc_sample {

enum ControlCommand : int32_t {
    kCommandEcho = 0x01,
    kCommandGetFirmware = 0x02,
    kCommandSetPowerMode = 0x03,
    kCommandSendToClient = 0x04,
    kCommandFetchSystemProp = 0x05,
    kCommandRfField = 0x06,
    kCommandInjectError = 0x07,
};

struct ControlCommandName {
    int32_t code;
    const char* name;
};

inline constexpr ControlCommandName kControlCommands[] = {
        {kCommandEcho, "ECHO"},
        {kCommandGetFirmware, "GET_FIRMWARE"},
        {kCommandSetPowerMode, "SET_POWER_MODE"},
        {kCommandSendToClient, "SEND_TO_CLIENT"},
        {kCommandFetchSystemProp, "FETCH_SYSTEM_PROP"},
        {kCommandRfField, "RF_FIELD"},
        {kCommandInjectError, "INJECT_ERROR"},
};

// Null for a code the service does not know.
inline const char* controlCommandName(int32_t code) {
    for (const ControlCommandName& c : kControlCommands) {
        if (c.code == code) return c.name;
    }
    return nullptr;
}

// By name, upper or lower case.
inline std::optional<int32_t> controlCommandFromName(std::string_view name) {
    for (const ControlCommandName& c : kControlCommands) {
        const std::string_view known = c.name;
        if (known.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < known.size() && same; ++i) {
            char a = name[i];
            if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
            same = a == known[i];
        }
        if (same) return c.code;
    }
    return std::nullopt;
}

}  // namespace orvek::nfc_sample
