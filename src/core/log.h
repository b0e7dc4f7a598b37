// The diagnostics log: one time-stamped line per call, appended to a fixed file that stops
// growing at 100000 bytes.
#pragma once

namespace tw {

// Appends "<24-character local time>: <message>\n". The message is cut to 19999 characters.
// Where the log file cannot be opened (on Windows a standard user may not create files in c:\),
// the line goes to "fenwold.log" in the fallback folder, when one is set. Failures to open or
// write are silent. Allocates nothing. Called on the host's thread only: the line is built in
// one buffer of the module.
void LogWrite(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Sets the folder (a path of the platform layer, ending with its separator; "" for the current
// folder) whose "fenwold.log" takes the lines the log file refuses; null for none. The text is
// copied. A folder too long for the log's own buffer counts as none.
void SetLogFallbackFolder(const char* folder);

// Writes the 24-character time stamp ("Sun Dec 13 09:05:01 2026") and a terminator into `out`.
void FormatLogTimeStamp(int weekday, int month, int day, int hour, int minute, int second, int year,
                        char out[25]);

}  // namespace tw
