#pragma once
// Readable failure messages for HttpErrorKind in test expectations.

#include <ostream>

#include "common/http_client.h"

namespace velq {
inline void PrintTo(HttpErrorKind kind, std::ostream* os) { *os << to_string(kind); }
}  // namespace velq
