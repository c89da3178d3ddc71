#pragma once

#include <exception>
#include <string>

#include "rpc/domain_error.h"

namespace velq::test {

// Runs f and returns what it throws as "code: message" (a DomainError),
// "other: message" (anything else), or "no error", so a table of cases can
// compare one text per case.
template <class F>
std::string domain_failure(F&& f) {
  try {
    f();
  } catch (const quillmere_rpc::DomainError& e) {
    return e.code + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "no error";
}

}  // namespace velq::test
