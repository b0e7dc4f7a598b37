// The diagnostics log: one time-stamped line per call, appended to a fixed file that stops
// growing at 100000 bytes.
#pragma once

namespace tw {

// Appends "<24-character local time>: <message>\n". The message is cut to 19999 characters.
// Failures to open or write the file are silent. Called on the host's thread only: the line is
// built in one buffer of the module.
void LogWrite(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes the 24-character time stamp ("Sun Dec 13 09:05:01 2026") and a terminator into `out`.
void FormatLogTimeStamp(int weekday, int month, int day, int hour, int minute, int second, int year,
                        char out[25]);

}  // namespace tw
