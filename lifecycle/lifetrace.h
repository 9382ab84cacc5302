// Trace lines of the lifecycle code. The texts are narrow (they carry their own "\r\n", which the trace sink
// drops). LifeLog is filtered by the driver's debug zones (information level); LifeLogAlways is printed
// without the zone test. Neither ever receives a PIN or other secret.
#pragma once

#include <string>
#include <string_view>

void LifeLog(std::string_view text);
void LifeLogAlways(std::string_view text);
void LifeLogError(std::string_view text);
// printf-style helpers (bounded).
std::string LifeFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
