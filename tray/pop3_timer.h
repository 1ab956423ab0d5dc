// The POP3 timer: starts the POP3 fetcher Irvesk.exe every few minutes ([Config]
// IrveskdownloadTimer of Lombrit.dat) while Lombrit.dat says it is active and a DNS lookup of
// the probe host shows that the Internet can be reached; and the menu's start of it on demand.
#pragma once

#include <QObject>

#include "platform/net/dns_probe.h"
#include "platform/qt/launcher.h"
#include "platform/qt/message_boxes.h"
#include "platform/qt/timer.h"
#include "tray/home.h"
#include "tray/intervals.h"
#include "tray/veredor_log.h"

namespace tray {

class Pop3Timer : public QObject {
    Q_OBJECT
public:
    Pop3Timer(const Home& home, VereDorLog& log, platform::qt::Launcher& launcher,
              platform::qt::MessageBoxes& boxes, net::DnsProbe& mysocket,
              const Intervals& intervals);

    void irveskTimer();
    void mysocketDnsLookupDone(int error);
    // The menu item DownloadMails1.
    void DownloadMails1Click();

    void stop() { irvesk_.set_enabled(false); }
    const platform::qt::Timer& timer() const { return irvesk_; }

private:
    std::string probe_host() const;

    const Home& home_;
    VereDorLog& log_;
    platform::qt::Launcher& launcher_;
    platform::qt::MessageBoxes& boxes_;
    net::DnsProbe& mysocket_;
    Intervals intervals_;
    platform::qt::Timer irvesk_;
};

}  // namespace tray
