// DNS lookup seam: the tray asks whether a probe host resolves before it starts the mail fetcher.
// QtDnsProbe is the real resolver (QHostInfo); tests use FakeDnsProbe from vh_net_testpeers.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace net {

class DnsProbe : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DnsProbe() override = default;

    // Starts a lookup; lookupDone() follows, always from the event loop (never inside lookup()).
    // A lookup started while another runs replaces it; only the newer one reports.
    virtual void lookup(const QString& host) = 0;

signals:
    // error: 0 when the host resolved to at least one address, else non-zero (QHostInfo::HostInfoError
    // values: 1 host not found, 2 other failure). addresses: the textual addresses found.
    void lookupDone(int error, const QStringList& addresses);
};

class QtDnsProbe : public DnsProbe {
    Q_OBJECT
public:
    using DnsProbe::DnsProbe;
    ~QtDnsProbe() override;
    void lookup(const QString& host) override;

private:
    int lookupId_ = -1;
};

}  // namespace net
