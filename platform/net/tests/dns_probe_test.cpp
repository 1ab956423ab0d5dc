// The real DNS probe on names that resolve without a network, and the fake the tray's tests use.
#include <gtest/gtest.h>

#include "platform/net/dns_probe.h"
#include "platform/net/tests/fake_dns_probe.h"
#include "platform/net/tests/wait.h"

namespace net {
namespace {

// Outcome of one lookup; error -1 marks one that never reported.
struct Lookup {
    bool done = false;
    int error = -1;
    QStringList addresses;
};

Lookup run(DnsProbe& probe, const QString& host) {
    Lookup l;
    QObject::connect(&probe, &DnsProbe::lookupDone, &probe, [&](int e, const QStringList& a) {
        l.done = true;
        l.error = e;
        l.addresses = a;
    });
    probe.lookup(host);
    // The answer must come through the event loop, never from inside lookup().
    EXPECT_FALSE(l.done) << "reported from the event loop, not inside lookup()";
    EXPECT_TRUE(testing::wait_until([&] { return l.done; })) << host.toStdString();
    // The lambda refers to the local l, so it is disconnected before l goes away and before the
    // next run() connects another.
    QObject::disconnect(&probe, &DnsProbe::lookupDone, &probe, nullptr);
    return l;
}

TEST(DnsProbe, ResolvesLocalNamesAndRefusesEmptyOne) {
    QtDnsProbe probe;
    const Lookup local = run(probe, "localhost");
    EXPECT_EQ(local.error, 0);
    EXPECT_TRUE(local.addresses.contains("127.0.0.1") || local.addresses.contains("::1"))
        << local.addresses.join(",").toStdString();

    const Lookup literal = run(probe, "127.0.0.1");
    EXPECT_EQ(literal.error, 0);

    // An empty name must fail with a non-zero error and no addresses.
    const Lookup empty = run(probe, "");
    EXPECT_NE(empty.error, 0);
    EXPECT_TRUE(empty.addresses.isEmpty());
}

TEST(FakeDnsProbe, RecordsHostsAndAnswersAsTold) {
    testing::FakeDnsProbe probe;
    probe.setAnswer(1);
    EXPECT_EQ(run(probe, "mail.example.test").error, 1);
    probe.setAnswer(0, {"192.0.2.1"});
    EXPECT_EQ(run(probe, "mail.example.test").addresses, QStringList{"192.0.2.1"});
    // Each lookup is recorded in order, repeated names included.
    EXPECT_EQ(probe.hosts(), (QStringList{"mail.example.test", "mail.example.test"}));
}

}  // namespace
}  // namespace net
