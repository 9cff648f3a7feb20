// The words of printing: what a printer that fails reports. The program and its
// print-service helper are built from these same words.
#pragma once

inline constexpr const char* DeviceUnavailable = "Device unavailable";
inline constexpr const char* DeviceTimeout = "Device timeout";
inline constexpr const char* OutOfPaper = "Out of paper";
inline constexpr const char* DeviceFault = "Device fault";
inline constexpr const char* PermissionDenied = "Permission denied";
inline constexpr const char* DeviceIoError = "Device I/O error";
inline constexpr const char* PrinterMessages[] = {
    DeviceUnavailable, DeviceTimeout, OutOfPaper, DeviceFault, PermissionDenied, DeviceIoError,
};
