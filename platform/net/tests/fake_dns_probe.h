// Recording fake of the DNS probe: remembers each host asked for and answers, from the event
// loop, with the result the test set.
#pragma once

#include <QMetaObject>
#include <QStringList>

#include "platform/net/dns_probe.h"

namespace net::testing {

class FakeDnsProbe : public DnsProbe {
    Q_OBJECT
public:
    using DnsProbe::DnsProbe;

    void setAnswer(int error, const QStringList& addresses = {"127.0.0.1"}) {
        error_ = error;
        addresses_ = addresses;
    }
    // When held, lookups stay outstanding until release().
    void hold(bool held) { held_ = held; }
    void release() {
        if (pending_) answer();
    }

    void lookup(const QString& host) override {
        hosts_.append(host);
        pending_ = true;
        if (!held_) QMetaObject::invokeMethod(this, [this] { answer(); }, Qt::QueuedConnection);
    }

    QStringList hosts() const { return hosts_; }

private:
    void answer() {
        if (!pending_) return;
        pending_ = false;
        emit lookupDone(error_, error_ == 0 ? addresses_ : QStringList{});
    }

    int error_ = 0;
    QStringList addresses_{"127.0.0.1"};
    bool held_ = false;
    bool pending_ = false;
    QStringList hosts_;
};

}  // namespace net::testing
