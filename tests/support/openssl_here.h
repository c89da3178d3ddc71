#pragma once
// OpenSSL sets itself up on first use and keeps some state of the thread
// that did it until that thread ends. Tests whose code first hashes on a
// thread that lives until exit (the first-page readers) call this on the
// main thread first, so that the leak check at exit does not count it.

namespace velq::test {

void set_up_openssl_on_this_thread();

}  // namespace velq::test
