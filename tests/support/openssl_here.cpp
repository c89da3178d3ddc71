/*
 * Initialises OpenSSL's crypto library, loading its configuration, on the calling thread.
 */
#include "support/openssl_here.h"

#include <openssl/crypto.h>

namespace velq::test {

void set_up_openssl_on_this_thread() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

}  // namespace velq::test
