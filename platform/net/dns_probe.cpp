#include "platform/net/dns_probe.h"

#include <QHostInfo>

namespace net {

QtDnsProbe::~QtDnsProbe() {
    if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
}

void QtDnsProbe::lookup(const QString& host) {
    if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) {
        lookupId_ = -1;
        QStringList addresses;
        for (const QHostAddress& a : info.addresses()) addresses.append(a.toString());
        int error = info.error();
        if (error == QHostInfo::NoError && addresses.isEmpty()) error = QHostInfo::HostNotFound;
        emit lookupDone(error, addresses);
    });
}

}  // namespace net
