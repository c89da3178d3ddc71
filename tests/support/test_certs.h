#pragma once
// Certificate authorities made at run time for TLS tests: a fresh key and
// a self-signed CA certificate, and server certificates it signs.

#include <memory>
#include <string>
#include <vector>

namespace velq::test {

struct PemKeyPair {
  std::string cert_pem;
  std::string key_pem;
};

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& common_name = "Velquarin Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }

  // A server certificate valid for the DNS names and IP addresses, signed by
  // this authority; valid from an hour ago for a day.
  PemKeyPair issue_server_certificate(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

}  // namespace velq::test
