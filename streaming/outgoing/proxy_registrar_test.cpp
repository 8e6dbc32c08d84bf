// What a proxy announces: its name, the DNS-SD service name made of it, and
// the instance id all proxies of a process share.
#include "streaming/outgoing/proxy_registrar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text/text_encoding.h"

namespace {

TEST(ProxyRegistrar, ProxyNamesAndServiceNames) {
  const struct {
    const char* name;
    const char* proxy;    // "" for none
    const char* service;  // the DNS-SD service name
  } cases[] = {
      {"Desk", "Desk (Proxy)", "Desk-Proxy-"},
      {"", "Mirro Van (Proxy)", "Mirro-Van-Proxy-"},
      {nullptr, "Mirro Van (Proxy)", "Mirro-Van-Proxy-"},
      {"Desk (Proxy)", "", ""},  // a proxy is never proxied
      {"a(Proxy)b", "", ""},
      {"(proxy) cam", "(proxy) cam (Proxy)", "-proxy-cam-Proxy-"},  // the rule is case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    const CStringBuilder proxy = ZPProxyRegistrar::ProxyNameOf(c.name);
    EXPECT_EQ(std::string(proxy.GetLength() > 0 ? proxy.GetText() : ""), c.proxy);
    if (proxy.GetLength() == 0) continue;
    EXPECT_EQ(std::string(MakeSlug(proxy.GetText(), 79).GetText()), c.service);
  }
  // A long name's service name stays within 79 characters.
  const std::string longName(200, 'x');
  EXPECT_EQ(MakeSlug(ZPProxyRegistrar::ProxyNameOf(longName.c_str()).GetText(), 79).GetLength(), 79);

  // One instance id per process, its last word 0.
  const uint8_t* id = ZPProxyRegistrar::ProxyInstanceID();
  EXPECT_EQ(id, ZPProxyRegistrar::ProxyInstanceID());
  const uint8_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(id + 12, zero, 4), 0);
}

}  // namespace
