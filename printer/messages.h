// The words of printing: what a printer that fails reports, and how the print-service helper
// answers the program. The program and its helper are built from these same words.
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

// The helper answers with one line and its exit status: "printed" and 0; one of the printer
// messages and 1; "no default" and 3 when it was given no destination and there is no print
// service or no default destination, so that the program uses its line printer.
inline constexpr const char* PrintedAnswer = "printed";
inline constexpr const char* NoDefaultAnswer = "no default";
inline constexpr int PrintedStatus = 0;
inline constexpr int FailedStatus = 1;
inline constexpr int NoDefaultStatus = 3;
